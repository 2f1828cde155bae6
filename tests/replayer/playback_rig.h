// A stand-in host session for the playback engine's tests: it records everything playback
// sends (with the fake clock's time and the decoded sub-packets), queues watcher messages,
// and keeps the window's controls as plain values. Demos are written with the recorder's
// own writer, so the engine reads exactly what a recording holds.
#pragma once
#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo/log2.h"
#include "demo/record_form.h"
#include "demo/savefile.h"
#include "platform/fake_clock.h"
#include "protocol/builders.h"
#include "reader_fixtures.h"
#include "replayer/engine/playback.h"
#include "units/unitsync.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::playback_test {

enum class TSendKind { Record, Unguaranteed, Guaranteed, Chat };

struct TSent {
  TSendKind Kind;
  int From = 0;            // recorded player number
  std::uint32_t To = 0;    // 0: everyone
  std::uint32_t Time = 0;  // the fake clock when it went out
  std::string Run;         // the sub-packets (decoded), or the chat text
  std::uint32_t Serial = 0;
  bool Compressed = false;  // a record that went out in the compressed kind
};

// --- sub-packets as the game sends them ---
inline std::string UnitState(std::uint32_t tick) {
  std::string s("\x2C\x0B\x00", 3);
  AppendU32(s, tick);
  return s + std::string("\xFF\xFF\x01\x00", 4);
}
inline std::string ChatSub(const std::string& text) {
  std::string s(65, '\0');
  s[0] = 0x05;
  s.replace(1, std::min<std::size_t>(text.size(), 64), text.substr(0, 64));
  return s;
}
inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

struct TRecordSpec {
  std::uint16_t Delay = 0;
  std::uint8_t Sender = 1;
  std::string Run;       // game sub-packets; stored with the recorder's form
  bool Raw = false;      // Run is already the stored packet
};

struct TPlayerSpec {
  std::string Name;
  std::uint32_t RecordedId;
};

inline std::vector<TPlayerSpec> Players(int n) {
  static const char* const kNames[] = {"Ash", "Birch", "Cedar", "Dogwood", "Elm", "Fir", "Gum", "Hazel", "Ivy", "Jude"};
  std::vector<TPlayerSpec> players;
  for (int k = 0; k < n; ++k) players.push_back({kNames[k], 0x1000u + 0x100u * static_cast<unsigned>(k)});
  return players;
}

inline std::string StatusPacketFor(std::uint32_t id) {
  std::string sub(192, '\0');
  sub[0] = 0x20;
  PutU32(sub, 145, id);
  PutU32(sub, 187, id);
  return TPacket::CreateWithBody(sub).ToWire();
}

// Writes a demo and reads it back for a replay.
class TDemo {
 public:
  TDemo(const std::vector<TPlayerSpec>& players, std::uint16_t units, const std::vector<TRecordSpec>& records)
      : dir_("playback") {
    TDemoHeaderInfo info;
    info.MapName = "Test Plains";
    info.MaxUnits = units;
    for (std::size_t i = 0; i < players.size(); ++i)
      info.Players.push_back({static_cast<std::uint8_t>(i + 1), 0, players[i].Name, "", StatusPacketFor(players[i].RecordedId)});
    info.UnitList = std::string(14, '\0');
    path_ = dir_.File("demo.kvx");
    {
      TLog2 writer(path_);
      writer.WriteHeader(info);
      for (const TRecordSpec& r : records) {
        const bool written = writer.WritePacketRecord(r.Delay, r.Sender, r.Raw ? r.Run : ToRecordForm(r.Run, false));
        EXPECT_TRUE(written);
      }
    }
    save_ = std::make_unique<TSaveFile>(path_, false);
    EXPECT_EQ(save_->Status, kStatusValid);
  }
  TSaveFile& Save() { return *save_; }
  const std::string& Path() const { return path_; }

 private:
  reader_test::TTempDir dir_;
  std::string path_;
  std::unique_ptr<TSaveFile> save_;
};

struct TWatcher {
  std::uint32_t Id = 0;
  bool HasTaken = false;
  bool Left = false;
};

class TFakeHost : public TPlaybackHost {
 public:
  explicit TFakeHost(const TSaveFile& demo, std::uint32_t clockStart = 10000) : Clock_(clockStart) {
    n_ = demo.PlayerCount;
    U_ = demo.MaxUnits;
    for (int k = 1; k <= n_; ++k) players_[k] = demo.Players[k];
    Units = TUnitSync(std::string("\x1A\x03\0\0\0\0\x11\x11\x11\x11\x01\x01\x00\x00", 14));
  }

  // --- what the tests look at ---
  std::vector<TSent> Sent;
  std::vector<std::string> Events;
  std::vector<std::string> Errors;
  std::deque<TPlaybackMessage> Queue;
  std::vector<TWatcher> Watchers;
  std::optional<std::string> NameOverride;  // nothing: the name lookup fails
  bool NameFails = false;
  TUnitSync Units;
  bool NoCheatOn = false;
  TPlaybackSettings SettingsValue;
  bool TimeMode = false;
  bool Compress = true;
  bool PlayPageShown = false;
  bool TimerEnabled = false;
  int SliderPosition = -1, SliderMaximum = -1, SliderFrequency = -1, SpeedSlider = -1;
  bool SliderEnabled = false;
  std::vector<std::string> GameTimes;  // every game-time text shown, in order
  TFakeClock Clock_;
  std::function<void(int)> OnSliderMoved;  // the window's change handler

  std::uint32_t Live(int k) const { return 100 + static_cast<std::uint32_t>(k); }

  // A watcher's packet (one or more sub-packets) to recorded player 1.
  void Say(std::uint32_t from, const std::string& run, std::uint32_t to = 101) {
    Queue.push_back({from, to, TPacket(PlainHeader() + run).ToWire()});
  }
  void SayChat(std::uint32_t from, const std::string& line) { Say(from, ChatSub(line)); }

  std::vector<std::string> Chats() const {
    std::vector<std::string> out;
    for (const TSent& s : Sent)
      if (s.Kind == TSendKind::Chat) out.push_back(s.Run);
    return out;
  }
  std::vector<TSent> Records() const {
    std::vector<TSent> out;
    for (const TSent& s : Sent)
      if (s.Kind == TSendKind::Record) out.push_back(s);
    return out;
  }
  void ClearSent() { Sent.clear(); }

  // --- TPlaybackHost ---
  int RecordedCount() override { return n_; }
  std::uint32_t LiveId(int k) override { return Live(k); }
  std::int32_t UnitBase(int k) override { return (k - 1) * U_; }
  const TDemoPlayer& Recorded(int k) override { return players_.at(static_cast<std::size_t>(k)); }
  void SendFrom(int k, std::uint32_t to, TPacket packet) override { Add(TSendKind::Unguaranteed, k, to, packet); }
  void SendGuaranteedFrom(int k, std::uint32_t to, TPacket packet) override {
    Add(TSendKind::Guaranteed, k, to, packet);
  }
  void SendChat(int k, const std::string& text) override {
    Sent.push_back({TSendKind::Chat, k, 0, Clock_.TickCount(), text.substr(0, 64), 0, false});
  }
  void SendWireFrom(int k, std::uint32_t to, const std::string& wire) override {
    const bool compressed = !wire.empty() && static_cast<std::uint8_t>(wire[0]) == 4;
    TPacket decoded = TPacket::CreateFromWire(wire);
    Sent.push_back({TSendKind::Record, k, to, Clock_.TickCount(), decoded.Data.substr(std::min<std::size_t>(7, decoded.Data.size())),
                    decoded.GetSerial(), compressed});
  }
  bool ReceiveMessage(TPlaybackMessage& message) override {
    if (Queue.empty()) return false;
    message = Queue.front();
    Queue.pop_front();
    return true;
  }
  std::optional<std::string> PlayerShortName(std::uint32_t id) override {
    if (NameFails) return std::nullopt;
    return NameOverride ? *NameOverride : "Watcher" + std::to_string(id);
  }
  int WatcherCount() override { return static_cast<int>(Watchers.size()); }
  int WatcherCounter() override { return static_cast<int>(Watchers.size()); }
  std::uint32_t WatcherId(int position) override { return Watchers.at(static_cast<std::size_t>(position)).Id; }
  int FindWatcher(std::uint32_t id) override {
    for (std::size_t i = 0; i < Watchers.size(); ++i)
      if (Watchers[i].Id == id) return static_cast<int>(i);
    return -1;
  }
  bool WatcherHasTaken(int position) override { return Watchers.at(static_cast<std::size_t>(position)).HasTaken; }
  void SetWatcherHasTaken(int position) override { Watchers.at(static_cast<std::size_t>(position)).HasTaken = true; }
  void SortWatchersById() override {
    std::sort(Watchers.begin(), Watchers.end(), [](const TWatcher& a, const TWatcher& b) { return a.Id < b.Id; });
  }
  bool WatcherLeft(int position) override { return Watchers.at(static_cast<std::size_t>(position)).Left; }
  const TUnitSync& UnitList() override { return Units; }
  bool NoCheat() override { return NoCheatOn; }
  void ShowPlayPage() override { PlayPageShown = true; }
  void AddEvent(const std::string& line) override { Events.push_back(line); }
  void SetupPositionSlider(int maximum, int frequency) override {
    SliderMaximum = maximum;
    SliderFrequency = frequency;
  }
  void SetPositionSlider(int position) override {
    SliderPosition = position;
    if (OnSliderMoved) OnSliderMoved(position);
  }
  void EnablePositionSlider(bool enabled) override { SliderEnabled = enabled; }
  void ShowGameTime(const std::string& text) override { GameTimes.push_back(text); }
  void SetSpeedSlider(int position) override { SpeedSlider = position; }
  bool TimeModeChecked() override { return TimeMode; }
  void SetTimeModeChecked(bool checked) override { TimeMode = checked; }
  bool CompressionChecked() override { return Compress; }
  void ReportError(const std::string& text) override { Errors.push_back(text); }
  void StartPlaybackTimer() override { TimerEnabled = true; }
  void StopTimer() override { TimerEnabled = false; }
  TClock& Clock() override { return Clock_; }
  TPlaybackSettings Settings() override { return SettingsValue; }

 private:
  void Add(TSendKind kind, int k, std::uint32_t to, const TPacket& packet) {
    Sent.push_back({kind, k, to, Clock_.TickCount(), packet.Data.substr(std::min<std::size_t>(7, packet.Data.size())),
                    packet.GetSerial(), false});
  }

  int n_ = 0;
  std::uint16_t U_ = 0;
  std::array<TDemoPlayer, 11> players_{};
};

// A demo, a host and the engine, started as the loading phase would start them.
class TRig {
 public:
  TRig(const std::vector<TPlayerSpec>& players, std::uint16_t units, const std::vector<TRecordSpec>& records,
       bool timeMode = false, std::vector<std::uint32_t> watchers = {200})
      : demo(players, units, records), host(demo.Save()), playback(host) {
    host.TimeMode = timeMode;
    for (std::uint32_t id : watchers) host.Watchers.push_back({id});
    host.OnSliderMoved = [this](int position) { playback.SeekTo(position); };
  }
  void Start() {
    playback.ResetForSession(demo.Save().MaxUnits);
    playback.TakeLoader(std::move(demo.Save().Loader), demo.Save().LastMove);
    playback.StartPlayback();
  }
  // One timer tick, the clock moved on by the timer's interval first.
  void Tick(std::uint32_t advance = 100) {
    host.Clock_.Advance(advance);
    playback.PlaybackTick();
  }
  // Ticks until the playback completes (at most `limit` ticks); the number of ticks run.
  int RunToEnd(int limit = 100000) {
    int ticks = 0;
    while (!playback.Complete() && ticks < limit) {
      Tick();
      ++ticks;
    }
    return ticks;
  }

  TDemo demo;
  TFakeHost host;
  TPlayback playback;
};

// Records of one player, each one unit state at consecutive ticks from `firstTick`.
inline std::vector<TRecordSpec> TickRecords(int count, std::uint32_t firstTick, int players = 1, std::uint16_t delay = 0) {
  std::vector<TRecordSpec> records;
  std::vector<std::uint32_t> ticks(static_cast<std::size_t>(players), firstTick);
  for (int i = 0; i < count; ++i) {
    const int p = i % players;
    records.push_back({delay, static_cast<std::uint8_t>(p + 1), UnitState(ticks[static_cast<std::size_t>(p)]++)});
  }
  return records;
}

// The tick of the first unit state of a sent run (0 when none).
inline std::uint32_t FirstTick(const std::string& run) {
  for (std::size_t at = 0; at + 7 <= run.size();) {
    const int n = TPacket::SplitLength(run, at);
    if (n <= 0) break;
    if (static_cast<std::uint8_t>(run[at]) == 0x2C) return GetU32(run, at + 3);
    at += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace kvx::playback_test
