// A generated archive of demos for the library's tests: demos written with the recorder's own
// writer to a plan (map, date, players and sides, game length, chat, comments), plus the awkward
// files an archive holds (cut, damaged, a header alone, a file that is no demo).
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/add_comment.h"
#include "demo/demo_format.h"
#include "demo/log2.h"
#include "demo/record_form.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::librarytest {

struct TPlannedPlayer {
  std::string Name;  // code page 1252
  std::uint8_t Side = 0;
};

struct TPlannedChat {
  std::uint32_t Tick = 0;
  int Player = 0;  // index into Players
  std::string Text;
};

struct TPlannedDemo {
  std::string File;  // relative to the archive
  std::string Map;
  std::string Date;  // the recorder's date text; empty: none stored
  std::vector<TPlannedPlayer> Players;
  std::uint32_t Minutes = 10;
  std::string LobbyChat;
  std::vector<TPlannedChat> Chat;
  std::string Comment;
};

inline std::string PlannedStatusPacket(std::uint32_t id, std::uint8_t side) {
  std::string sub(demo::kStatusSubPacketLength, '\0');
  sub[0] = static_cast<char>(demo::kStatusSubPacketType);
  PutU32(sub, 145, id);
  sub[150] = static_cast<char>(side);
  PutU32(sub, 187, id);
  return TPacket::CreateWithBody(sub).ToWire();
}

// A unit state in the game's short form: 0x2C, length, tick, one unit.
inline std::string PlannedUnitState(std::uint32_t tick) {
  std::string sub("\x2C\0\0", 3);
  AppendU32(sub, tick);
  sub.append("\xFF\xFF\x01\x00", 4);
  PutU16(sub, 1, static_cast<std::uint16_t>(sub.size()));
  return sub;
}

inline std::string PlannedChatLine(const std::string& text) {
  std::string sub(65, '\0');
  sub[0] = 0x05;
  sub.replace(1, std::min<std::size_t>(text.size(), 64), text.substr(0, 64));
  return sub;
}

// Writes the demo: every player reports its units every 10 s of game time for the planned
// length, and says its chat lines at their ticks.
inline void WritePlannedDemo(const std::filesystem::path& archive, const TPlannedDemo& plan) {
  const std::filesystem::path file = archive / plan.File;
  std::filesystem::create_directories(file.parent_path());
  TDemoHeaderInfo info;
  info.MapName = plan.Map;
  info.MaxUnits = 250;
  for (std::size_t i = 0; i < plan.Players.size(); ++i)
    info.Players.push_back({static_cast<std::uint8_t>(i + 1), plan.Players[i].Side, plan.Players[i].Name, "",
                            PlannedStatusPacket(0x1000u + static_cast<std::uint32_t>(i), plan.Players[i].Side)});
  info.LobbyChat = plan.LobbyChat;
  info.DateText = plan.Date;
  info.CreateMode = demo::kCreateModeDirect;
  {
    TLog2 writer(file.string());
    writer.WriteHeader(info);
    const std::uint32_t start = 1000, end = start + plan.Minutes * 60 * 30;
    std::vector<bool> said(plan.Chat.size(), false);
    for (std::uint32_t tick = start; tick <= end; tick += 300) {
      for (std::size_t p = 0; p < plan.Players.size(); ++p) {
        std::string run = PlannedUnitState(tick);
        for (std::size_t c = 0; c < plan.Chat.size(); ++c)
          if (!said[c] && plan.Chat[c].Player == static_cast<int>(p) && plan.Chat[c].Tick + start <= tick) {
            run += PlannedChatLine(plan.Chat[c].Text);
            said[c] = true;
          }
        writer.WritePacketRecord(p == 0 ? 10000 : 0, static_cast<std::uint8_t>(p + 1), ToRecordForm(run, false));
      }
    }
  }
  if (!plan.Comment.empty()) AddComment(plan.Comment, file.string());
}

inline void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kvx::librarytest
