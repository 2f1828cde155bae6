// Reading and patching the memory of the process we run in (the game's, for the recorder).
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kvx {

class TGameMemory {
 public:
  virtual ~TGameMemory() = default;
  // The count bytes at address, or nothing when any of them cannot be read (not mapped,
  // no access). Never faults.
  virtual std::optional<std::string> Read(std::uintptr_t address, std::size_t count) = 0;
  // Writes the bytes at address, code pages included, and returns how many were written;
  // the caller compares that with the length to detect a failed patch.
  virtual std::size_t Write(std::uintptr_t address, const std::string& bytes) = 0;
};

}  // namespace kvx
