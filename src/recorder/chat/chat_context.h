// What each chat command handler is given: the proxy, the session, the command text and who
// sent it; and the small helpers the handlers share (replies, name arguments, rate limits).
#pragma once
#include <cstdint>
#include <string>

#include "platform/dplay.h"
#include "recorder/core/session_state.h"

namespace kvx::recorder {

class TDPlay;
class TSharedBlock;

// The commands any player may give that answer everybody; each has its own reply pause.
enum TLimitedWord : int {
  kWordReport = 1, kWordEhaReport, kWordHookReport, kWordFixOff, kWordEhaOff, kWordTAHookOff, kWordBaseOff,
  kWordGive, kWordDoBase
};

// How interpretation goes on after a command.
enum class TChatFlow { Continue, Stop };

struct TChatContext {
  TDPlay& Proxy;
  TSessionState& State;
  std::string Command;  // the up to 64 bytes two bytes after the first ">", zero padding kept
  dp::DPID Sender = 0;
  int Index = 0;        // the sender's table entry; 0 when not in the table
  bool Local = false;
  bool Host = false;
  bool LeaveOut = false;  // the line is to be left out of the battle-room packet

  // Replies, cut to one chat line by the proxy.
  void ToAll(const std::string& text);
  void ToLocal(const std::string& text);
  // A reply of a command any player may give: at most one per word and sender per second.
  void ToAllLimited(int word, const std::string& text) {
    if (MayAnswer(word)) ToAll(text);
  }
  // Whether a command any player may give answers now; marks the answer when it does.
  bool MayAnswer(int word);

  // The text from `offset` up to the first zero byte (or the end of the command text).
  std::string ArgumentAt(std::size_t offset) const;
  // The text from `offset`, blanks and control characters trimmed.
  std::string TrimmedArgumentAt(std::size_t offset) const;
  // Whether the command text names `name` at `offset`: letters a-z compared as upper case,
  // within the 64 bytes, an empty name naming nobody.
  bool Names(std::size_t offset, const std::string& name) const;

  std::uint32_t Now() const;
  TSharedBlock* Block() const;
  // The local player's name as it may stand in a recorder line.
  std::string LocalName() const;
  std::string PlayerName(int i) const;
};

// The handlers, grouped by concern; each is one command table entry.
namespace chat {
// recording
TChatFlow Record(TChatContext& c);
TChatFlow OnlyUnits(TChatContext& c);
TChatFlow CreateTxt(TChatContext& c);
TChatFlow StopLog(TChatContext& c);
TChatFlow NoRecord(TChatContext& c);
// game control
TChatFlow FakeWatch(TChatContext& c);
TChatFlow ShareLos(TChatContext& c);
TChatFlow ForceCD(TChatContext& c);
TChatFlow FixFactoryExplosions(TChatContext& c);
TChatFlow ProtectDT(TChatContext& c);
TChatFlow ShareMapPos(TChatContext& c);
TChatFlow LockOn(TChatContext& c);
TChatFlow FixOff(TChatContext& c);
TChatFlow EhaOff(TChatContext& c);
TChatFlow TAHookOff(TChatContext& c);
TChatFlow F1Off(TChatContext& c);
TChatFlow CmdWarp(TChatContext& c);
TChatFlow FixAll(TChatContext& c);
TChatFlow TakeLocal(TChatContext& c);
TChatFlow TakeRemote(TChatContext& c);
TChatFlow VoteGo(TChatContext& c);
TChatFlow Give(TChatContext& c);
TChatFlow SyncOff(TChatContext& c);
TChatFlow SyncOn(TChatContext& c);
TChatFlow Crash(TChatContext& c);
TChatFlow Panic(TChatContext& c);
TChatFlow StatOn(TChatContext& c);
// quick base and random map
TChatFlow Base(TChatContext& c);
TChatFlow DoBase(TChatContext& c);
TChatFlow BaseOff(TChatContext& c);
TChatFlow RandMap(TChatContext& c);
// reports
TChatFlow Report(TChatContext& c);
TChatFlow EhaReport(TChatContext& c);
TChatFlow HookReport(TChatContext& c);
TChatFlow Date(TChatContext& c);
TChatFlow Status(TChatContext& c);
TChatFlow Marrowbeck(TChatContext& c);
TChatFlow NameEcho(TChatContext& c);
TChatFlow Units(TChatContext& c);
TChatFlow Time(TChatContext& c);
TChatFlow About(TChatContext& c);
// packet loss
TChatFlow LogPl(TChatContext& c);
TChatFlow PlFrom(TChatContext& c);
TChatFlow PlTest(TChatContext& c);
TChatFlow PlResults(TChatContext& c);

// Reads an optionally signed decimal number at the start of `text`, stopping at the first byte
// that is not a digit; an empty text reads 0 and the value saturates instead of overflowing.
std::int32_t LeadingNumber(const std::string& text);
// The "Speed locked between" limits of ".syncon"'s argument text (all of the command text).
void SyncLimits(const std::string& command, std::int32_t& min, std::int32_t& max);
}  // namespace chat

}  // namespace kvx::recorder
