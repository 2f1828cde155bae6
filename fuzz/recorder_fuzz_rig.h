// What the recorder's fuzz targets share: one game behind the recorder and one other machine on
// the loopback network, in one session, each with a player the recorder has learnt.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "loopback/loopback_network.h"
#include "platform/fake_clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_game_memory.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/tdplay.h"

namespace kvx::fuzzing {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

struct TRecorderFuzzRig {
  std::shared_ptr<loopback::TLoopbackNetwork> Network = loopback::TLoopbackNetwork::Create();
  TFakeSettings Settings;
  TFakeClock Clock{5000};
  TFakeDateTime DateTime;
  TFakeSharedMemory SharedMemory;
  TFakeModules Modules;
  TFakeGameMemory GameMemory;
  std::string Dir;  // the demo directory
  std::unique_ptr<recorder::TRecorderLibrary> Library;
  dp::IDirectPlay3A* Game = nullptr;
  dp::IDirectPlay3A* Other = nullptr;
  dp::DPID Local = 0, Remote = 0;

  // Makes the recorder (with the settings given so far), joins the session the other machine
  // hosts and names both players to the recorder.
  void Start(const char* remoteName) {
    std::filesystem::create_directories(Dir);
    Settings.SetOption("defdir", Dir + "/");
    Library = std::make_unique<recorder::TRecorderLibrary>(
        recorder::TRecorderServices{Settings, Clock, DateTime, SharedMemory, Modules, GameMemory, Dir, {}},
        Network->EntryPoints());
    dp::GUID sp = dp::DPSPGUID_TCPIP;
    dp::IDirectPlay* one = nullptr;
    Check(Library->DirectPlayCreate(&sp, &one, nullptr) == dp::DP_OK);
    Game = AsVersion3(one);
    Network->CreateDirectPlay(&sp, &one, nullptr);
    Other = AsVersion3(one);
    dp::DPSESSIONDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.guidApplication = dp::kGameApplicationGuid;
    desc.dwMaxPlayers = 16;
    Other->Open(&desc, dp::DPOPEN_CREATE);
    Game->Open(&desc, dp::DPOPEN_JOIN);
    Local = NewPlayer(*Game, "Local");
    Remote = NewPlayer(*Other, remoteName);
    Learn(Local);
    Learn(Remote);
  }
  recorder::TDPlay& Proxy() { return *Library->MainProxy(); }

 private:
  static dp::IDirectPlay3A* AsVersion3(dp::IDirectPlay* one) {
    void* three = nullptr;
    one->QueryInterface(dp::IID_IDirectPlay3A, &three);
    one->Release();
    return static_cast<dp::IDirectPlay3A*>(three);
  }
  static dp::DPID NewPlayer(dp::IDirectPlay3A& m, const char* name) {
    dp::DPNAME n{sizeof(dp::DPNAME), 0, const_cast<char*>(name), const_cast<char*>(name)};
    dp::DPID id = 0;
    m.CreatePlayer(&id, &n, nullptr, nullptr, 0, 0);
    return id;
  }
  void Learn(dp::DPID id) {
    dp::DWORD size = 0;
    Game->GetPlayerName(id, nullptr, &size);
    std::string buffer(size, '\0');
    Game->GetPlayerName(id, buffer.data(), &size);
  }
};

}  // namespace kvx::fuzzing
