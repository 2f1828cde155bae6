// Feeds arbitrary 65-byte chat lines to the chat commands in every phase, from the local
// player, another player and a sender missing from the table. Nothing may crash or read outside
// the line; another player's words never make the recorder look at a file, and the files the
// local player's commands look at are plain names in the recorder's directory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include "recorder/chat/chat_commands.h"
#include "recorder/chat/quick_base.h"
#include "recorder_fuzz_rig.h"

namespace {

using namespace kvx;
using namespace kvx::recorder;

using fuzzing::Check;

struct TFuzzChat : fuzzing::TRecorderFuzzRig {
  std::string ServerDir;
  int Reads = 0;
  bool BadRead = false;

  TFuzzChat() {
    const std::string base = (std::filesystem::temp_directory_path() / ("kvx-fuzz-chat-" + std::to_string(::getpid()))).string();
    Dir = base + "/demos";
    ServerDir = base + "/server";
    std::filesystem::create_directories(ServerDir);
    std::ofstream(ServerDir + "/maps.txt") << "+\n5 alpha\n15 beta\n";
    std::ofstream(ServerDir + "/base.txt") << "2\n1 10 0 0 1;\n2 11 -5 5 1;\n3 12 0 0 1;\n4 13 0 0 1;\n";
    Settings.SetOption("serverdir", ServerDir);
    Start("Re>mote");
    SetFileReadObserver([this](const std::string& path) {
      ++Reads;
      const std::string name = path.substr(std::min(path.size(), ServerDir.size() + 1));
      if (path.compare(0, ServerDir.size(), ServerDir) != 0 || name.find_first_of("\\/:") != std::string::npos)
        BadRead = true;
    });
  }
  std::size_t DemoFiles() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Dir)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  // The pings ".pltest" sends wait on the other machine; they are not needed.
  void DrainOther() {
    std::string buffer(4096, '\0');
    for (int n = 0; n < 1000; ++n) {
      dp::DPID from = 0, to = 0;
      dp::DWORD size = static_cast<dp::DWORD>(buffer.size());
      if (Other->Receive(&from, &to, 0, buffer.data(), &size) != dp::DP_OK) break;
    }
  }
};

TFuzzChat& Chat() {
  static TFuzzChat* chat = new TFuzzChat;
  return *chat;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  TFuzzChat& f = Chat();
  TSessionState& s = f.Proxy().State();
  const std::uint8_t phase = data[0] % 3, who = data[1] % 3, switches = data[2];
  s.Phase = phase;
  s.IsHost = (switches & 1) != 0;
  s.FixesOn = (switches & 2) != 0;
  s.KnownBuild = (switches & 4) != 0;
  s.LiveGame = (switches & 8) != 0;
  s.MaxUnits = (switches & 16) != 0 ? 250 : 0;
  s.Game[1].UnitBase = (switches & 32) != 0 ? kUnknownUnitBase : 0;
  s.Game[2].UnitBase = (switches & 32) != 0 ? 4990 : 250;
  s.Game[2].StartX = (switches & 64) != 0 ? 60 : 0;
  s.PassThrough = false;
  const dp::DPID sender = who == 0 ? f.Local : who == 1 ? f.Remote : 0x5A5A5A5A;

  // The chat sub-packet: type byte 05 and 64 bytes (fewer given: zero padding; more: cut).
  std::string line = "\x05" + std::string(reinterpret_cast<const char*>(data + 3), std::min<std::size_t>(size - 3, 64));
  line.resize(65, '\0');
  if ((switches & 128) != 0) line[0] = static_cast<char>(data[size - 1]);  // a wrong type byte too

  const int readsBefore = f.Reads;
  const std::size_t filesBefore = who == 0 ? 0 : f.DemoFiles();
  ChatCommand(f.Proxy(), line, sender);
  Check(!f.BadRead);
  if (who != 0) {
    Check(f.Reads == readsBefore);           // another player's words open no file
    Check(f.DemoFiles() == filesBefore);     // nor create one
  }
  if (f.Proxy().HasOpenDemo()) {
    Check(f.Proxy().DemoFileName().compare(0, f.Dir.size(), f.Dir) == 0);
    f.Proxy().FinishRecording();
    for (const auto& e : std::filesystem::directory_iterator(f.Dir)) std::filesystem::remove(e.path());
  }
  for (const TQueueEntry& e : s.LocalQueue) Check(!e.Wire.empty());
  s.LocalQueue.clear();
  s.Modified = false;
  if (s.ChatLog.size() > 100000) s.ChatLog.clear();
  f.DrainOther();
  f.Clock.Advance(400);
  return 0;
}
