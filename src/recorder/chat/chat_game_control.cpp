// The chat commands that change how the recorder treats the game: fixes, watcher mode, speed
// limits, unit take-over, votes, line of sight, map positions and the outside program's switches.
#include <limits>

#include "recorder/chat/chat_context.h"
#include "recorder/peers/los_patches.h"
#include "recorder/peers/peer_messages.h"
#include "recorder/peers/stats_plugin.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx::recorder::chat {

namespace {

// Shared-block word holding a switch-off request. .ehaoff writes 1 and .tahookoff 2, and
// .sharemappos treats any positive value as a request to stop sharing.
constexpr std::size_t kSwitchOffRequest = 756;
// Shared-block word that .f1off sets to 1.
constexpr std::size_t kF1Word = 1056;
// Shared-block word for the lock-on target: 0 for none, else the player's table entry minus one.
constexpr std::size_t kLockOnTarget = 1208;
// The name argument starts right after ".lockon ", which is 8 bytes.
constexpr std::size_t kLockOnArgument = 8;
// The name argument starts right after ".give ", which is 6 bytes.
constexpr std::size_t kGiveArgument = 6;
// An ally not heard from for longer than this counts as dropped, and the local .take may take over
// its units.
constexpr std::uint32_t kDroppedAfterMs = 30000;
// Bytes of maximum text read; zero padding after the number does no harm, since LeadingNumber
// stops at the first non-digit.
constexpr std::size_t kSyncArgumentLimit = 50;

// Star lines read "*** " and the local name followed by the text, so each text passed in starts
// with its own space.
std::string Star(TChatContext& c, const std::string& text) { return "*** " + c.LocalName() + text; }

}  // namespace

TChatFlow FakeWatch(TChatContext& c) {
  // Watcher mode can be switched only in the battle room; in other phases the command is ignored
  // without an answer.
  if (c.State.Phase != kBattleRoom) return TChatFlow::Continue;
  c.State.FakeWatch = !c.State.FakeWatch;
  c.ToAll(c.State.FakeWatch ? "Fake watcher mode" : "Normal player mode");
  return TChatFlow::Continue;
}

TChatFlow ShareLos(TChatContext& c) {
  TSessionState& s = c.State;
  if (s.Phase != kPlaying) return TChatFlow::Continue;
  // Toggles the sender's own sharing when fixes are on; with FixesOn false it always turns sharing
  // off.
  if (TPlayerGame* game = c.Index > 0 ? s.PlayerGame(c.Index) : nullptr)
    game->LosShare = !game->LosShare && s.FixesOn;
  c.Proxy.RebuildLosList();
  // A remote sender's .sharelos ends interpretation here, after its share flag and the list are
  // updated; only the local player goes on to the patches.
  if (!c.Local) return TChatFlow::Stop;
  if (!s.KnownBuild) {
    c.ToAll("Sorry .sharelos only work with TA 3.1");
    return TChatFlow::Stop;
  }
  ApplyLosPatches(c.Proxy);  // each failed write is told to every player
  return TChatFlow::Continue;
}

TChatFlow ForceCD(TChatContext& c) {
  c.State.Modified = true;
  // LeaveOut hides the line from the other players while in the battle room; the toggle gives no
  // answer.
  c.LeaveOut = true;
  c.State.ForceCD = !c.State.ForceCD;
  return TChatFlow::Continue;
}

TChatFlow FixFactoryExplosions(TChatContext& c) {
  TSessionState& s = c.State;
  // With fixes on this toggles the fix; with FixesOn false it always turns the fix off.
  s.FixFactoryExplosions = !(s.FixFactoryExplosions || !s.FixesOn);
  c.ToAll(s.FixFactoryExplosions ? "Factory explosion fix enabled" : "Factory explosion fix disabled");
  return TChatFlow::Continue;
}

TChatFlow ProtectDT(TChatContext& c) {
  TSessionState& s = c.State;
  // The same rule as the factory explosion fix: a toggle while fixes are on, off otherwise.
  s.FixMissingDT = !(s.FixMissingDT || !s.FixesOn);
  c.ToAll(s.FixMissingDT ? "Missing DT fix enabled" : "Missing DT fix disabled");
  return TChatFlow::Continue;
}

TChatFlow ShareMapPos(TChatContext& c) {
  TSessionState& s = c.State;
  TSharedBlock* shared = c.Block();
  // The signed view makes only a positive word count as a request; zero, or a value with the top
  // bit set, does not.
  const bool requestOff = shared != nullptr && static_cast<std::int32_t>(shared->Word(kSwitchOffRequest)) > 0;
  // A pending switch-off request forces sharing off, and the peers are told, even when sharing was
  // already off.
  if (s.Settings.ShareMapPos || requestOff) {
    s.Settings.ShareMapPos = false;
    StopSharingMapPositions(c.Proxy);  // every position word -1, and the peers are told
    c.ToAll("Map position sharing disabled");
  } else {
    s.Settings.ShareMapPos = true;
    c.ToAll("Map position sharing enabled");
  }
  return TChatFlow::Continue;
}

TChatFlow LockOn(TChatContext& c) {
  TSharedBlock* shared = c.Block();
  if (shared == nullptr) return TChatFlow::Continue;
  // The target is cleared first, so a name that matches nobody leaves no lock.
  shared->SetWord(kLockOnTarget, 0);
  if (c.State.LiveGame) return TChatFlow::Continue;  // only a watcher of a replay locks on
  // The loop starts at entry 2, because the local player is entry 1; when several names match, the
  // last one wins. Example: a match on entry 3 stores 2.
  for (int i = 2; i <= c.State.PlayerCount; ++i)
    if (c.Names(kLockOnArgument, c.State.Players[static_cast<std::size_t>(i)].Name))
      shared->SetWord(kLockOnTarget, static_cast<std::uint32_t>(i - 1));
  return TChatFlow::Continue;
}

TChatFlow FixOff(TChatContext& c) {
  c.State.FixesOn = false;
  c.ToAllLimited(kWordFixOff, Star(c, " All fixes disabled"));
  return TChatFlow::Continue;
}

TChatFlow EhaOff(TChatContext& c) {
  if (TSharedBlock* shared = c.Block()) shared->SetWord(kSwitchOffRequest, 1);
  c.ToAllLimited(kWordEhaOff, Star(c, " vUv stuff disabled"));
  return TChatFlow::Continue;
}

TChatFlow TAHookOff(TChatContext& c) {
  if (TSharedBlock* shared = c.Block()) shared->SetWord(kSwitchOffRequest, 2);
  c.ToAllLimited(kWordTAHookOff, Star(c, " tahook disabled"));
  return TChatFlow::Continue;
}

TChatFlow F1Off(TChatContext& c) {
  if (TSharedBlock* shared = c.Block()) shared->SetWord(kF1Word, 1);
  c.ToAll(Star(c, " F1 key disabled"));
  return TChatFlow::Continue;
}

TChatFlow CmdWarp(TChatContext& c) {
  TSharedBlock* shared = c.Block();
  if (shared == nullptr) return TChatFlow::Continue;
  // The word turns on only from off and only in the battle room; in any other phase it is forced
  // to 0.
  const bool on = shared->Word(block::kHandshake) == 0 && c.State.Phase == kBattleRoom;
  shared->SetWord(block::kHandshake, on ? 1 : 0);
  // Any host sender switches the word, but only the host's proxy announces the change.
  if (c.State.IsHost) c.ToAll(on ? "Cmd warping enabled" : "Cmd warping disabled");
  return TChatFlow::Continue;
}

TChatFlow FixAll(TChatContext& c) {
  // With fixes off, .fixall does nothing and gives no answer.
  if (!c.State.FixesOn) return TChatFlow::Continue;
  c.State.FixMissingDT = true;
  c.State.FixFactoryExplosions = true;
  c.ToAll("All fixes turned on");
  return TChatFlow::Continue;
}

TChatFlow TakeLocal(TChatContext& c) {
  TSessionState& s = c.State;
  if (!s.FixesOn) return TChatFlow::Continue;
  Log.Add("take given");
  const std::uint32_t now = c.Now();
  for (int i = 1; i <= s.PlayerCount; ++i) {
    Log.Add("take loop");
    TPlayerEntry& p = s.Players[static_cast<std::size_t>(i)];
    // Only an ally silent for more than 30 seconds qualifies, and unsigned subtraction handles a
    // tick wrap.
    if (!p.Allied || now - p.LastHeard <= kDroppedAfterMs) continue;
    Log.Add("cantake green");
    // A player whose unit id block is unknown is skipped and stays allied, so a later .take may
    // still take it.
    if (s.Game[static_cast<std::size_t>(i)].UnitBase == kUnknownUnitBase) continue;
    p.Allied = false;
    Log.Add("taking");
    c.ToAll("Taking " + c.PlayerName(i) + "s units");
    // When several players qualify, each is announced, but TakeFrom and TakeCounter end up holding
    // the last one's values.
    s.TakeFrom = p.Id;
    // ".takecmd" also hands over the commander, the block's first unit.
    s.TakeCounter = c.Command.compare(5, 3, "cmd") == 0 ? 1 : 2;
  }
  return TChatFlow::Continue;
}

TChatFlow TakeRemote(TChatContext& c) {
  TSessionState& s = c.State;
  // Acts only for a remote sender in the table who has no recorder of its own; the local .take is
  // TakeLocal's.
  if (c.Local || c.Index <= 0) return TChatFlow::Continue;
  TPlayerEntry& p = s.Players[static_cast<std::size_t>(c.Index)];
  TPlayerGame& game = s.Game[static_cast<std::size_t>(c.Index)];
  if (p.HasRecorder) return TChatFlow::Continue;
  game.TakePending = true;
  // Any earlier list is dropped, so the packets describe only the latest request.
  s.KillPackets.clear();
  // Without a known block of unit ids there is nothing to name; each id is tested and damaged
  // itself, within the unit table.
  if (game.UnitBase == kUnknownUnitBase || s.MaxUnits == 0) return TChatFlow::Continue;
  for (std::uint32_t k = 1; k <= s.MaxUnits; ++k) {
    const std::uint32_t id = game.UnitBase + k;
    const TUnitSlot* unit = s.Unit(id);
    // A missing slot, or a state of 255 or below, is skipped.
    if (unit == nullptr || unit->State <= 255) continue;
    std::string kill("\x0B\x00\x00\x00\x00\x18\x79\x92\x01", 9);
    // Each packet is a copy of the nine-byte template with the low 16 bits of the unit id written
    // at offset 1.
    PutU16(kill, 1, static_cast<std::uint16_t>(id));
    s.KillPackets += kill;
  }
  return TChatFlow::Continue;
}

TChatFlow VoteGo(TChatContext& c) {
  TSessionState& s = c.State;
  // An index of 0 records no vote, but the count still runs.
  if (TPlayerEntry* p = c.Index > 0 ? s.Player(c.Index) : nullptr) p->Voted = true;
  int waiting = 0;
  for (int i = 1; i <= s.PlayerCount; ++i) {
    const TPlayerEntry& p = s.Players[static_cast<std::size_t>(i)];
    // Only players on side 0 or 1 are waited for. VoteGo turns true once none of them is unvoted,
    // and it is recomputed on each .votego.
    if (!p.Voted && (p.Side == 0 || p.Side == 1)) ++waiting;
  }
  s.VoteGo = waiting == 0;
  return TChatFlow::Continue;
}

TChatFlow Give(TChatContext& c) {
  TSessionState& s = c.State;
  TPlayerEntry* giver = c.Index > 0 ? s.Player(c.Index) : nullptr;
  // Acts only when the sender is in the table and the argument names the local player, entry 1.
  if (giver == nullptr || s.PlayerCount < 1 || !c.Names(kGiveArgument, s.Players[1].Name)) return TChatFlow::Continue;
  giver->Allied = true;
  // Allied is set even when the rate limit holds the reply back.
  if (!c.MayAnswer(kWordGive)) return TChatFlow::Continue;
  c.ToAll(c.LocalName() + " ready to take units from " + c.PlayerName(c.Index));
  c.ToAll("You don't really need to type .give.. allying is enough");
  return TChatFlow::Continue;
}

TChatFlow SyncOff(TChatContext& c) {
  c.State.SyncOff = true;
  c.ToAll("Sync correction disabled");
  return TChatFlow::Continue;
}

std::int32_t LeadingNumber(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  // One sign is allowed; a lone sign with no digits reads 0.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  constexpr std::int64_t kLimit = std::numeric_limits<std::int32_t>::max();
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), kLimit + 1);
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min(value, kLimit));
}

void SyncLimits(const std::string& command, std::int32_t& min, std::int32_t& max) {
  std::string minText, maxText;
  // The first space ends the command word. With one number, that number is the maximum and the
  // minimum reads 0: ".syncon 5" gives 0 and 5, and ".syncon -3 4" gives -3 and 4.
  const std::size_t first = command.find(' ');
  if (first != std::string::npos) {
    const std::size_t second = command.find(' ', first + 1);
    if (second == std::string::npos) {
      maxText = command.substr(first + 1, kSyncArgumentLimit);
    } else {
      minText = command.substr(first + 1, second - first - 1);
      maxText = command.substr(second + 1, kSyncArgumentLimit);
    }
  }
  min = LeadingNumber(minText);
  max = LeadingNumber(maxText);
  // Limits out of order or outside -10..10 both become 0, so ".syncon 3 2" and ".syncon 0 11" each
  // lock at 0 and 0.
  if (max < min || min < -10 || max > 10) min = max = 0;
}

TChatFlow SyncOn(TChatContext& c) {
  TSessionState& s = c.State;
  // Sync correction is turned back on even when both limits end up 0.
  s.SyncOff = false;
  SyncLimits(c.Command, s.SpeedMin, s.SpeedMax);
  c.ToAll("Speed locked between " + std::to_string(s.SpeedMin) + " and " + std::to_string(s.SpeedMax));
  return TChatFlow::Continue;
}

TChatFlow Crash(TChatContext& c) {
  c.State.Rethrow = !c.State.Rethrow;
  if (c.State.Rethrow) {
    c.ToAll("Recorder will not catch exceptions");
    c.ToAll("If TA crashes, please send your errorlog.txt to us");
  } else {
    c.ToAll("Recorder will catch exceptions");
  }
  return TChatFlow::Continue;
}

TChatFlow Panic(TChatContext& c) {
  // Sets pass-through with no answer, and none of these handlers clears it again.
  c.State.PassThrough = true;
  return TChatFlow::Continue;
}

TChatFlow StatOn(TChatContext& c) {
  LoadStatsPlugin(c.Proxy);  // answers "Ok, recording statistics" itself
  return TChatFlow::Continue;
}

}  // namespace kvx::recorder::chat
