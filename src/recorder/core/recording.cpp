// The recording session: when a demo is opened and under which name, the header from the live
// tables, one packet record per run of the running game, and the end with the text summary.
#include <chrono>

#include "demo/demo_summary.h"
#include "demo/record_form.h"
#include "recorder/chat/chat_commands.h"
#include "recorder/core/demo_file_writer.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx::recorder {

namespace {

constexpr std::size_t kMaxPathLength = kMaxDemoPathLength;
// Room kept for " - nr k" when an automatic name is cut to the path limit.
constexpr std::size_t kNumberRoom = 10;
const std::string kExtension = ".kvx";
const std::string kRefusedName = "none";

// How long Close (or a new session) waits for the last records to reach the file before it lets
// the writer finish on its own.
constexpr std::chrono::milliseconds kCloseWait{3000};

bool HasDirectoryPart(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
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

void TDPlay::SayLocalLines(const std::string& text) {
  for (std::size_t at = 0; at < text.size(); at += kChatTextSize - 1) SayLocal(text.substr(at, kChatTextSize - 1));
}

TDemoSummaryInfo TDPlay::SummaryNow() {
  TSessionState& s = *FState;
  TDemoSummaryInfo summary;
  for (int i = 1; i <= s.PlayerCount; ++i) summary.PlayerNames.push_back(s.Players[static_cast<std::size_t>(i)].Name);
  summary.MapName = s.MapName;
  summary.MaxUnits = s.MaxUnits;
  summary.DateText = FLibrary.Services().DateTime.DateTimeText();
  summary.ChatLog = s.ChatLog;
  return summary;
}

void TDPlay::OpenDemo() {
  TSessionState& s = *FState;
  if (s.NoRecord) return;
  FinishRecording();  // a recording of this proxy still open ends first
  const std::string gameDirectory = DirectoryWithSeparator(FLibrary.Services().GameDirectory);
  std::string name = s.DemoName;
  if (!HasDirectoryPart(name)) name = (s.Settings.DemoDir.empty() ? gameDirectory : s.Settings.DemoDir) + name;
  if (!EndsWith(name, kExtension)) name += kExtension;

  TFileSystem& files = FLibrary.Files();
  std::string chosen = name;
  TFileError error;  // stays None when no file was tried (no players yet)
  std::unique_ptr<TWriteFile> file;
  if (s.PlayerCount > 0 && !s.DemoName.empty()) file = CreateDemoFile(files, name, chosen, error);
  if (!file && error.Kind == TFileError::TKind::DirectoryUnusable) {
    // The directory itself is the problem: the game's own directory takes the demo instead.
    const std::string directory = DirectoryPart(name);
    SayLocalLines("Cannot record into " + ForeignText(directory) + ": " + error.Reason);
    if (directory != gameDirectory) {
      const std::string instead = gameDirectory + name.substr(directory.size());
      file = CreateDemoFile(files, instead, chosen, error);
      if (file) SayLocalLines("Recording into the game's directory instead: " + ForeignText(chosen));
    }
  }
  std::unique_ptr<TDemoFileWriter> writer;
  if (file) {
    try {
      FLibrary.BeforeWriterThread();
      writer = std::make_unique<TDemoFileWriter>(files, std::move(file), chosen,
                                                 s.Settings.CreateTxt ? SummaryFileName(chosen) : std::string(),
                                                 TDemoWriterLimits{}, gameDirectory);
    } catch (const std::exception& e) {
      error = {TFileError::TKind::Other, e.what()};
      files.Remove(chosen);
    }
  }
  if (!writer) {
    SayToAll("Unable to create file with filename: ");
    SayToAll(ForeignText(chosen));
    // Why, with the whole path, when the system said it.
    if (error.Kind != TFileError::TKind::None) SayLocalLines(ForeignText(chosen) + ": " + error.Reason);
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
  auto log2 = std::make_unique<TLog2>(chosen, *writer);
  log2->WriteHeader(info);
  const std::uint32_t now = Now();
  if (s.Phase == kPlaying) writer->SetPlayStart(s.GameStartTick);
  // A readable, header-only demo from its first moment, and a summary beside it.
  writer->HandOver(now, true);
  if (s.Settings.CreateTxt) writer->ReplaceSummary(SummaryText(SummaryNow()));
  FDemoFile = std::move(writer);
  FDemoWriter = std::move(log2);
  s.LastRecordTick = now;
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
  if (s.Phase == kPlaying) FDemoFile->SetPlayStart(s.GameStartTick);
  FDemoFile->HandOver(now);
}

void TDPlay::RecordingStep() {
  if (!FDemoFile) return;
  FDemoFile->HandOver(Now());
  for (const std::string& notice : FDemoFile->TakeNotices()) SayLocalLines(ForeignText(notice));
  if (!FDemoFile->StopPending()) return;
  if (const std::optional<TDemoWriteStop> stop = FDemoFile->TakeStop()) {
    // Once, to the local player only; what is on disk stays a readable demo.
    SayLocalLines(FDemoFile->StopText(*stop));
    EndRecording(TRecordingEnd::Stopped);
  }
}

void TDPlay::FinishRecording() { EndRecording(TRecordingEnd::Close); }

void TDPlay::EndRecording(TRecordingEnd how) {
  if (!FDemoWriter) return;
  TSessionState& s = *FState;
  std::string summary;
  if (s.Settings.CreateTxt && !s.DemoName.empty()) summary = SummaryText(SummaryNow());
  FDemoWriter.reset();
  std::unique_ptr<TDemoFileWriter> file = std::move(FDemoFile);
  if (how == TRecordingEnd::ProcessExit) {
    file->WriteRestNow(std::move(summary));
    FLibrary.RetireWriter(std::move(file), true);
  } else {
    file->Finish(Now(), std::move(summary));
    // Close waits a little for the last records (a normal disk takes milliseconds); a stop in
    // the middle of the game never waits.
    if (how == TRecordingEnd::Stopped || !file->WaitDone(kCloseWait)) FLibrary.RetireWriter(std::move(file));
  }
  s.DemoName.clear();
  s.Recording = false;
}

void TDPlay::WriteRecordingAtExit() { EndRecording(TRecordingEnd::ProcessExit); }

void TDPlay::CloseDemo() {
  FinishRecording();
  if (TSharedBlock* shared = Block()) shared->SetWord(block::kPhase, block::kPhaseClosed);
}

}  // namespace kvx::recorder
