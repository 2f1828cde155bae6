// In-memory named blocks for tests. One provider stands for one machine: every party of a
// test (the recorder, an outside program) opens blocks by name through the same provider.
// A block lives while any handle to it is open, as the system's do.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shared_memory.h"

namespace kvx {

class TFakeSharedMemory : public TSharedMemoryProvider {
 public:
  TFakeSharedMemory();
  ~TFakeSharedMemory() override;

  std::unique_ptr<TSharedMemory> CreateOrOpen(const std::string& name, std::size_t size) override;
  bool NameInUse(const std::string& name, std::size_t size) override;

  // True while some handle keeps a block of this name.
  bool Exists(const std::string& name) const;
  // Every later create or open fails (as when the system is out of resources).
  void SetCreatesFail(bool fail) { FCreatesFail = fail; }

 private:
  struct TBlocks;
  std::shared_ptr<TBlocks> FBlocks;
  bool FCreatesFail = false;
};

}  // namespace kvx
