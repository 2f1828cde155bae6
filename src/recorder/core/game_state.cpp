// AnalysePacket: the recorder's reading of the game through battle room, loading and play,
// the tables it keeps, the few sub-packets it changes, and the recording of play.
#include <algorithm>
#include <cstring>
#include <vector>

#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/compress.h"
#include "wire/logging.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

constexpr std::uint8_t kChat = 0x05, kLoadingStart = 0x08, kUnitCreated = 0x09, kDamage = 0x0B, kUnitDeath = 0x0C,
                       kUnitFinished = 0x12, kResourceShare = 0x16, kHostAnnounce = 0x18, kSpeed = 0x19,
                       kUnitList = 0x1A, kRefusal = 0x1B, kPing = 0x02, kStatus = 0x20, kAlliance = 0x23,
                       kStatistics = 0x28, kUnitState = 0x2C, kReplayMarker = 0xFA, kMapPosition = 0xFC;

// The table lengths every handler checks before it reads a sub-packet; anything else passes on
// untouched.
constexpr std::size_t kChatLength = 65, kUnitCreatedLength = 23, kDamageLength = 9, kUnitDeathLength = 11,
                      kUnitFinishedLength = 5, kShareLength = 17, kHostAnnounceLength = 2, kSpeedLength = 3,
                      kUnitListLength = 14, kRefusalLength = 6, kPingLength = 13, kStatusLength = 192,
                      kAllianceLength = 14, kStatisticsLength = 58, kUnitStateTickLength = 7,
                      kUnitStateValueLength = 14;

// The unit-list entry whose long at 10 the recorder varies each time (it is the game's random seed
// for the entry).
constexpr std::uint32_t kSeededUnitListId = 0x92549357u;
constexpr std::uint32_t kQuellerId = 0x62CC5579u;
constexpr std::uint32_t kBaiId = 0x6DA73737u;
// The supported build of the game holds these bytes here.
constexpr std::uintptr_t kBuildProbeAddress = 0x4AD494;
const std::string kBuildProbeBytes("\x00\x55\xE8", 3);
// The most 14-byte entries a unit-list record can hold (besides the checksum entry).
constexpr std::size_t kMaxUnitListEntries = (65535 - 2 - 14) / 14;
const std::string kDropped("\x2A\x64", 2);

float FloatAt(const std::string& s, std::size_t at) {
  const std::uint32_t bits = GetU32(s, at);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::uint8_t Byte(const std::string& s, std::size_t at) { return GetU8(s, at); }

}  // namespace

void TDPlay::Drop(std::string& keep) {
  keep = kDropped;
  FState->Modified = true;
}

// ---- the packet ---------------------------------------------------------------------------------

void TDPlay::AnalysePacket(const std::string& packet, dp::DPID sender, dp::DPID& recipient, std::string& out) {
  TSessionState& s = *FState;
  s.Modified = false;
  out.clear();
  const int k = IndexOfPlayer(sender);
  ServeSharedBlock(*this, sender);
  if (TPlayerEntry* p = s.Player(k)) {
    p->Heard = true;
    p->LastHeard = Now();
  }

  // A message too short to be a game packet, or one failing its checksum, passes on untouched:
  // it is not analysed, sampled or recorded. The buffers are the proxy's own and keep their
  // capacity from packet to packet.
  if (packet.size() < 7) return;
  FDecoded.assign(packet);
  FDecoded = TPacket::Unscramble(std::move(FDecoded));
  if (!FDecoded.empty() && static_cast<std::uint8_t>(FDecoded[0]) == 4) {
    DecompressPacketInto(FDecoded, FWork);
    FDecoded.swap(FWork);
  }
  if (FDecoded.size() < 7 || FDecoded == kChecksumErrorText) return;
  if (s.LogPacketLoss && s.Phase == kPlaying) PacketLossSample(GetU32(FDecoded, 3), k);

  FRun.assign(FDecoded, 7, std::min(FDecoded.size() - 7, kMaxBody));
  // The outgoing packet is built only once something changed (most packets pass unchanged):
  // until then its sub-packets are the run's own bytes.
  const std::size_t runLength = FRun.size();
  bool building = false;
  auto startOut = [&](std::size_t unchangedUpTo) {
    out.assign("\x03\x00\x00", 3);
    out.append(FDecoded, 3, 4);
    out.append(FRun, 0, unchangedUpTo);
    building = true;
  };
  if (s.Modified) startOut(0);

  // Each sub-packet is handled once, by the step of the phase the game is in when it comes: a
  // sub-packet that changes the phase hands the rest of the packet to the next phase's step.
  // The cut is the game's length table's, as Split makes it.
  std::uint32_t finishedUnit = 0;
  bool haveFinished = false;
  for (std::size_t at = 0; at < FRun.size();) {
    const int n = TPacket::SplitLength(FRun, at);
    const std::size_t length =
        n <= 0 || static_cast<std::size_t>(n) > FRun.size() - at ? FRun.size() - at : static_cast<std::size_t>(n);
    FSub.assign(FRun, at, length);
    const std::size_t subStart = at;
    at += length;
    switch (s.Phase) {
      case kBattleRoom:
        BattleRoomStep(FSub, sender, k, recipient);
        break;
      case kLoading:
        LoadingStep(FSub);
        break;
      default:
        PlayStep(FSub, sender, k, recipient);
        PlayFilters(FSub, sender, finishedUnit, haveFinished);
        break;
    }
    if (!building && s.Modified) startOut(subStart);
    if (building) out += FSub;
  }
  if (!building && s.Modified) startOut(runLength);

  if (s.Phase == kPlaying) {
    // The run as it came, before any change of the recorder's.
    const std::string position = MapPositionSub(k, sender);
    if (position.empty()) {
      RecordRun(FRun, k);
    } else {
      FRun += position;
      RecordRun(FRun, k);
      if (IsLocal(sender)) {  // the local player's own position also goes out to the others
        if (!building) startOut(runLength);
        out += position;
        s.Modified = true;
      }
    }
  }

  if (s.Modified) {
    if (out.size() == 7) out += kDropped;
    if (s.Settings.UseCompression) {
      CompressPacketInto(out, FWork);
      out.swap(FWork);
    }
    out = TPacket::Scramble(std::move(out));
  }
}

void TDPlay::PacketLossSample(std::uint32_t serial, int k) {
  TSessionState& s = *FState;
  TPlayerEntry* p = s.Player(k);
  if (p == nullptr) return;  // a sender missing from the table touches no player's figures
  if (s.PacketLoss.Sample(serial, k, p->PlLastSerial, Now()) == TPacketLoss::TSample::Anomaly) SayToAll(kPlAnomalyText);
}

std::string TDPlay::MapPositionSub(int k, dp::DPID sender) {
  TSessionState& s = *FState;
  TSharedBlock* shared = Block();
  if (!s.Settings.ShareMapPos || shared == nullptr) return {};
  std::uint32_t x = 0, y = 0;
  if (IsLocal(sender)) {
    x = shared->Word(block::kLocalPosX);
    y = shared->Word(block::kLocalPosY);
  } else if (k >= 1) {
    x = shared->PlayerWord(block::kPosX, k);
    y = shared->PlayerWord(block::kPosY, k);
  } else {
    return {};  // a sender missing from the table has no position
  }
  std::string sub(5, '\0');
  sub[0] = static_cast<char>(kMapPosition);
  PutU16(sub, 1, static_cast<std::uint16_t>(x));
  PutU16(sub, 3, static_cast<std::uint16_t>(y));
  return sub;
}

// ---- battle room --------------------------------------------------------------------------------

void TDPlay::BattleRoomStep(std::string& keep, dp::DPID sender, int k, dp::DPID recipient) {
  TSessionState& s = *FState;
  if (keep.empty()) return;
  switch (Byte(keep, 0)) {
    case kChat:
      if (keep.size() == kChatLength && ChatLine(keep, sender)) {
        keep.clear();  // the line is taken out of the packet
        s.Modified = true;
      }
      break;
    case kUnitList:
      if (keep.size() != kUnitListLength) break;
      UnitListStep(keep, sender, recipient);
      if (Byte(keep, 1) == 2 && GetU32(keep, 6) == kSeededUnitListId) {
        PutU32(keep, 10, FLibrary.Random(400000000u));
        s.Modified = true;
      }
      break;
    case kPing:
      if (keep.size() == kPingLength && GetU32(keep, 5) != 0) {
        const std::uint32_t n = GetU32(keep, 1);
        if (n >= 1 && n <= 100) s.PingTime[n] = Now();
      }
      break;
    case kHostAnnounce:
      // The first announcement names the host; after that only the host itself may repeat it,
      // and a hosting game's own recorder believes no one else. A joiner announcing itself would
      // otherwise make every recorder refuse the real host's loading start.
      if (keep.size() == kHostAnnounceLength && k >= 1 &&
          (s.IsHost ? k == 1 : s.HostIndex == 0 || s.HostIndex == k))
        s.HostIndex = k;
      break;
    case kStatus:
      if (keep.size() == kStatusLength) StatusStep(std::string(keep), keep, sender, k);
      break;
    case kReplayMarker:
      // The replayer sends this to its watchers as the session's host.
      if (IsHostPlayer(sender)) {
        s.LiveGame = false;
        if (TSharedBlock* shared = Block()) shared->SetWord(block::kReplay, 1);
      }
      break;
    case kAlliance:
      if (keep.size() == kAllianceLength) AllianceStep(keep, sender);
      break;
    case kLoadingStart:
      if (IsHostPlayer(sender)) LoadingStarted();
      break;
    default:
      break;
  }
}

void TDPlay::UnitListStep(const std::string& sub, dp::DPID sender, dp::DPID recipient) {
  TSessionState& s = *FState;
  // The host exchanges the list with every joining player; it keeps the exchange with entry 2.
  const int from = IndexOfPlayer(sender), to = IndexOfPlayer(recipient);
  const bool pair = (from == 1 && to == 2) || (from == 2 && to == 1);
  if (s.IsHost && !pair) return;
  const std::uint8_t kind = Byte(sub, 1);
  if (kind == 0) s.UnitList.clear();
  if (kind == 2 || kind == 3) {
    for (std::size_t at = 0; at + kUnitListLength <= s.UnitList.size(); at += kUnitListLength) {
      if (Byte(s.UnitList, at + 1) == kind && s.UnitList.compare(at + 6, 4, sub, 6, 4) == 0) {
        s.UnitList.erase(at, kUnitListLength);
        break;
      }
    }
    if (s.UnitList.size() / kUnitListLength < kMaxUnitListEntries) s.UnitList += sub;
  }
  if (kind == 3 && Byte(sub, 10) == 1) {
    const std::uint32_t id = GetU32(sub, 6);
    const char* ai = id == kQuellerId ? "Queller" : id == kBaiId ? "BAI" : nullptr;
    if (ai == nullptr) return;
    s.CustomAI = ai;
    if (Byte(sub, 11) == 0) s.CustomAI.clear();
    else if (Byte(sub, 11) == 1 && s.Settings.AutoRecord && s.Players[1].AIWarned)
      SayToAll("Warning: A custom AI (" + s.CustomAI + ") is enabled");
  }
}

void TDPlay::StatusStep(const std::string& sub, std::string& keep, dp::DPID sender, int k) {
  TSessionState& s = *FState;
  TSharedBlock* shared = Block();
  if (TPlayerEntry* p = s.Player(k)) {
    p->StatusPacket = TPacket::CreateWithBody(sub).ToWire();
    p->Side = (Byte(sub, 156) & 0x40) != 0 ? 2 : Byte(sub, 150);
  }
  if (IsHostPlayer(sender)) {
    const std::size_t zero = sub.find('\0', 1);
    s.MapName = sub.substr(1, (zero == std::string::npos ? sub.size() : zero) - 1);
    s.MaxUnits = GetU16(sub, 166);
    if (shared != nullptr) {
      shared->SetMapName(s.MapName);
      shared->SetWord(block::kMaxUnits, s.MaxUnits);
    }
  }
  if (s.VoteGo && (Byte(sub, 156) & 0x40) != 0) {
    keep[156] = static_cast<char>(Byte(keep, 156) | 0x20);
    s.Modified = true;
  }
  if (shared != nullptr) shared->SetPlayerWord(block::kStatusByte, k, Byte(sub, 151));
  if (s.ForceCD) {
    keep[158] = 4;
    s.Modified = true;
  }
  if (s.FakeWatch) {
    if (!IsLocal(sender)) keep[157] = static_cast<char>(Byte(keep, 157) | 0x20);
    s.Modified = true;
  }
  const bool local = IsLocal(sender);
  if (local && (Byte(keep, 156) & 0x20) != 0 && !s.Players[1].AIWarned) {
    if (!s.CustomAI.empty() && s.Settings.AutoRecord) SayToAll("Warning: A custom AI (" + s.CustomAI + ") is enabled");
    s.Players[1].AIWarned = true;
  }
  if (local) {
    keep[181] = 2;  // the recorder announces itself to the other players' recorders
    s.Modified = true;
  } else if (TPlayerEntry* p = s.Player(k)) {
    p->HasRecorder = Byte(sub, 181) != 0;
    p->ExtRecorder = Byte(sub, 181) > 1;
  }
}

void TDPlay::AllianceStep(const std::string& sub, dp::DPID sender) {
  TSessionState& s = *FState;
  const dp::DPID declaring = GetU32(sub, 1);
  const dp::DPID target = GetU32(sub, 5);
  // Only a player's own declaration, aimed at the local player, counts.
  if (target != LocalPlayerId() || declaring != sender) return;
  const int j = IndexOfPlayer(declaring);
  if (j < 1) return;
  s.Players[static_cast<std::size_t>(j)].Allied = Byte(sub, 9) != 0;
  if (TSharedBlock* shared = Block()) shared->SetPlayerWord(block::kAlliance, j, Byte(sub, 9));
  RebuildLosList();
}

void TDPlay::RebuildLosList() {
  TSessionState& s = *FState;
  FLibrary.LosCount = 0;
  if (!s.Game[1].LosShare || s.PlayerCount < 2) return;
  // The table's own alliance flags, not the block's copy: the block may be missing, and an
  // outside program may write it. The game's player number is the table index - 1 (what the
  // game's line-of-sight routines take cannot be checked without that build).
  for (int i = 2; i <= s.PlayerCount && FLibrary.LosCount < 10; ++i) {
    if (s.Game[static_cast<std::size_t>(i)].LosShare && s.Players[static_cast<std::size_t>(i)].Allied)
      FLibrary.LosPlayers[FLibrary.LosCount++] = static_cast<std::uint32_t>(i - 1);
  }
}

void TDPlay::LoadingStarted() {
  TSessionState& s = *FState;
  Log.Add("loading started");
  s.Phase = kLoading;
  if (TSharedBlock* shared = Block()) shared->SetWord(block::kPhase, block::kPhaseLoading);
  StartRecordingAtLoading();
  // The game hands out unit ids in blocks of the unit limit, in the order of the players' ids.
  if (s.MaxUnits == 0) return;
  std::vector<std::pair<dp::DPID, int>> order;
  for (int i = 1; i <= s.PlayerCount; ++i) order.emplace_back(s.Players[static_cast<std::size_t>(i)].Id, i);
  std::sort(order.begin(), order.end());
  for (std::size_t j = 0; j < order.size(); ++j) {
    const auto base = static_cast<std::uint32_t>(j * s.MaxUnits);
    s.Game[static_cast<std::size_t>(order[j].second)].UnitBase = base;
    Log.Add("setting " + std::to_string(order[j].second) + " to " + std::to_string(base));
  }
}

// ---- loading --------------------------------------------------------------------------------------

void TDPlay::LoadingStep(const std::string& sub) {
  TSessionState& s = *FState;
  const std::uint8_t type = Byte(sub, 0);
  if (!s.KnownBuild) {
    const std::optional<std::string> probe = FLibrary.Services().GameMemory.Read(kBuildProbeAddress, 3);
    s.KnownBuild = probe && *probe == kBuildProbeBytes;
  }
  if (type != kUnitState && type != kUnitCreated) return;
  // Play has begun.
  s.Phase = kPlaying;
  const std::uint32_t now = Now();
  s.LastRecordTick = now;
  s.GameStartTick = now;
  if (TSharedBlock* shared = Block()) {
    shared->SetWord(block::kPhase, block::kPhasePlaying);
    // Commander warping is on: every game starts paused.
    if (shared->Word(block::kHandshake) == 1)
      SendSub(std::string("\x19\x00\x01", 3), dp::DPID_ALLPLAYERS, true, true);
  }
}

// ---- play -------------------------------------------------------------------------------------------

void TDPlay::PlayStep(std::string& keep, dp::DPID sender, int k, dp::DPID& recipient) {
  TSessionState& s = *FState;
  if (keep.empty()) return;
  TPlayerGame* game = s.PlayerGame(k);
  if (k > s.PlayerCount) game = nullptr;
  switch (Byte(keep, 0)) {
    case kChat:
      if (keep.size() != kChatLength) break;
      s.HadChat = true;
      {
        const std::string line = keep;
        if (ChatLine(keep, sender)) Drop(keep);
        RelayChatLine(*this, line, sender, recipient);  // a line to one player, to the other recorders
      }
      if (s.FakeWatch && IsLocal(sender)) recipient = dp::DPID_ALLPLAYERS;
      break;
    case kUnitCreated: {
      if (keep.size() != kUnitCreatedLength) break;
      const std::uint16_t u = GetU16(keep, 3);
      TUnitSlot* unit = s.Unit(u);
      if (unit == nullptr) break;
      unit->State = 255;
      if (game == nullptr) break;
      if (!unit->Alive) {
        unit->Alive = true;
        ++game->UnitCount;
      }
      if (s.MaxUnits == 0) break;
      // A block of ids runs from base + 1 to base + the unit limit.
      const std::uint32_t base = (u - 1u) - ((u - 1u) % s.MaxUnits);
      game->UnitBase = base;
      if (u - base == 2) {
        Log.Add("getting start coordinates");
        game->StartX = static_cast<std::int16_t>(GetU16(keep, 7));
        game->StartY = static_cast<std::int16_t>(GetU16(keep, 11));
        game->StartZ = static_cast<std::int16_t>(GetU16(keep, 15));
      }
      break;
    }
    case kDamage:
      break;  // only the statistics plug-in hears of damage, below
    case kUnitDeath: {
      if (keep.size() != kUnitDeathLength) break;
      TUnitSlot* unit = s.Unit(GetU16(keep, 1));
      if (unit == nullptr) break;
      unit->State = 1000;
      if (game != nullptr && unit->Alive) {
        unit->Alive = false;
        --game->UnitCount;
      }
      break;
    }
    case kUnitFinished: {
      if (keep.size() != kUnitFinishedLength) break;
      if (TUnitSlot* unit = s.Unit(GetU16(keep, 1))) unit->State = 0;
      break;
    }
    case kResourceShare: {
      if (keep.size() != kShareLength) break;
      s.HadShare = true;
      const float amount = FloatAt(keep, 13);
      if (game != nullptr) {
        if (Byte(keep, 1) == 2) {
          game->MetalShared += amount;
          game->MetalSharedTotal += amount;
        } else {
          game->EnergyShared += amount;
          game->EnergySharedTotal += amount;
        }
      }
      // Shares go to every player, so that every recorder sees them.
      if (IsLocal(sender)) recipient = dp::DPID_ALLPLAYERS;
      break;
    }
    case kSpeed: {
      if (keep.size() != kSpeedLength) break;
      const std::uint8_t kind = Byte(keep, 1), speed = Byte(keep, 2);
      if (!s.SyncOff && kind == 1) {
        const auto highest = static_cast<std::uint8_t>(s.SpeedMax + 10);
        const auto lowest = static_cast<std::uint8_t>(s.SpeedMin + 10);
        std::uint8_t corrected = speed;
        if (speed > highest) corrected = highest;
        else if (speed < lowest) corrected = lowest;
        if (corrected != speed) {
          std::string fix("\x19\x42", 2);
          fix += static_cast<char>(corrected);
          Drop(keep);
          SendSub(fix, dp::DPID_ALLPLAYERS, true, true);
        }
      }
      if (kind == 0 && speed != 1)
        if (TSharedBlock* shared = Block()) shared->SetWord(block::kHandshake, 0);
      break;
    }
    case kRefusal:
      if (keep.size() != kRefusalLength || game == nullptr) break;
      if (game->TakePending) {
        if (!s.KillPackets.empty()) SendSub(s.KillPackets, dp::DPID_ALLPLAYERS, true, true);
        SayToAll("Sending killing packets");
      }
      game->TakePending = false;
      break;
    case kAlliance:
      if (keep.size() == kAllianceLength) AllianceStep(keep, sender);
      break;
    case kStatistics:
      if (keep.size() == kStatisticsLength && game != nullptr) StatisticsStep(keep, k);
      break;
    case kUnitState:
      if (keep.size() >= kUnitStateTickLength && game != nullptr) UnitStateStep(keep, k);
      break;
    case kExtensionMessage:
      // The other recorders' messages never reach the game, whole or not.
      ExtensionMessageReceived(*this, keep, k);
      Drop(keep);
      break;
    case kMapPositionMessage:
      if (MapPositionReceived(*this, keep, k)) Drop(keep);
      break;
    default:
      break;
  }
  // The statistics plug-in hears of units and resources (statistics already taken in above).
  if (s.Peers.StatsOn) StatsPluginSubPacket(*this, keep, k);
}

void TDPlay::PlayFilters(std::string& keep, dp::DPID sender, std::uint32_t& finishedUnit, bool& haveFinished) {
  TSessionState& s = *FState;
  const std::uint8_t type = Byte(keep, 0);
  const bool local = IsLocal(sender);
  if (s.FixFactoryExplosions && s.FixesOn) {
    if (type == kUnitDeath && keep.size() == kUnitDeathLength && local) {
      if (TUnitSlot* unit = s.Unit(GetU16(keep, 1))) {
        unit->Killed = true;
        unit->KillTick = Now();
      }
    } else if (type == kDamage && keep.size() == kDamageLength && !local) {
      const TUnitSlot* unit = s.Unit(GetU16(keep, 1));
      if (unit != nullptr && unit->Killed && Now() - unit->KillTick < 3000) {
        Drop(keep);
        Log.Add("removing damage packet");
      }
    }
  }
  if (s.FixMissingDT && s.FixesOn) {
    if (type == kUnitFinished && keep.size() == kUnitFinishedLength) {
      finishedUnit = GetU16(keep, 1);
      haveFinished = true;
    } else if (type == kUnitDeath && keep.size() == kUnitDeathLength && haveFinished &&
               GetU16(keep, 1) == finishedUnit) {
      s.Guaranteed = true;
    }
  }
  if (s.FakeWatch && local) {
    // From 1 s before to 5 s after the start the game is left alone.
    const std::uint32_t sinceWindow = Now() - (s.GameStartTick - 1000u);
    if (sinceWindow > 6000u) {
      s.Modified = true;
      if (type == kUnitState && keep.size() >= kUnitStateTickLength) {
        std::string shortState("\x2C\x0B\x00", 3);
        shortState.append(keep, 3, 4);
        shortState.append("\xFF\xFF\x01\x00", 4);
        keep = std::move(shortState);
      } else if (type != kChat && type != kUnitState) {
        keep = kDropped;
      }
    }
  }
}

void TDPlay::StatisticsStep(const std::string& sub, int k) {
  TSessionState& s = *FState;
  TPlayerGame& g = s.Game[static_cast<std::size_t>(k)];
  std::int32_t ticks = static_cast<std::int32_t>(g.LastTick - g.LastStatTick);
  if (ticks < 180) ticks = 120;
  const float span = static_cast<float>(ticks);
  const float metal = FloatAt(sub, 46);
  if (metal - g.MetalTotal > 0) {
    g.MetalSharedPrev = g.MetalShared;
    g.MetalShared = 0;
    g.MetalRate = (metal - g.MetalTotal) / span * 30;
    g.MetalTotal = metal;
  }
  const float energy = FloatAt(sub, 34);
  if (energy - g.EnergyTotal > 0) {
    g.EnergySharedPrev = g.EnergyShared;
    g.EnergyShared = 0;
    g.EnergyRate = (energy - g.EnergyTotal) / span * 30;
    g.EnergyTotal = energy;
  }
  g.LastStatTick = g.LastTick;
  if (TSharedBlock* shared = Block()) {
    shared->SetPlayerFloat(block::kMetalRate, k, g.MetalRate - g.MetalSharedPrev / span * 30);
    shared->SetPlayerFloat(block::kEnergyRate, k, g.EnergyRate - g.EnergySharedPrev / span * 30);
    shared->SetPlayerFloat(block::kMetalNet, k, g.MetalTotal - g.MetalSharedTotal);
    shared->SetPlayerFloat(block::kEnergyNet, k, g.EnergyTotal - g.EnergySharedTotal);
    for (std::size_t i = 0; i < 4; ++i) shared->SetPlayerWord(block::kStats[i], k, GetU32(sub, 18 + 4 * i));
  }
}

void TDPlay::UnitStateStep(const std::string& sub, int k) {
  TSessionState& s = *FState;
  TPlayerGame& g = s.Game[static_cast<std::size_t>(k)];
  const std::uint32_t tick = GetU32(sub, 3);
  g.LastTick = tick;
  if (g.UnitBase == kUnknownUnitBase) {
    static const std::string kSkipped = "skipped a health packet";  // made once, not per packet
    Log.Add(kSkipped);
  } else if (s.MaxUnits != 0) {
    // The game reports one unit of each player per tick, in turn.
    TUnitSlot* unit = s.Unit(g.UnitBase + tick % s.MaxUnits + 1);
    if (unit != nullptr) {
      if (GetU16(sub, 1) == 11) {
        unit->State = 1000;
        if (unit->Alive) {
          unit->Alive = false;
          --g.UnitCount;
        }
      }
      if (sub.size() >= kUnitStateValueLength && GetU16(sub, 7) == 0xFFFF) {
        if (!unit->Alive) {
          unit->Alive = true;
          ++g.UnitCount;
        }
        unit->Value = (GetU32(sub, 10) >> 2) & 0xFFFF;
        unit->State = static_cast<std::uint16_t>((GetU16(sub, 12) >> 2) & 0xFF);
      }
    }
  }
  if (g.UnitCount > 0)
    if (TSharedBlock* shared = Block())
      shared->SetPlayerWord(block::kLastHeard, k, s.Players[static_cast<std::size_t>(k)].LastHeard);
}

}  // namespace kvx::recorder
