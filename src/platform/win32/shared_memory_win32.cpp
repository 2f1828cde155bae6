// Named file mappings backed by the paging file.
#include <windows.h>

#include <limits>

#include "platform/win32/services.h"

namespace kvx {

namespace {

// Owns a mapping handle and its view. The destructor unmaps the view before closing the mapping,
// and copying is deleted so both are released exactly once.
class TMappedView : public TSharedMemory {
 public:
  TMappedView(HANDLE mapping, void* view, std::size_t size, bool existed)
      : FMapping(mapping), FView(static_cast<std::uint8_t*>(view)), FSize(size), FExisted(existed) {}
  ~TMappedView() override {
    UnmapViewOfFile(FView);
    CloseHandle(FMapping);
  }
  TMappedView(const TMappedView&) = delete;
  TMappedView& operator=(const TMappedView&) = delete;

  std::uint8_t* Data() override { return FView; }
  std::size_t Size() const override { return FSize; }
  bool AlreadyExisted() const override { return FExisted; }

 private:
  HANDLE FMapping;
  std::uint8_t* FView;
  std::size_t FSize;
  bool FExisted;
};

// Creates or opens the mapping; the second value tells whether it existed before.
HANDLE CreateMapping(const std::string& name, std::size_t size, bool& existed) {
  existed = false;
  // Size 0 is refused, and so is any size above 32 bits, because only the low size word is passed
  // (the high word is 0).
  if (size == 0 || size > std::numeric_limits<DWORD>::max()) return nullptr;
  // Cleared first so that a leftover ERROR_ALREADY_EXISTS from an earlier call cannot mark a new
  // mapping as existing.
  SetLastError(ERROR_SUCCESS);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                      name.c_str());
  existed = GetLastError() == ERROR_ALREADY_EXISTS;
  return mapping;
}

}  // namespace

std::unique_ptr<TSharedMemory> TWin32SharedMemory::CreateOrOpen(const std::string& name, std::size_t size) {
  bool existed = false;
  HANDLE mapping = CreateMapping(name, size, existed);
  if (mapping == nullptr) return nullptr;
  // Fails when an existing mapping is smaller than the view asked for.
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, size);
  if (view == nullptr) {
    CloseHandle(mapping);
    return nullptr;
  }
  // The view object now owns both the mapping and the view; existed tells the caller whether
  // another user made the mapping first.
  return std::make_unique<TMappedView>(mapping, view, size, existed);
}

// Checks for the name by creating or opening the mapping and closing it at once. A mapping that
// was created here disappears with its only handle. A failed call counts as not in use.
bool TWin32SharedMemory::NameInUse(const std::string& name, std::size_t size) {
  bool existed = false;
  HANDLE mapping = CreateMapping(name, size, existed);
  if (mapping != nullptr) CloseHandle(mapping);
  return existed;
}

}  // namespace kvx
