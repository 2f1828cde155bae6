// The statistics plug-in: loaded by full path beside the game, called during play with the
// units and resources the recorder reads from the traffic.
#include "recorder/peers/stats_plugin.h"

#include "recorder/peers/peer_messages.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/tdplay.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

constexpr std::uint8_t kUnitCreated = 0x09, kDamage = 0x0B, kUnitDeath = 0x0C, kUnitFinished = 0x12,
                       kStatistics = 0x28;
constexpr std::size_t kUnitCreatedLength = 23, kDamageLength = 9, kUnitDeathLength = 11, kUnitFinishedLength = 5,
                      kStatisticsLength = 58;

template <class TProc>
TProc Lookup(TModuleLoader& loader, TModuleHandle module, const char* name) {
  return reinterpret_cast<TProc>(loader.FindByName(module, name));
}

}  // namespace

bool TStatsPlugin::Load(TModuleLoader& loader, const std::string& directory) {
  // Only the file beside the game: a plain name would also be looked for in the current
  // directory and along PATH, where anybody may have put a library of that name.
  if (directory.empty()) return Loaded();
  std::string path = directory;
  if (path.back() != '\\' && path.back() != '/') path += '\\';
  path += kStatsPluginFile;
  const TModuleHandle module = loader.Load(path);
  if (module == 0) return Loaded();
  // Never freed: the platform counts the loads, and a later load looks the entry points up again.
  FModule = module;
  FNewUnit = Lookup<TNewUnitProc>(loader, module, "NewUnit");
  FUnitFinished = Lookup<TUnitFinishedProc>(loader, module, "UnitFinished");
  FDamage = Lookup<TDamageProc>(loader, module, "Damage");
  FKill = Lookup<TKillProc>(loader, module, "Kill");
  FIncome = Lookup<TIncomeProc>(loader, module, "Income");
  return true;
}

void TStatsPlugin::NewUnit(std::uint32_t unit, std::uint32_t unitType, std::uint32_t tick) const {
  if (FNewUnit != nullptr) FNewUnit(unit, unitType, tick);
}

void TStatsPlugin::UnitFinished(std::uint32_t unit, std::uint32_t tick) const {
  if (FUnitFinished != nullptr) FUnitFinished(unit, tick);
}

void TStatsPlugin::Damage(std::uint32_t unit, std::uint32_t value3, std::uint32_t value5, std::uint32_t tick) const {
  if (FDamage != nullptr) FDamage(unit, value3, value5, tick);
}

void TStatsPlugin::Kill(std::uint32_t unit, std::uint32_t value7, std::uint32_t tick) const {
  if (FKill != nullptr) FKill(unit, value7, tick);
}

void TStatsPlugin::Income(std::uint32_t player, const std::uint32_t stats[4], float metalRate, float energyRate,
                          std::uint32_t tick) const {
  if (FIncome != nullptr) FIncome(player, stats[0], stats[1], stats[2], stats[3], metalRate, energyRate, tick);
}

void LoadStatsPlugin(TDPlay& proxy) {
  TRecorderServices& services = proxy.Library().Services();
  proxy.StatsPlugin().Load(services.Modules, services.GameDirectory);
  proxy.State().Peers.StatsOn = true;
  proxy.SayToAll("Ok, recording statistics");
}

void StatsPluginSubPacket(TDPlay& proxy, const std::string& sub, int k) {
  TSessionState& s = proxy.State();
  if (!s.Peers.StatsOn || s.Phase != kPlaying || sub.empty()) return;
  if (k < 1 || k > s.PlayerCount) return;
  const TStatsPlugin& plugin = proxy.StatsPlugin();
  // The unit events carry the local player's latest game tick.
  const std::uint32_t localTick = s.Game[1].LastTick;
  switch (GetU8(sub, 0)) {
    case kUnitCreated:
      if (sub.size() == kUnitCreatedLength) plugin.NewUnit(GetU16(sub, 3), GetU16(sub, 1), localTick);
      break;
    case kUnitFinished:
      if (sub.size() == kUnitFinishedLength) plugin.UnitFinished(GetU16(sub, 1), localTick);
      break;
    case kDamage:
      if (sub.size() == kDamageLength) plugin.Damage(GetU16(sub, 1), GetU16(sub, 3), GetU16(sub, 5), localTick);
      break;
    case kUnitDeath:
      if (sub.size() == kUnitDeathLength) plugin.Kill(GetU16(sub, 1), GetU16(sub, 7), localTick);
      break;
    case kStatistics:
      if (sub.size() == kStatisticsLength) {
        const TPlayerGame& g = s.Game[static_cast<std::size_t>(k)];
        const std::uint32_t stats[4] = {GetU32(sub, 18), GetU32(sub, 22), GetU32(sub, 26), GetU32(sub, 30)};
        plugin.Income(static_cast<std::uint32_t>(k), stats, g.MetalRate, g.EnergyRate, g.LastTick);
      }
      break;
    default:
      break;
  }
}

bool TAHookRunning(TSharedMemoryProvider& memory) { return memory.NameInUse(kHookMappingName, kHookMappingSize); }

}  // namespace kvx::recorder
