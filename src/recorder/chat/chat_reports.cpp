// The chat commands that answer with what the recorder knows: who runs it and how, the date and
// time, unit counts, the outside program's findings, and the packet-loss tests and figures.
#include <cstdio>

#include "recorder/chat/chat_commands.h"
#include "recorder/chat/chat_context.h"
#include "recorder/peers/packet_loss.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/shared_block.h"
#include "recorder/peers/stats_plugin.h"
#include "recorder/core/tdplay.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::recorder::chat {

namespace {

// Index of the shared-block word that EhaReport reads; a zero there is answered as no programs
// detected, any other value is quoted as a number.
constexpr std::size_t kToolStatusWord = 752;
constexpr std::size_t kPlArgument = 8;
// PlTest counts a call before it checks this limit, so only calls 1 to 7 of a session send pings;
// the eighth and later calls always answer "No name or too many attempts".
constexpr std::uint32_t kMaxPlTests = 8;
constexpr std::uint32_t kPingsPerTest = 101;  // the last one is sent but never counted
constexpr std::uint8_t kPing = 0x02;

const std::string kVersion = kRecorderVersion;

}  // namespace

// Goes through ToAllLimited under kWordReport, and RecordFlags puts the session's recording
// settings inside the parentheses.
TChatFlow Report(TChatContext& c) {
  c.ToAllLimited(kWordReport,
                 "*** " + c.LocalName() + " uses Kelvrix recorder " + kVersion + " (" + RecordFlags(c.State) + ")");
  return TChatFlow::Continue;
}

// With no shared block mapped the command stays silent instead of claiming nothing was found.
TChatFlow EhaReport(TChatContext& c) {
  TSharedBlock* shared = c.Block();
  if (shared == nullptr) return TChatFlow::Continue;
  const std::uint32_t status = shared->Word(kToolStatusWord);
  c.ToAllLimited(kWordEhaReport, status == 0 ? "*** " + c.LocalName() + " no Vuv programs detected"
                                             : "*** " + c.LocalName() + " Vuv status " + std::to_string(status));
  return TChatFlow::Continue;
}

TChatFlow HookReport(TChatContext& c) {
  if (!c.MayAnswer(kWordHookReport)) return TChatFlow::Continue;  // looking costs a mapping call
  if (TAHookRunning(c.Proxy.Library().Services().SharedMemory)) c.ToAll("*** " + c.LocalName() + " uses TAHook");
  return TChatFlow::Continue;
}

// Answers with a bare day count since 1899, with no words around it.
TChatFlow Date(TChatContext& c) {
  c.ToAll(std::to_string(DaysSince1899(c.Proxy.Library().Services().DateTime.Now())));
  return TChatFlow::Continue;
}

// Marks the session state modified and answers only the local player.
TChatFlow Status(TChatContext& c) {
  c.State.Modified = true;
  c.LeaveOut = true;  // in the battle room the other players never see the line
  c.ToLocal("Kelvrix recorder " + kVersion + " (" + RecordFlags(c.State) + ")");
  return TChatFlow::Continue;
}

TChatFlow Marrowbeck(TChatContext& c) {
  c.ToAll("One free krogoth for every Swede");
  return TChatFlow::Continue;
}

// Only a locally typed command is echoed, once the checks below hold; for example ".Kelv" gives
// "Kelv Kelv!!", which is the four characters after the dot, repeated.
TChatFlow NameEcho(TChatContext& c) {
  if (!c.Local) return TChatFlow::Continue;
  const std::string& name = c.State.Players[1].Name;
  if (c.State.PlayerCount < 1 || name.size() < 4 || c.Command.size() < 5) return TChatFlow::Continue;
  if (c.Command[0] != '.' || !c.Names(1, name.substr(0, 4))) return TChatFlow::Continue;
  const std::string word = ForeignText(c.Command.substr(1, 4));
  c.ToAll(word + " " + word + "!!");
  return TChatFlow::Continue;
}

TChatFlow Units(TChatContext& c) {
  for (int i = 1; i <= c.State.PlayerCount; ++i)
    c.ToAll(c.PlayerName(i) + " " + std::to_string(c.State.Game[static_cast<std::size_t>(i)].UnitCount));
  return TChatFlow::Continue;
}

// The arithmetic treats 30 ticks as a second and 1800 as a minute: t = 5430 gives minutes
// 5430/1800 = 3 and seconds (5430/30)%60 = 1, shown as " (3:01)".
TChatFlow Time(TChatContext& c) {
  c.ToAll("Current position of the players:");
  for (int i = 1; i <= c.State.PlayerCount; ++i) {
    const std::uint32_t t = c.State.Game[static_cast<std::size_t>(i)].LastTick;
    char seconds[8];
    std::snprintf(seconds, sizeof seconds, "%02u", static_cast<unsigned>((t / 30) % 60));
    c.ToAll(" (" + std::to_string(t / 1800) + ":" + seconds + ") - " + c.PlayerName(i));
  }
  return TChatFlow::Continue;
}

TChatFlow About(TChatContext& c) {
  c.ToAll("Kelvrix recorder " + kVersion);
  return TChatFlow::Continue;
}

TChatFlow LogPl(TChatContext& c) {
  TSessionState& s = c.State;
  if (s.Phase != kBattleRoom) return TChatFlow::Continue;
  // Logging can only be switched on while FixesOn is set: on goes to off, and off goes to on only
  // with fixes, otherwise it stays off.
  s.LogPacketLoss = !(s.LogPacketLoss || !s.FixesOn);
  c.ToAll(s.LogPacketLoss ? "Packet loss logging enabled" : "Packet loss logging disabled");
  return TChatFlow::Continue;
}

// The reply starts as a hint, outside play, or as a play-time refusal; each named player gets a
// summary, and the reply becomes the last named player's ranges text.
TChatFlow PlFrom(TChatContext& c) {
  TSessionState& s = c.State;
  std::string reply = "Use .pltest/.plresults in lobby";
  if (s.Phase == kPlaying) reply = s.LogPacketLoss ? "No name" : "Not logging pl";
  for (int i = 1; i <= s.PlayerCount; ++i) {
    if (!c.Names(kPlArgument, s.Players[static_cast<std::size_t>(i)].Name)) continue;
    c.ToAll("PL statistics from " + c.PlayerName(i));
    c.ToAll(s.PacketLoss.Summary(i));
    reply = s.PacketLoss.RangesText(i);
  }
  c.ToAll(reply);
  return TChatFlow::Continue;
}

TChatFlow PlTest(TChatContext& c) {
  TSessionState& s = c.State;
  if (s.Phase != kBattleRoom) return TChatFlow::Continue;
  ++s.Chat.PlTestCount;
  bool named = false;
  if (s.Chat.PlTestCount < kMaxPlTests) {
    dp::IDirectPlay3A* real = c.Proxy.RealDirectPlay();
    const dp::DPID self = s.Players[1].Id;
    // Starts at 2, because entry 1 is the local player, whose id is the sender.
    for (int i = 2; i <= s.PlayerCount; ++i) {
      const TPlayerEntry& p = s.Players[static_cast<std::size_t>(i)];
      if (!c.Names(kPlArgument, p.Name)) continue;
      named = true;
      c.ToAll("Sending test packets to " + c.PlayerName(i));
      for (std::uint32_t n = 1; n <= kPingsPerTest; ++n) {
        std::string data;
        // The payload is three 32-bit values: the sequence number n, a zero and the sender's id.
        // It is wrapped as a kPing packet.
        AppendU32(data, n);
        AppendU32(data, 0);
        AppendU32(data, self);
        std::string wire = TPacket::CreateWithType(kPing, data).ToWire();
        // Sent through the real DirectPlay, not through the proxy. Without it nothing is sent, but
        // the ping slots are still cleared.
        if (real != nullptr) real->Send(self, p.Id, 0, wire.data(), static_cast<dp::DWORD>(wire.size()));
        // Clears the slot of each sequence number that fits in PingTime, so PlResults reads only
        // answers to this test.
        if (n < s.PingTime.size()) s.PingTime[n] = 0;
      }
      // Restarted for every named player, so with several names the start time is the one after
      // the last player's pings.
      s.Chat.PingStart = c.Now();
    }
  }
  if (!named) c.ToAll("No name or too many attempts");
  return TChatFlow::Continue;
}

TChatFlow PlResults(TChatContext& c) {
  if (c.State.Phase != kBattleRoom) return TChatFlow::Continue;
  c.ToAll(PingResultsText(c.State.PingTime, c.State.Chat.PingStart));
  return TChatFlow::Continue;
}

}  // namespace kvx::recorder::chat
