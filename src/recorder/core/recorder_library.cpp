// The library globals and the creation entry points.
#include "recorder/core/recorder_library.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <vector>

#include "calllog/call_log.h"
#include "recorder/core/call_log_environment.h"
#include "recorder/core/demo_file_writer.h"
#include "recorder/core/recorder_settings.h"

#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "recorder/core/tlobby.h"
#include "wire/logging.h"

namespace kvx::recorder {

namespace {
TRecorderServices ThroughEnvironment(const TRecorderServices& given, TEnvironmentLog& environment) {
  TRecorderServices services{given.Settings, environment,         given.DateTime,   given.SharedMemory,
                             given.Modules,  environment,         given.GameDirectory, given.RaiseToGame};
  services.Files = &environment;
  return services;
}
}  // namespace

TRecorderLibrary::TRecorderLibrary(TRecorderServices services, dp::TDirectPlayEntryPoints real)
    : FEnvironment(std::make_unique<TEnvironmentLog>(services.Files != nullptr ? *services.Files : PlatformFiles(),
                                                     services.GameMemory, services.Clock)),
      FServices(ThroughEnvironment(services, *FEnvironment)),
      FReal(std::move(real)) {
  // No check of the library's own file against tampering is made: what it would check and how
  // was never fixed, and a guessed check would only refuse honest copies.
  FRandomState = FServices.Clock.TickCount() | 1u;
}

TRecorderLibrary::~TRecorderLibrary() {
  // Proxies still alive keep working on their own; they no longer reach this library's lists.
  for (TDPlay* proxy : FProxies) proxy->FinishRecording();
  FRetiredWriters.clear();  // waits for the last writes
}

void TRecorderLibrary::BeforeWriterThread() {
  if (FPinned) return;
  FPinned = true;
  static const char marker = 0;
  FServices.Modules.PinModuleContaining(reinterpret_cast<std::uintptr_t>(&marker));
}

void TRecorderLibrary::RetireWriter(std::unique_ptr<TDemoFileWriter> writer, bool processEnding) {
  // At process exit a writer's lock may be held by a thread that is gone: nothing waits then.
  if (!processEnding)
    std::erase_if(FRetiredWriters, [](const std::unique_ptr<TDemoFileWriter>& w) { return w->Done(); });
  if (writer) FRetiredWriters.push_back(std::move(writer));
}

std::uint32_t TRecorderLibrary::Random(std::uint32_t bound) {
  // xorshift32: the numbers only need to differ from game to game.
  std::uint32_t x = FRandomState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  FRandomState = x;
  return bound == 0 ? 0 : x % bound;
}

TDPlay* TRecorderLibrary::CreateProxy(dp::IDirectPlay* real, dp::HRESULT& result) {
  auto* proxy = new TDPlay(*this, real);
  if (!proxy->Valid()) {
    // No proxy: the real object's answer goes back to the game.
    result = proxy->CreateResult();
    proxy->Release();
    return nullptr;
  }
  FProxies.insert(proxy);
  OpenSharedBlock();
  result = dp::DP_OK;
  return proxy;
}

void TRecorderLibrary::ProxyDestroyed(TDPlay* proxy) {
  FProxies.erase(proxy);
  if (FMainProxy == proxy) FMainProxy = nullptr;
}

TSharedBlock* TRecorderLibrary::MapSharedBlock() {
  if (!FSharedBlock) {
    std::unique_ptr<TSharedMemory> memory = FServices.SharedMemory.CreateOrOpen(block::kName, block::kSize);
    if (!memory) {
      Log.Add("the shared block cannot be mapped");
      return nullptr;
    }
    FSharedBlock = std::make_unique<TSharedBlock>(std::move(memory));
    if (FBlockObserver != nullptr) FSharedBlock->SetObserver(FBlockObserver);
  }
  return FSharedBlock.get();
}

TSharedBlock* TRecorderLibrary::OpenSharedBlock() {
  TSharedBlock* shared = MapSharedBlock();
  if (shared != nullptr) shared->WriteCreationValues();
  return shared;
}

void TRecorderLibrary::WatchSharedBlock(TBlockObserver* observer) {
  FBlockObserver = observer;
  if (FSharedBlock) FSharedBlock->SetObserver(observer);
}

namespace {

bool CallLogFileExists(const std::string& name) {
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

std::string TwoDigits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

}  // namespace

std::shared_ptr<TCallLog> TRecorderLibrary::OpenCallLog(const std::string& createdBy) {
  try {
    const TRecorderSettings settings = ReadRecorderSettings(FServices.Settings);
    if (!settings.CallLog) return nullptr;
    const std::string directory =
        settings.DemoDir.empty() ? DirectoryWithSeparator(FServices.GameDirectory) : settings.DemoDir;
    const TLocalTime t = FServices.DateTime.Now();
    const std::string stem = directory + "calllog " + std::to_string(t.Year) + "-" + TwoDigits(t.Month) + "-" +
                             TwoDigits(t.Day) + " " + TwoDigits(t.Hour) + TwoDigits(t.Minute) + TwoDigits(t.Second);
    // An existing log is never replaced: " - nr k" as for demos. The file is opened for
    // appending, so even one made in between is never cut.
    std::string name = stem + ".jsonl";
    for (int k = 2; CallLogFileExists(name) && k < 1000; ++k) name = stem + " - nr " + std::to_string(k) + ".jsonl";
    auto file = std::make_unique<std::ofstream>();
    if (!CallLogFileExists(name)) file->open(name, std::ios::binary | std::ios::app);
    if (!file->is_open() || !*file) {
      if (!FCallLogFailureSaid) Log.Add("call log: cannot create " + name);
      FCallLogFailureSaid = true;
      return nullptr;
    }
    auto log = std::make_shared<TCallLog>(std::move(file), FEnvironment->Underlying(), FServices.DateTime);
    const nlohmann::json notes{{"settings",
                                {{"fixall", settings.FixAll ? "1" : "0"},
                                 {"sharepos", settings.ShareMapPos ? "1" : "0"},
                                 {"createtxt", settings.CreateTxt ? "1" : "0"},
                                 {"autorec", settings.AutoRecord ? "1" : "0"},
                                 {"usecomp", settings.UseCompression ? "1" : "0"},
                                 {"playernames", settings.PlayerNamesInFile ? "1" : "0"},
                                 {"serverdir", TextJson(settings.ServerDir)},
                                 {"defdir", TextJson(settings.DemoDir)}}},
                               {"created", createdBy},
                               {"writer", "dplayx"}};
    // The block as the recorder first sees it; from here on the outside program's changes
    // are noted at the reads that find them.
    // (A block the library has not mapped yet is looked at through a handle of its own, so
    // logging does not change when the recorder first meets the block.)
    nlohmann::json environment = nlohmann::json::object();
    std::optional<std::string> first;
    if (FSharedBlock) {
      first = FSharedBlock->Memory().ReadBytes(0, block::kSize);
    } else if (const std::unique_ptr<TSharedMemory> look = FServices.SharedMemory.CreateOrOpen(block::kName, block::kSize)) {
      first = look->ReadBytes(0, block::kSize);
    }
    environment["block"] = first ? nlohmann::json{{"bytes", ToHex(*first)}} : nlohmann::json(nullptr);
    if (FBlockObserver == nullptr) WatchSharedBlock(FEnvironment.get());
    log->WriteHeader(notes, environment);
    FEnvironment->Add(log, FSharedBlock ? FSharedBlock->Reads() : 0);
    return log;
  } catch (...) {
    // Logging never stands in the game's way.
    if (!FCallLogFailureSaid) Log.Add("call log: cannot be started");
    FCallLogFailureSaid = true;
    return nullptr;
  }
}

dp::IDirectPlay* TRecorderLibrary::Logged(dp::IDirectPlay* object, const std::shared_ptr<TCallLog>& log,
                                          const char* layer) {
  if (!log || object == nullptr) return object;
  return (new TCallLogDirectPlay(object, log, layer))->AsDirectPlay();
}

dp::HRESULT TRecorderLibrary::DirectPlayCreate(dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
  if (!FReal.DirectPlayCreate) return dp::DPERR_GENERIC;
  dp::IDirectPlay* real = nullptr;
  const dp::HRESULT result = FReal.DirectPlayCreate(sp, &real, outer);
  if (result != dp::DP_OK || real == nullptr) {
    if (out != nullptr) *out = nullptr;
    return result != dp::DP_OK ? result : dp::DPERR_GENERIC;
  }
  if (out == nullptr) {
    real->Release();
    return dp::DPERR_INVALIDPARAMS;
  }
  try {
    // With the call log on, the recorder's calls on the platform ("net") and the game's calls
    // on the proxy ("game") go to one file, as the call-log player reads them.
    const std::shared_ptr<TCallLog> log = OpenCallLog("DirectPlayCreate");
    const nlohmann::json created{{"call", "DirectPlayCreate"}, {"args", {{"sp", sp != nullptr ? GuidText(*sp) : ""}}},
                                 {"result", result}};
    if (log) log->Write("net", created);
    dp::HRESULT made = dp::DP_OK;
    TDPlay* proxy = CreateProxy(Logged(real, log, "net"), made);
    if (proxy == nullptr) {
      *out = nullptr;
      return made;
    }
    FMainProxy = proxy;
    FCreateMode = "DirectPlayCreate";
    if (log) log->Write("game", created);
    *out = Logged(proxy->Version1(), log, "game");
    return dp::DP_OK;
  } catch (const std::exception& e) {
    Log.Add(std::string("error while creating the proxy: ") + e.what());
  } catch (...) {
    Log.Add("error while creating the proxy");
  }
  *out = nullptr;
  return dp::DPERR_GENERIC;
}

dp::HRESULT TRecorderLibrary::DirectPlayLobbyCreateA(dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer,
                                                     void* data, dp::DWORD size) {
  if (!FReal.DirectPlayLobbyCreateA) return dp::DPERR_GENERIC;
  dp::IDirectPlayLobbyA* real = nullptr;
  const dp::HRESULT result = FReal.DirectPlayLobbyCreateA(sp, &real, outer, data, size);
  if (result != dp::DP_OK || real == nullptr) {
    if (out != nullptr) *out = nullptr;
    return result != dp::DP_OK ? result : dp::DPERR_GENERIC;
  }
  if (out == nullptr) {
    real->Release();
    return dp::DPERR_INVALIDPARAMS;
  }
  try {
    Log.Add("DLL.DirectPlayLobbyCreateA");
    auto* lobby = new TLobby(*this, real);
    if (!lobby->Valid()) {
      const dp::HRESULT why = lobby->CreateResult();
      lobby->Release();
      *out = nullptr;
      return why;
    }
    *out = lobby;
    return dp::DP_OK;
  } catch (...) {
    Log.Add("error while creating the lobby proxy");
  }
  *out = nullptr;
  return dp::DPERR_GENERIC;
}

dp::TDirectPlayEntryPoints TRecorderLibrary::EntryPoints() {
  dp::TDirectPlayEntryPoints points;
  points.DirectPlayCreate = [this](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
    return DirectPlayCreate(sp, out, outer);
  };
  points.DirectPlayLobbyCreateA = [this](dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer, void* data,
                                         dp::DWORD size) { return DirectPlayLobbyCreateA(sp, out, outer, data, size); };
  return points;
}

void TRecorderLibrary::Unload(bool processEnding) {
  try {
    Log.Add("flushing");
    const std::vector<TDPlay*> proxies(FProxies.begin(), FProxies.end());
    for (TDPlay* proxy : proxies) {
      try {
        if (processEnding) proxy->WriteRecordingAtExit();
        else proxy->FinishRecording();
      } catch (...) {
        Log.Add("error while flushing a recording");
      }
    }
    if (processEnding) {
      for (const auto& writer : FRetiredWriters) writer->WriteRestNow();
      return;  // the process is going: files only
    }
    if (FUnloaded) return;
    FUnloaded = true;
    if (FMainProxy != nullptr) FMainProxy->CloseDemo();
  } catch (...) {
    Log.Add("error in the unload chain");
  }
}

}  // namespace kvx::recorder
