// kvx sample: writes a small made-up demo with the recorder's own writer, for trying the
// tools and the replayer. Nothing in it comes from a real game: the unit ids and the
// traffic are synthetic, only shaped like what the game sends.
#include <ctime>
#include <iterator>
#include <memory>
#include <iostream>

#include <filesystem>

#include "demo/contload.h"
#include "demo/demo_format.h"
#include "demo/file_replace.h"
#include "demo/savefile.h"
#include "demo/log2.h"
#include "wire/packet.h"
#include "demo/record_form.h"
#include "wire/textdata.h"
#include "tool_support.h"

namespace kvx::tool {

namespace {

// A small deterministic generator, so the same seed gives the same file.
class TSampleRandom {
 public:
  explicit TSampleRandom(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next(std::uint32_t below) {
    state_ = state_ * 1664525u + 1013904223u;
    return below == 0 ? 0 : (state_ >> 8) % below;
  }

 private:
  std::uint32_t state_;
};

struct SamplePlayer {
  const char* Name;
  std::uint32_t Id;
  std::uint8_t Side;
};
constexpr SamplePlayer kPlayers[] = {{"Alf", 0x0A11CE01, 0}, {"Bo", 0x0B0B0B02, 1}, {"Cy", 0x0C1C1C03, 0}};
constexpr std::uint16_t kSampleUnits = 250;

std::string StatusPacket(const SamplePlayer& player) {
  std::string sub(demo::kStatusSubPacketLength, '\0');
  sub[0] = static_cast<char>(demo::kStatusSubPacketType);
  PutU32(sub, 145, player.Id);
  sub[150] = static_cast<char>(player.Side);
  PutU32(sub, 187, player.Id);
  return TPacket::CreateWithBody(sub).ToWire();
}

std::string UnitListEntry(std::uint8_t subType, std::uint32_t id, std::uint32_t tail) {
  std::string e;
  e.push_back(static_cast<char>(demo::kUnitListSubPacketType));
  e.push_back(static_cast<char>(subType));
  AppendU32(e, 0);
  AppendU32(e, id);
  AppendU32(e, tail);
  return e;
}

// Made-up unit type ids: one checksum and one presence entry each, one type not in use.
std::string SampleUnitList() {
  std::string list;
  for (std::uint32_t i = 1; i <= 6; ++i) {
    const std::uint32_t id = 0x5A000000u + i;
    list += UnitListEntry(2, id, Crc32Buffer(0, &id, sizeof id));
    list += UnitListEntry(3, id, i == 4 ? 0x00000100u : (0x00000101u | ((10u * i) << 16)));
  }
  return list;
}

std::string ChatSubPacket(const std::string& text) {
  std::string sub(65, '\0');
  sub[0] = 0x05;
  sub.replace(1, std::min<std::size_t>(text.size(), 64), text.substr(0, 64));
  return sub;
}

// A unit state as the game sends it: 0x2C, length word, game tick, then the unit data.
std::string UnitState(std::uint32_t tick, TSampleRandom& random) {
  std::string sub("\x2C\0\0", 3);
  AppendU32(sub, tick);
  if (random.Next(3) != 0) {
    sub.append("\xFF\xFF\x01\x00", 4);  // the common short form
  } else {
    sub.append("\xFF\xFF", 2);
    const std::uint32_t extra = 4 + random.Next(24);
    for (std::uint32_t i = 0; i < extra; ++i) sub.push_back(static_cast<char>(random.Next(4) == 0 ? random.Next(256) : 0));
  }
  PutU16(sub, 1, static_cast<std::uint16_t>(sub.size()));
  return sub;
}

std::string DateText() {
  char text[64] = "";
  const std::time_t now = std::time(nullptr);
  if (const std::tm* local = std::localtime(&now)) std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", local);
  return text;
}

}  // namespace

int RunSample(const SampleOptions& options) {
  TDemoHeaderInfo info;
  info.MapName = "Sample Plains";
  info.MaxUnits = kSampleUnits;
  for (const SamplePlayer& p : kPlayers) info.Players.push_back({0, p.Side, p.Name, "", StatusPacket(p)});
  for (std::size_t i = 0; i < info.Players.size(); ++i) info.Players[i].Number = static_cast<std::uint8_t>(i + 1);
  info.LobbyChat = "<Alf> hi all\r<Bo> gl hf\r<Cy> ready when you are\r";
  info.DateText = DateText();
  info.CreateMode = demo::kCreateModeDirect;
  info.UnitList = SampleUnitList();

  std::error_code error;
  if (!options.Force && std::filesystem::symlink_status(options.OutFile, error).type() != std::filesystem::file_type::not_found)
    throw ToolError(options.OutFile + ": exists already (give --force to overwrite it)");
  if (options.Force && std::filesystem::is_directory(options.OutFile, error))
    throw ToolError(options.OutFile + ": is a directory");

  // The demo is written under a new name of its own and takes OUT's name only once it is
  // complete, so an interrupted or failed run leaves no half-written demo behind.
  std::unique_ptr<TReplacementFile> file;
  try {
    file = std::make_unique<TReplacementFile>(options.OutFile);
  } catch (const EFCreateError& e) {
    throw ToolError(options.OutFile + ": cannot create (" + e.what() + ")");
  }
  // A new demo of the user's, readable as any file the user makes.
  if (const std::string problem = file->TakeNewFileMode(); !problem.empty())
    throw ToolError(options.OutFile + ": cannot create (" + problem + ")");
  file->CloseHandle();
  CatchInterrupts();
  std::unique_ptr<TLog2> writer;
  try {
    writer = std::make_unique<TLog2>(file->Name());
  } catch (const std::exception& e) {
    throw ToolError(options.OutFile + ": cannot create (" + e.what() + ")");
  }
  writer->WriteHeader(info);

  TSampleRandom random(options.Seed);
  const std::size_t playerCount = std::size(kPlayers);
  std::uint32_t ticks[std::size(kPlayers)] = {};
  for (auto& t : ticks) t = 30 + random.Next(5);
  std::uint32_t written = 0;
  // A record is only refused when it cannot be stored; the bound keeps a faulty writer
  // from looping for ever.
  const std::uint64_t attempts = 4ull * options.Records + 16;
  for (std::uint64_t i = 0; written < options.Records && i < attempts; ++i) {
    if ((i & 0xFFFF) == 0 && InterruptSignal() != 0) {
      writer.reset();
      file.reset();  // removes the unfinished demo
      DieOfInterrupt();
    }
    const std::size_t p = i % playerCount;
    std::string run;
    // Each player reports its units every few ticks; now and then someone chats.
    const std::uint32_t states = 1 + random.Next(4);
    for (std::uint32_t s = 0; s < states; ++s) run += UnitState(ticks[p]++, random);
    if (random.Next(60) == 0) run += ChatSubPacket(std::string("<") + kPlayers[p].Name + "> gg");
    if (random.Next(8) == 0) run += std::string("\x17\x01", 2);
    const std::uint32_t delay = p == 0 ? 60 + random.Next(60) : random.Next(20);
    if (writer->WritePacketRecord(delay, static_cast<std::uint8_t>(p + 1), ToRecordForm(run, false))) ++written;
  }
  writer.reset();  // flushes and closes
  // The writer keeps going after a failed write (as the recorder must); the file itself
  // shows whether every record reached it (disk full, a file-size limit).
  {
    TSaveFile check(file->Name(), false);
    const std::uint64_t end = check.Loader && !check.Loader->BlockIndex().empty() ? check.Loader->BlockIndex().back().FilePosition : 0;
    if (check.Status != kStatusValid || !check.Loader || check.Loader->MoveCount != written || end != check.FileBytes) {
      throw ToolError(options.OutFile + ": cannot write: only " + std::to_string(check.FileBytes) +
                      " bytes reached the disk (disk full or a file-size limit?); nothing was written");
    }
  }
  if (InterruptSignal() != 0) {
    file.reset();
    DieOfInterrupt();
  }
  const std::string failure = file->Publish(options.OutFile, options.Force);
  if (!failure.empty()) throw ToolError(options.OutFile + ": " + failure);
  std::cout << "Wrote " << options.OutFile << ": " << written << " packet records\n";
  return kExitOk;
}

}  // namespace kvx::tool
