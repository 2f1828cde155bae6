// The optional statistics plug-in "netstat.dll", loaded from the recorder's own directory by full
// path and told of units and resources during play, and the test for the game-hook tool's mapping.
#pragma once
#include <cstdint>
#include <string>

#include "platform/modules.h"
#include "platform/shared_memory.h"

// The plug-in's entry points use the platform's standard calling convention for library
// functions (callee pops its 32-bit arguments) in the 32-bit build.
#if defined(_WIN32) && !defined(_WIN64) && (defined(__GNUC__) || defined(_MSC_VER))
#define KVX_STDCALL __stdcall
#else
#define KVX_STDCALL
#endif

namespace kvx::recorder {

class TDPlay;

inline constexpr char kStatsPluginFile[] = "netstat.dll";

// The five entry points as the plug-in exports them.
using TNewUnitProc = void(KVX_STDCALL*)(std::uint32_t unit, std::uint32_t unitType, std::uint32_t tick);
using TUnitFinishedProc = void(KVX_STDCALL*)(std::uint32_t unit, std::uint32_t tick);
using TDamageProc = void(KVX_STDCALL*)(std::uint32_t unit, std::uint32_t value3, std::uint32_t value5,
                                      std::uint32_t tick);
using TKillProc = void(KVX_STDCALL*)(std::uint32_t unit, std::uint32_t value7, std::uint32_t tick);
using TIncomeProc = void(KVX_STDCALL*)(std::uint32_t player, std::uint32_t stat18, std::uint32_t stat22,
                                      std::uint32_t stat26, std::uint32_t stat30, float metalRate,
                                      float energyRate, std::uint32_t tick);

// The loaded plug-in: kept across sessions, never unloaded (the game may be inside one of its
// calls when a session ends). An entry point it lacks is simply never called.
class TStatsPlugin {
 public:
  // Loads <directory>\netstat.dll by full path (never through a search: the current directory
  // and PATH must not supply code) and looks the five entry points up again. An empty
  // directory loads nothing. True when the library was loaded.
  bool Load(TModuleLoader& loader, const std::string& directory);
  bool Loaded() const { return FModule != 0; }

  void NewUnit(std::uint32_t unit, std::uint32_t unitType, std::uint32_t tick) const;
  void UnitFinished(std::uint32_t unit, std::uint32_t tick) const;
  void Damage(std::uint32_t unit, std::uint32_t value3, std::uint32_t value5, std::uint32_t tick) const;
  void Kill(std::uint32_t unit, std::uint32_t value7, std::uint32_t tick) const;
  void Income(std::uint32_t player, const std::uint32_t stats[4], float metalRate, float energyRate,
              std::uint32_t tick) const;

 private:
  TModuleHandle FModule = 0;
  TNewUnitProc FNewUnit = nullptr;
  TUnitFinishedProc FUnitFinished = nullptr;
  TDamageProc FDamage = nullptr;
  TKillProc FKill = nullptr;
  TIncomeProc FIncome = nullptr;
};

// ".staton": loads the plug-in beside the recorder, switches the calls on for this session and
// tells everyone "Ok, recording statistics" (also when the plug-in is missing).
void LoadStatsPlugin(TDPlay& proxy);

// The plug-in calls for one sub-packet of play from table position k (1..PlayerCount); called
// by the play step while the calls are on. A sender missing from the table calls nothing.
void StatsPluginSubPacket(TDPlay& proxy, const std::string& sub, int k);

// True when another program (the game-hook tool) holds a mapping named "GlobalMap". Leaves no
// mapping behind; any failure counts as not running.
inline constexpr char kHookMappingName[] = "GlobalMap";
inline constexpr std::size_t kHookMappingSize = 6084;
bool TAHookRunning(TSharedMemoryProvider& memory);

}  // namespace kvx::recorder
