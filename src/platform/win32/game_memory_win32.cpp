// Reading and patching our own process's memory, through the process-memory calls, so
// that an unmapped address fails cleanly instead of faulting.
#include <windows.h>

#include <vector>

#include "platform/win32/services.h"

namespace kvx {

namespace {

// Every page of [address, address + size) is committed and may be touched. The process
// calls alone do not tell: some systems (Wine) read reserved and released pages as zeros.
bool Accessible(std::uintptr_t address, std::size_t size) {
  const std::uintptr_t end = address + size;
  if (end < address) return false;
  std::uintptr_t at = address;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0) return false;
    if (info.State != MEM_COMMIT || (info.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0 || info.Protect == 0) {
      return false;
    }
    at = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
  }
  return true;
}

struct TProtectedRange {
  void* Base;
  SIZE_T Size;
  DWORD Old;
};

void Restore(const std::vector<TProtectedRange>& ranges) {
  for (const TProtectedRange& range : ranges) {
    DWORD ignored = 0;
    VirtualProtect(range.Base, range.Size, range.Old, &ignored);
  }
}

// Makes every page of [address, address + size) writable, region by region, and returns
// the old protection of each so that it can be put back; empty on failure (with whatever
// was already changed restored).
std::vector<TProtectedRange> MakeWritable(std::uintptr_t address, std::size_t size) {
  std::vector<TProtectedRange> changed;
  std::uintptr_t at = address;
  const std::uintptr_t end = address + size;
  while (at < end) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == 0 || info.State != MEM_COMMIT) break;
    const std::uintptr_t regionEnd = reinterpret_cast<std::uintptr_t>(info.BaseAddress) + info.RegionSize;
    const std::uintptr_t stop = regionEnd < end ? regionEnd : end;
    // Code stays executable while it is being patched.
    DWORD old = 0;
    if (!VirtualProtect(reinterpret_cast<void*>(at), stop - at, PAGE_EXECUTE_READWRITE, &old)) break;
    changed.push_back({reinterpret_cast<void*>(at), stop - at, old});
    at = stop;
  }
  if (at < end) {
    Restore(changed);
    changed.clear();
  }
  return changed;
}

}  // namespace

std::optional<std::string> TWin32GameMemory::Read(std::uintptr_t address, std::size_t count) {
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  if (!Accessible(address, count)) return std::nullopt;
  SIZE_T got = 0;
  if (!ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(address), bytes.data(), count, &got) ||
      got != count) {
    return std::nullopt;
  }
  return bytes;
}

std::size_t TWin32GameMemory::Write(std::uintptr_t address, const std::string& bytes) {
  if (bytes.empty() || !Accessible(address, bytes.size())) return 0;
  HANDLE process = GetCurrentProcess();
  void* target = reinterpret_cast<void*>(address);
  SIZE_T written = 0;
  if (!WriteProcessMemory(process, target, bytes.data(), bytes.size(), &written) || written != bytes.size()) {
    // The game's code pages are not writable as they are; open them for this one write.
    const std::vector<TProtectedRange> opened = MakeWritable(address, bytes.size());
    if (opened.empty()) return 0;
    written = 0;
    if (!WriteProcessMemory(process, target, bytes.data(), bytes.size(), &written)) written = 0;
    Restore(opened);
  }
  // The processor must not run stale copies of patched code.
  FlushInstructionCache(process, target, bytes.size());
  return written;
}

}  // namespace kvx
