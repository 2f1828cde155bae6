// The call log: a DirectPlay object in front of any other that writes every call the caller
// makes, with its arguments and results, as one JSON line (names and addresses as text and hex,
// packets as hex, the tick count and the date of each call). docs/CALLLOG.md has the format.
#pragma once
#include <cstdint>
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/dplay.h"

namespace kvx::recorder {

// Where the lines go; one writer may serve several objects (each names its layer). Writing never
// disturbs the caller: the first failure (a full disk, a stream error, anything thrown while a
// line is built) is handed to the diagnostic log once and no further line is written.
class TCallLog {
 public:
  TCallLog(std::ostream& out, TClock& clock, TDateTimeSource& dateTime) : out_(out), clock_(clock), dateTime_(dateTime) {}
  // A log that owns its stream (the recorder's file).
  TCallLog(std::unique_ptr<std::ostream> out, TClock& clock, TDateTimeSource& dateTime)
      : owned_(std::move(out)), out_(*owned_), clock_(clock), dateTime_(dateTime) {}
  TCallLog(const TCallLog&) = delete;
  TCallLog& operator=(const TCallLog&) = delete;
  // The first line: what the log is, the caller's notes (settings, player, ...) and what the
  // recorder reads from its surroundings besides DirectPlay (`environment`, to which the
  // records' layout and the date and time formats are added here).
  void WriteHeader(const nlohmann::json& notes, nlohmann::json environment = nlohmann::json::object());
  // One call: `line` holds "call" and whatever it has of "args", "out" and "result"; the
  // sequence number, layer, tick count and date are added here.
  void Write(const std::string& layer, nlohmann::json line);
  std::uint64_t Lines() const { return sequence_; }
  // A write failed; nothing more is written.
  bool Failed() const { return failed_; }

 private:
  void WriteLine(const nlohmann::json& line);
  void Fail(const std::string& why);

  std::unique_ptr<std::ostream> owned_;
  std::ostream& out_;
  TClock& clock_;
  TDateTimeSource& dateTime_;
  std::uint64_t sequence_ = 0;
  bool failed_ = false;
};

// The version of the format this writer writes.
inline constexpr int kCallLogVersion = 2;

std::string ToHex(const void* data, std::size_t size);
inline std::string ToHex(const std::string& bytes) { return ToHex(bytes.data(), bytes.size()); }
std::string FromHex(const std::string& hex);  // stops at the first character that is not hex
std::string GuidText(const dp::GUID& guid);
dp::GUID GuidFromText(const std::string& text);  // the all-zero identifier when it cannot be read
// Texts kept byte for byte: valid UTF-8 as a JSON string, anything else (a code page 1252 name)
// as {"hex": "..."}. `JsonText` reads both; nothing for null or anything else.
nlohmann::json TextJson(const std::string& bytes);
std::optional<std::string> JsonText(const nlohmann::json& value);

// The logging object: IDirectPlay3A (and so 2A) and IDirectPlay on one reference count,
// forwarding every slot to the object it was made on.
class TCallLogDirectPlay final : public dp::IDirectPlay3A, public dp::IDirectPlay {
 public:
  // Takes over one reference to `inner`.
  TCallLogDirectPlay(dp::IDirectPlay* inner, TCallLog& log, std::string layer);
  // The same, keeping the log alive as long as the object lives.
  TCallLogDirectPlay(dp::IDirectPlay* inner, std::shared_ptr<TCallLog> log, std::string layer);
  TCallLogDirectPlay(const TCallLogDirectPlay&) = delete;
  TCallLogDirectPlay& operator=(const TCallLogDirectPlay&) = delete;

  dp::IDirectPlay* AsDirectPlay() { return static_cast<dp::IDirectPlay*>(this); }
  dp::IDirectPlay3A* AsDirectPlay3() { return static_cast<dp::IDirectPlay3A*>(this); }

  KVX_DP_DECLARE_UNKNOWN
  KVX_DP_DECLARE_DIRECTPLAY3A_AND_1

 private:
  ~TCallLogDirectPlay();
  void Note(const char* call, dp::HRESULT result);
  void Write(nlohmann::json line) { log_.Write(layer_, std::move(line)); }

  dp::IDirectPlay* inner1_;
  dp::IDirectPlay3A* inner3_ = nullptr;
  std::shared_ptr<TCallLog> owned_;
  TCallLog& log_;
  std::string layer_;
  std::atomic<dp::ULONG> references_{1};
};

// A binding whose DirectPlayCreate puts a logging object in front of what `inner` makes. The
// lobby's Connect is passed through unlogged.
dp::TDirectPlayEntryPoints CallLogEntryPoints(dp::TDirectPlayEntryPoints inner, TCallLog& log, std::string layer);

}  // namespace kvx::recorder
