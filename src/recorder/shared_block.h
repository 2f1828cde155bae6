// The shared block "Kelvrix-MKChat": 1216 bytes an outside program reads and partly writes.
#pragma once
#include <memory>
#include "platform/shared_memory.h"
namespace kvx::recorder {
class TSharedBlock {
 public:
  explicit TSharedBlock(std::unique_ptr<TSharedMemory> memory) : FMemory(std::move(memory)) {}
 private:
  std::unique_ptr<TSharedMemory> FMemory;
};
}  // namespace kvx::recorder
