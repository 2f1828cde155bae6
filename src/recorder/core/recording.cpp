// The recording session: when a demo is opened and under which name, the header from the live
// tables, one packet record per run of the running game, and the end with the text summary.
#include <cstdio>

#include "demo/demo_summary.h"
#include "demo/record_form.h"
#include "recorder/chat/chat_commands.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

constexpr std::size_t kMaxPathLength = 200;
// Room kept for " - nr k" when an automatic name is cut to the path limit.
constexpr std::size_t kNumberRoom = 10;
const std::string kExtension = ".kvx";
const std::string kRefusedName = "none";

bool FileExists(const std::string& name) {
  if (std::FILE* f = std::fopen(name.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  return false;
}

bool HasDirectoryPart(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An existing file is never overwritten: " - nr k" goes before the extension.
std::string UnusedName(const std::string& name) {
  if (!FileExists(name)) return name;
  const std::string stem = name.substr(0, name.size() - kExtension.size());
  for (int k = 2; k < 1000000; ++k) {
    std::string candidate = stem + " - nr " + std::to_string(k) + kExtension;
    if (!FileExists(candidate)) return candidate;
  }
  return {};
}

}  // namespace

const std::string& TDPlay::DemoFileName() const { return FState->DemoName; }

bool TDPlay::ChatLine(const std::string& line, dp::DPID sender) {
  // The players' chat commands, then the chat log. (No check of the proxy object against
  // tampering runs first: it was never specified.)
  return ChatCommand(*this, line, sender).TakeOut;
}

void TDPlay::StartRecordingAtLoading() {
  TSessionState& s = *FState;
  if (!s.DemoName.empty() && s.DemoName != kRefusedName) {
    s.DemoName = DemoFileNamePart(s.DemoName);
    OpenDemo();
    s.LastRecordTick = Now();
  } else if (s.DemoName.empty() && s.Settings.AutoRecord && s.LiveGame) {
    s.DemoName = AutomaticDemoName();
    OpenDemo();
    s.LastRecordTick = Now();
  }
}

std::string TDPlay::AutomaticDemoName() {
  TSessionState& s = *FState;
  const std::string directory = s.Settings.DemoDir.empty() ? DirectoryWithSeparator(FLibrary.Services().GameDirectory)
                                                           : s.Settings.DemoDir;
  const std::string date = FLibrary.Services().DateTime.DateTimeText();
  std::string players;
  if (s.Settings.PlayerNamesInFile) {
    for (int i = 1; i <= s.PlayerCount; ++i) {
      if (i > 1) players += ", ";
      players += s.Players[static_cast<std::size_t>(i)].Name;
    }
  }
  // The full path stays within the limit: the player list is cut first, then the map name.
  const std::size_t fixed = directory.size() + date.size() + kExtension.size() + kNumberRoom;
  std::string map = s.MapName;
  std::string name;
  if (fixed + 3 + map.size() + (players.empty() ? 0 : 3 + players.size()) > kMaxPathLength) {
    if (!players.empty()) {
      const std::size_t used = fixed + 3 + map.size() + 3;
      players = used < kMaxPathLength ? players.substr(0, kMaxPathLength - used) : std::string();
    }
    if (players.empty() && fixed + 3 + map.size() > kMaxPathLength)
      map = fixed + 3 < kMaxPathLength ? map.substr(0, kMaxPathLength - fixed - 3) : std::string();
  }
  name = date + " - " + map;
  if (!players.empty()) name += " - " + players;
  return directory + DemoFileNamePart(name) + kExtension;
}

void TDPlay::OpenDemo() {
  TSessionState& s = *FState;
  if (s.NoRecord) return;
  FinishRecording();  // a recording of this proxy still open ends first
  std::string name = s.DemoName;
  if (!HasDirectoryPart(name)) {
    const std::string directory = s.Settings.DemoDir.empty()
                                      ? DirectoryWithSeparator(FLibrary.Services().GameDirectory)
                                      : s.Settings.DemoDir;
    name = directory + name;
  }
  if (!EndsWith(name, kExtension)) name += kExtension;
  std::string chosen = s.PlayerCount > 0 && !s.DemoName.empty() ? UnusedName(name) : std::string();
  std::unique_ptr<TLog2> writer;
  if (!chosen.empty() && chosen.size() <= kMaxPathLength) {
    try {
      writer = std::make_unique<TLog2>(chosen);
    } catch (const std::exception& e) {
      Log.Add(std::string("cannot create the demo: ") + e.what());
    }
  }
  if (!writer) {
    SayToAll("Unable to create file with filename: ");
    SayToAll(ForeignText(chosen.empty() ? name : chosen));
    s.Recording = false;
    return;
  }
  s.DemoName = chosen;
  s.Recording = true;

  TDemoHeaderInfo info;
  info.MapName = s.MapName;
  info.MaxUnits = s.MaxUnits;
  for (int i = 1; i <= s.PlayerCount; ++i) {
    const TPlayerEntry& p = s.Players[static_cast<std::size_t>(i)];
    info.Players.push_back(TDemoPlayerInfo{p.Number, p.Side, p.Name, p.Address, p.StatusPacket});
  }
  info.LobbyChat = s.ChatLog;
  info.DateText = FLibrary.Services().DateTime.DateTimeText();
  info.CreateMode = FLibrary.CreateMode();
  info.UnitList = s.UnitList;
  writer->WriteHeader(info);
  FDemoWriter = std::move(writer);
  s.LastRecordTick = Now();
}

void TDPlay::RecordRun(const std::string& run, int position) {
  TSessionState& s = *FState;
  if (!s.Recording || !FDemoWriter) return;
  std::string& stored = FStored;
  ToRecordForm(run, s.OnlyUnits, stored, FStoredWork);
  if (stored.size() <= 1) return;
  const std::uint32_t now = Now();
  // A pause longer than a record can say is stored as the longest it can.
  const std::uint32_t delay = std::min<std::uint32_t>(now - s.LastRecordTick, 0xFFFF);
  if (FDemoWriter->WritePacketRecord(delay, static_cast<std::uint8_t>(position), stored)) s.LastRecordTick = now;
}

void TDPlay::FinishRecording() {
  if (!FDemoWriter) return;
  TSessionState& s = *FState;
  FDemoWriter.reset();  // flushes the buffered records and closes the file
  if (s.Settings.CreateTxt && !s.DemoName.empty()) {
    TDemoSummaryInfo summary;
    for (int i = 1; i <= s.PlayerCount; ++i) summary.PlayerNames.push_back(s.Players[static_cast<std::size_t>(i)].Name);
    summary.MapName = s.MapName;
    summary.MaxUnits = s.MaxUnits;
    summary.DateText = FLibrary.Services().DateTime.DateTimeText();
    summary.ChatLog = s.ChatLog;
    WriteDemoSummary(s.DemoName, summary);
  }
  s.DemoName.clear();
  s.Recording = false;
}

void TDPlay::CloseDemo() {
  FinishRecording();
  if (TSharedBlock* shared = Block()) shared->SetWord(block::kPhase, block::kPhaseClosed);
}

}  // namespace kvx::recorder
