// Byte-level demo files for the reader's tests, built record by record so that damaged
// and old-version files can be made as easily as good ones.
#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "wire/packet.h"
#include "wire/textdata.h"
#include "test_bytes.h"

namespace kvx::reader_test {

using kvx::test::Bytes;

// One record: the 2-byte length (of the whole record), then the body.
inline std::string Rec(const std::string& body) {
  std::string r;
  // The length counts its own two bytes, so a 3-byte body gives a length of 5.
  AppendU16(r, static_cast<std::uint16_t>(body.size() + 2));
  return r + body;
}

inline std::string MainHeader(std::uint16_t version, std::uint8_t players, std::uint16_t maxUnits,
                              const std::string& map, const std::string& magic = std::string("Kelvrix\0", 8)) {
  // The default magic is eight bytes including its NUL. The map name has no terminator and runs to
  // the end of the record.
  std::string body = magic;
  AppendU16(body, version);
  body += static_cast<char>(players);
  AppendU16(body, maxUnits);
  return Rec(body + map);
}

inline std::string CountRecord(std::uint32_t count) {
  std::string body;
  // Holds how many extra records follow.
  AppendU32(body, count);
  return Rec(body);
}

inline std::string Extra(std::uint32_t kind, const std::string& data) {
  std::string body;
  // The kind comes first, then the data up to the end of the record.
  AppendU32(body, kind);
  return Rec(body + data);
}

inline std::string PlayerRec(std::uint8_t number, std::uint8_t side, std::uint8_t position, const std::string& name) {
  // The name runs to the end of the record.
  return Rec(Bytes({number, side, position}) + name);
}

// The wire packet of a 0x20 status sub-packet naming `id`.
inline std::string StatusWire(std::uint32_t id) {
  // Zero-filled except for the id, which is written at two offsets before the sub-packet is
  // wrapped with type 0x20 and turned into wire form.
  std::string sub(191, '\0');
  PutU32(sub, 144, id);
  PutU32(sub, 186, id);
  return TPacket::CreateWithType(0x20, sub).ToWire();
}

inline std::string StatusRec(std::uint8_t position, const std::string& wire) {
  // The position byte is followed by the whole wire packet.
  return Rec(std::string(1, static_cast<char>(position)) + wire);
}

inline std::string PacketRec(std::uint16_t delay, std::uint8_t sender, const std::string& stored) {
  std::string body;
  // The delay and sender byte come first, then the stored packet bytes.
  AppendU16(body, delay);
  body += static_cast<char>(sender);
  return Rec(body + stored);
}

struct TPlayerSpec {
  std::uint8_t number;
  std::uint8_t side;
  std::string name;
  std::uint32_t id;
};

// A complete header of the given version with players and a unit list.
inline std::string Header(std::uint16_t version, const std::vector<TPlayerSpec>& players,
                          const std::vector<std::string>& extras = {}, const std::string& map = "Greenhaven",
                          std::uint16_t maxUnits = 250, const std::string& unitList = std::string(14, '\x1A')) {
  // The count and extra records are written only for version 5 and later; older versions drop
  // `extras` silently.
  std::string file = MainHeader(version, static_cast<std::uint8_t>(players.size()), maxUnits, map);
  if (version >= 5) {
    file += CountRecord(static_cast<std::uint32_t>(extras.size()));
    for (const auto& e : extras) file += e;
  }
  for (std::size_t i = 0; i < players.size(); ++i)
    file += PlayerRec(players[i].number, players[i].side, static_cast<std::uint8_t>(i + 1), players[i].name);
  for (std::size_t i = 0; i < players.size(); ++i)
    file += StatusRec(static_cast<std::uint8_t>(i + 1), StatusWire(players[i].id));
  return file + Rec(unitList);
}

// The second player's id is lower than the first one's.
inline std::vector<TPlayerSpec> TwoPlayers() { return {{1, 0, "Ash", 0x300}, {2, 1, "Birch", 0x200}}; }

// A directory of its own under the temporary directory, removed with everything in it.
class TTempDir {
 public:
  explicit TTempDir(const std::string& tag) {
    static std::atomic<int> counter{0};
    // A process-wide counter plus a clock tick keeps names apart across fixtures and repeated
    // runs.
    path_ = std::filesystem::temp_directory_path() /
            ("kvx_reader_" + tag + "_" + std::to_string(counter++) + "_" +
             std::to_string(std::filesystem::file_time_type::clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(path_);
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  // Copying is deleted so only one object ever removes the directory.
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = File(name);
    // Binary mode with truncation writes the bytes exactly, replacing any earlier file. The full
    // path is returned for the caller to open.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as bytes; a file that cannot be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kvx::reader_test
