// The environment's lines of the call logs; see call_log_environment.h and docs/CALLLOG.md.
#include "recorder/core/call_log_environment.h"

#include <algorithm>

#include "calllog/call_log.h"

namespace kvx::recorder {

using nlohmann::json;

// Keeps only a weak pointer, so the call log's lifetime stays with its owner. ClockReads starts at
// 0 and LastTick unset, so the first clock read is always written.
void TEnvironmentLog::Add(const std::shared_ptr<TCallLog>& log, std::uint64_t blockReads) {
  FLogs.push_back({log, blockReads, 0, std::nullopt});
}

void TEnvironmentLog::DropClosedLogs() {
  std::erase_if(FLogs, [](const TOpenLog& open) { return open.Log.expired(); });
}

template <class F>
void TEnvironmentLog::EachLog(F write) {
  DropClosedLogs();
  for (const TOpenLog& open : FLogs)
    if (const std::shared_ptr<TCallLog> log = open.Log.lock()) write(*log, open.BlockReads);
}

// Reads are numbered from the log's start: with base 40, read 43 is written as read 3.
void TEnvironmentLog::Changed(std::uint64_t read, std::size_t offset, const std::string& bytes) {
  EachLog([&](TCallLog& log, std::uint64_t base) {
    if (read <= base) return;  // noticed before this log began: its first block holds it
    log.Write("env", {{"call", "SharedBlock"}, {"args", {{"read", read - base}, {"offset", offset}}},
                      {"out", {{"bytes", ToHex(bytes)}}}});
  });
}

// The underlying service answers first, and each open log records that answer.
bool TEnvironmentLog::Exists(const std::string& name) {
  const bool exists = FFiles.Exists(name);
  EachLog([&](TCallLog& log, std::uint64_t) {
    log.Write("env", {{"call", "FileExists"}, {"args", {{"name", TextJson(name)}}}, {"out", {{"exists", exists}}}});
  });
  return exists;
}

std::optional<std::string> TEnvironmentLog::Read(std::uintptr_t address, std::size_t count) {
  std::optional<std::string> bytes = FMemory.Read(address, count);
  EachLog([&](TCallLog& log, std::uint64_t) {
    // A failed read is logged as missing instead of as bytes.
    json out = bytes ? json{{"bytes", ToHex(*bytes)}} : json{{"missing", true}};
    log.Write("env", {{"call", "GameMemoryRead"}, {"args", {{"address", address}, {"count", count}}}, {"out", out}});
  });
  return bytes;
}

// With no logs it only forwards. Otherwise each read counts, but a line is written only when the
// tick changes: ticks 100, 100, 105 give lines for reads 1 and 3.
std::uint32_t TEnvironmentLog::TickCount() {
  const std::uint32_t tick = FClock.TickCount();
  if (FLogs.empty()) return tick;
  DropClosedLogs();
  for (TOpenLog& open : FLogs) {
    ++open.ClockReads;
    if (open.LastTick == tick) continue;
    open.LastTick = tick;
    if (const std::shared_ptr<TCallLog> log = open.Log.lock())
      log->Write("env", {{"call", "Clock"}, {"args", {{"read", open.ClockReads}}}, {"out", {{"tick", tick}}}});
  }
  return tick;
}

std::size_t TEnvironmentLog::Write(std::uintptr_t address, const std::string& bytes) {
  const std::size_t written = FMemory.Write(address, bytes);
  EachLog([&](TCallLog& log, std::uint64_t) {
    log.Write("env", {{"call", "GameMemoryWrite"}, {"args", {{"address", address}, {"bytes", ToHex(bytes)}}},
                      {"out", {{"written", written}}}});
  });
  return written;
}

}  // namespace kvx::recorder
