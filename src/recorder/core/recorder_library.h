// The recorder library's globals and its two creation entry points: the real DirectPlay binding,
// the main proxy, how the session's proxy was made, the shared block and the unload chain.
// The Win32 frame (dllmain_win32.cpp) and the tests create one and call it as the game would.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/datetime.h"
#include "platform/dplay.h"
#include "platform/files.h"
#include "platform/game_memory.h"
#include "platform/modules.h"
#include "platform/settings.h"
#include "platform/shared_memory.h"

namespace kvx::recorder {

class TBlockObserver;
class TCallLog;
class TDemoFileWriter;
class TDPlay;
class TEnvironmentLog;
class TSharedBlock;

// What the recorder reaches the platform through.
struct TRecorderServices {
  TSettingsProvider& Settings;
  TClock& Clock;
  TDateTimeSource& DateTime;
  TSharedMemoryProvider& SharedMemory;
  TModuleLoader& Modules;
  TGameMemory& GameMemory;
  // Where demos go when no demo directory is set (the game's directory); empty: the current one.
  std::string GameDirectory;
  // Raises an error the game's own handler sees (".crash"); empty: nothing is raised.
  std::function<void()> RaiseToGame;
  // Where demos and summaries are written and taken names asked; null: the platform's own files.
  TFileSystem* Files = nullptr;
};

class TRecorderLibrary {
 public:
  // `real` reaches the platform's DirectPlay library (or a loopback network in tests).
  TRecorderLibrary(TRecorderServices services, dp::TDirectPlayEntryPoints real);
  ~TRecorderLibrary();
  TRecorderLibrary(const TRecorderLibrary&) = delete;
  TRecorderLibrary& operator=(const TRecorderLibrary&) = delete;

  // The game's entry points: a proxy in front of the real object.
  dp::HRESULT DirectPlayCreate(dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer);
  dp::HRESULT DirectPlayLobbyCreateA(dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer, void* data,
                                     dp::DWORD size);
  // The two above as a binding, for code that creates DirectPlay objects the game's way.
  dp::TDirectPlayEntryPoints EntryPoints();

  // The unload chain: every open recording is flushed and closed (with its summary). When the
  // process is ending (its other threads, the writers' too, are gone) what is still queued is
  // written on this thread, and nothing else is touched: no shared block, no interface, no library.
  void Unload(bool processEnding);

  // ---- the library globals, for the proxies and for tests ----
  // The services as the recorder reaches them: game memory and the file system through the
  // call logs' environment lines.
  TRecorderServices& Services() { return FServices; }
  TFileSystem& Files() { return *FServices.Files; }
  const dp::TDirectPlayEntryPoints& Real() const { return FReal; }
  // The proxy made by DirectPlayCreate, while it lives; null otherwise.
  TDPlay* MainProxy() const { return FMainProxy; }
  // "DirectPlayCreate" or "TLobby.Connect"; empty until one of them made a proxy.
  const std::string& CreateMode() const { return FCreateMode; }
  // The shared block, mapped once per library at the first proxy's creation; null before, or when
  // the block cannot be created.
  TSharedBlock* SharedBlock() const { return FSharedBlock.get(); }

  // Players sharing line of sight with the local player (table positions minus one).
  std::uint32_t LosPlayers[10] = {};
  std::uint32_t LosCount = 0;

  // ---- used by the proxies ----
  // Makes a proxy on a real interface (version 1 asked of the real object); null and the real
  // result in `result` when the real object does not give IDirectPlay3A.
  TDPlay* CreateProxy(dp::IDirectPlay* real, dp::HRESULT& result);
  void SetCreateMode(const std::string& mode) { FCreateMode = mode; }
  void SetMainProxy(TDPlay* proxy) { FMainProxy = proxy; }
  void ProxyDestroyed(TDPlay* proxy);
  // Maps the block on first use and writes the creation values; null when it cannot be mapped.
  TSharedBlock* OpenSharedBlock();
  // Every read of the block, from its mapping on (or from now, when it is mapped), goes past
  // `observer` (the call-log player puts an outside program's changes back this way).
  void WatchSharedBlock(TBlockObserver* observer);
  // With the "calllog" setting on, a new call log for one game object: a file in the demo
  // directory that never replaces an existing one, whose first line names the settings. Null
  // when the setting is off or the file cannot be made (said once in the diagnostic log).
  std::shared_ptr<TCallLog> OpenCallLog(const std::string& createdBy);
  // `object` (its one reference taken over) behind a logging object of `layer`; unchanged
  // without a log.
  static dp::IDirectPlay* Logged(dp::IDirectPlay* object, const std::shared_ptr<TCallLog>& log, const char* layer);
  // Before a writer thread starts: the library's code stays loaded from now on, since the thread
  // runs it (the game never unloads the library while it plays).
  void BeforeWriterThread();
  // A finished demo whose thread still writes (a slow disk): kept until it is done, and written
  // out on this thread if the process ends first. Writers already done are let go here.
  void RetireWriter(std::unique_ptr<TDemoFileWriter> writer, bool processEnding = false);
  // A pseudo-random number below `bound`, from a generator seeded by the clock at load.
  std::uint32_t Random(std::uint32_t bound);

 private:
  TSharedBlock* MapSharedBlock();

  std::unique_ptr<TEnvironmentLog> FEnvironment;  // before the services, which reach it
  TRecorderServices FServices;
  dp::TDirectPlayEntryPoints FReal;
  TBlockObserver* FBlockObserver = nullptr;
  TDPlay* FMainProxy = nullptr;
  std::string FCreateMode;
  std::unique_ptr<TSharedBlock> FSharedBlock;
  std::set<TDPlay*> FProxies;  // every live proxy, for the unload chain
  bool FUnloaded = false;
  std::uint32_t FRandomState = 1;
  bool FCallLogFailureSaid = false;
  bool FPinned = false;
  std::vector<std::unique_ptr<TDemoFileWriter>> FRetiredWriters;
};

}  // namespace kvx::recorder
