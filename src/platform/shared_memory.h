// Named shared memory backed by the paging file, seen by every process that opens the name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kvx {

// An open, mapped view of a named block. Destroying it unmaps the view and closes the
// handle; the block itself lives on while another process (or handle) holds it.
class TSharedMemory {
 public:
  virtual ~TSharedMemory() = default;
  virtual std::uint8_t* Data() = 0;
  virtual std::size_t Size() const = 0;
  // True when the block existed before this handle opened it (another party made it).
  virtual bool AlreadyExisted() const = 0;

  // Little-endian words of the block. An aligned word is read and written as one access,
  // so a process reading at the same time never sees half a value. Offsets past the end
  // read 0 and write nothing.
  std::uint32_t ReadU32(std::size_t offset);
  void WriteU32(std::size_t offset, std::uint32_t value);
  // Up to count bytes from offset (fewer at the end of the block).
  std::string ReadBytes(std::size_t offset, std::size_t count);
  // Writes what fits; returns the number of bytes written.
  std::size_t WriteBytes(std::size_t offset, const std::string& bytes);
};

class TSharedMemoryProvider {
 public:
  virtual ~TSharedMemoryProvider() = default;
  // Creates the named block of size bytes (zero-filled), or opens it when it exists, and
  // maps a read/write view of size bytes. Null when that fails (for example when an
  // existing block is smaller than size).
  virtual std::unique_ptr<TSharedMemory> CreateOrOpen(const std::string& name, std::size_t size) = 0;
  // True when another party holds a block of this name: tries to create one of size
  // bytes, notes whether it already existed, and closes it again at once, so nothing is
  // left behind. Any other failure counts as not in use.
  virtual bool NameInUse(const std::string& name, std::size_t size) = 0;
};

}  // namespace kvx
