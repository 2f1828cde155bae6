#include "platform/fake_shared_memory.h"

namespace kvx {

struct TFakeSharedMemory::TBlocks {
  // Weak: the handles own the blocks, the name table only finds them.
  std::map<std::string, std::weak_ptr<std::vector<std::uint8_t>>> ByName;
};

namespace {

class TFakeView : public TSharedMemory {
 public:
  TFakeView(std::shared_ptr<std::vector<std::uint8_t>> block, std::size_t size, bool existed)
      : FBlock(std::move(block)), FSize(size), FExisted(existed) {}
  std::uint8_t* Data() override { return FBlock->data(); }
  std::size_t Size() const override { return FSize; }
  bool AlreadyExisted() const override { return FExisted; }

 private:
  std::shared_ptr<std::vector<std::uint8_t>> FBlock;
  std::size_t FSize;
  bool FExisted;
};

}  // namespace

TFakeSharedMemory::TFakeSharedMemory() : FBlocks(std::make_shared<TBlocks>()) {}
TFakeSharedMemory::~TFakeSharedMemory() = default;

std::unique_ptr<TSharedMemory> TFakeSharedMemory::CreateOrOpen(const std::string& name, std::size_t size) {
  if (FCreatesFail || size == 0) return nullptr;
  std::shared_ptr<std::vector<std::uint8_t>> block = FBlocks->ByName[name].lock();
  if (block) {
    // An existing block keeps its size; a view larger than it cannot be mapped.
    if (block->size() < size) return nullptr;
    return std::make_unique<TFakeView>(block, size, true);
  }
  block = std::make_shared<std::vector<std::uint8_t>>(size, std::uint8_t{0});
  FBlocks->ByName[name] = block;
  return std::make_unique<TFakeView>(block, size, false);
}

bool TFakeSharedMemory::NameInUse(const std::string& name, std::size_t /*size*/) {
  // Creating and closing at once leaves nothing behind, so only an existing block counts.
  if (FCreatesFail) return false;
  return Exists(name);
}

bool TFakeSharedMemory::Exists(const std::string& name) const {
  auto found = FBlocks->ByName.find(name);
  return found != FBlocks->ByName.end() && !found->second.expired();
}

}  // namespace kvx
