// The replayer's host object: it hosts a DirectPlay session in the names of the recorded
// players, runs the battle room with the watchers' unit synchronisation, the launch and the
// loading phase, and then hands the recorded traffic to the playback. One timer drives the
// phases; the window reaches the user through TServerView.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "demo/savefile.h"
#include "platform/clock.h"
#include "platform/dplay.h"
#include "protocol/builders.h"
#include "replayer/engine/playback.h"
#include "replayer/engine/playback_host.h"
#include "replayer/engine/server_view.h"
#include "replayer/engine/taserver_players.h"
#include "replayer/engine/taserver_settings.h"
#include "replayer/engine/timer.h"
#include "units/unitsync.h"
#include "wire/packet.h"

namespace kvx {

inline constexpr int kMaxRecorded = 10;
// Entries 1..U of a unit-value table are 16-bit values indexed by tick; the tables (and
// the demo format's own limit) hold at most this many units per player.
inline constexpr int kMaxUnitsPerPlayer = 500;
// Participant numbers travel as one hex digit.
inline constexpr int kMaxParticipants = 15;
// The longest message a game can send: the packet header before the body, then the body.
inline constexpr std::size_t kMaxGamePacket = 3 + kMaxBody;
// Unit reports for types the demo does not know, kept for ".RESYNC".
inline constexpr std::size_t kMaxNewUnits = 4096;

// One service provider offered by DirectPlay.
struct TProviderEntry {
  dp::GUID SpGuid{};
  std::string Connection;  // a private copy of the provider's connection block
  std::string ShortName;
};

// One received message (From is DPID_SYSMSG, 0, for system messages).
using TNetMessage = TPlaybackMessage;

// What the engine reaches besides DirectPlay; owned by the window (or the test).
struct TServerServices {
  TServerView& View;
  TClock& Clock;
  // Creates DirectPlay objects when the session must start on a fresh one.
  dp::TDirectPlayEntryPoints EntryPoints;
  // A number below `below`, for the ping answers; a fixed sequence in tests.
  std::function<std::uint32_t(std::uint32_t below)> Random;
};

class TAServer final : public TPlaybackHost {
 public:
  // Keeps a reference to the interface and lists the service providers into lbProviders.
  TAServer(dp::IDirectPlay3A* directPlay, TServerServices services, TServerSettings settings = {});
  ~TAServer() override;
  TAServer(const TAServer&) = delete;
  TAServer& operator=(const TAServer&) = delete;

  // ---- session ----
  const std::vector<TProviderEntry>& Providers() const { return FProviders; }
  // Opens the session for the demo (which must have been fully loaded) and takes it over.
  // A failure throws ("DPLAY : " + text, or the unit-limit refusal) with nothing left open
  // and the demo still the caller's. False when the player ids kept wrapping: the error box
  // has been shown and the program is to end.
  bool OpenSession(const TProviderEntry& provider, std::unique_ptr<TSaveFile>& demo);
  void CloseSession();
  // Packets in the name of recorded player k (1..n) to `to` (0: all players).
  void SendFrom(int k, std::uint32_t to, TPacket packet) override;
  void SendGuaranteedFrom(int k, std::uint32_t to, TPacket packet) override;
  // A chat line from recorded player k to everyone, unguaranteed.
  void SendChat(int k, const std::string& text) override;
  // Wire bytes as they are (no serial change, no broadcast count), unguaranteed.
  void SendWireFrom(int k, std::uint32_t to, const std::string& wire) override;
  // The lobby's Send button: the line goes to lbChat and out, guaranteed, from player 1.
  void OperatorChat(const std::string& text);
  bool IsRecordedId(dp::DPID id) const;
  // The recorded player (1..n) whose live id is `id`; 0 when none.
  int RecordedIndexOfLiveId(dp::DPID id) const;
  // The next queued message. Returns false when none is left (or DirectPlay fails); a
  // message longer than any game packet is taken from the queue and dropped.
  bool ReceiveMessage(TNetMessage& message) override;
  // A player's short name (DirectPlay's size protocol); nothing when it cannot be had.
  std::optional<std::string> PlayerShortName(std::uint32_t id) override;

  // ---- battle room, launch, loading ----
  void BattleRoomTick();
  bool Launch();
  // The Launch button: Launch, and when it succeeds the loading page and StartLoading.
  bool LaunchButton();
  void StartLoading();
  void LoadingTick();

  // ---- state shared with the window ----
  dp::IDirectPlay3A* DirectPlay() const { return FDirectPlay; }
  TServerTimer& Timer() { return FTimer; }
  TServerView& View() { return FServices.View; }
  const TServerSettings& ServerSettings() const { return FSettings; }
  void SetSettings(const TServerSettings& settings) { FSettings = settings; }
  bool Active() const { return FActive; }
  const dp::GUID& ProviderGuid() const { return FProviderGuid; }
  std::uint16_t UnitsPerPlayer() const { return FUnitsPerPlayer; }
  TPlayers& Watchers() { return FWatchers; }
  TUnitSync& UnitSync() { return FUnitSync; }
  std::int32_t BroadcastSerial() const { return FBroadcastSerial; }
  TPlayback& Playback() { return *FPlayback; }
  // The window's sliders: pbGame seeks, tbSpeed sets the speed to 1000 - position.
  void PositionSliderChanged(int position) { FPlayback->SeekTo(position); }
  void SpeedSliderChanged(int position) { FPlayback->SetSpeed(1000 - position); }

  // ---- TPlaybackHost ----
  int RecordedCount() override { return FRecordedCount; }
  std::uint32_t LiveId(int k) override { return ValidK(k) ? FLiveId[k] : 0; }
  std::int32_t UnitBase(int k) override { return ValidK(k) ? FUnitBase[k] : 0; }
  const TDemoPlayer& Recorded(int k) override { return FRecorded[ValidK(k) ? k : 0]; }
  int WatcherCount() override { return static_cast<int>(FWatchers.PlayerCount()); }
  int WatcherCounter() override { return FWatcherCount; }
  std::uint32_t WatcherId(int position) override;
  int FindWatcher(std::uint32_t id) override { return FWatchers.IndexOf(id); }
  bool WatcherHasTaken(int position) override;
  void SetWatcherHasTaken(int position) override;
  void SortWatchersById() override { FWatchers.SortById(); }
  bool WatcherLeft(int position) override;
  const TUnitSync& UnitList() override { return FUnitSync; }
  bool NoCheat() override { return FNoCheat; }
  void ShowPlayPage() override { View().ShowPage(TServerPage::Play); }
  void AddEvent(const std::string& line) override { View().AddLine(TViewList::Events, line); }
  void SetupPositionSlider(int maximum, int frequency) override;
  void SetPositionSlider(int position) override { View().SetPosition(TViewBar::Game, position); }
  void EnablePositionSlider(bool enabled) override { View().SetEnabled(TViewBar::Game, enabled); }
  void ShowGameTime(const std::string& text) override { View().SetGameTime(text); }
  void SetSpeedSlider(int position) override { View().SetPosition(TViewBar::Speed, position); }
  bool TimeModeChecked() override { return View().Checked(TViewCheck::TimeMode); }
  void SetTimeModeChecked(bool checked) override { View().SetChecked(TViewCheck::TimeMode, checked); }
  bool CompressionChecked() override { return View().Checked(TViewCheck::Compress); }
  void ReportError(const std::string& text) override { View().ShowError(text); }
  void StartPlaybackTimer() override;
  void StopTimer() override { FTimer.SetEnabled(false); }
  TClock& Clock() override { return FServices.Clock; }
  TPlaybackSettings Settings() override { return {FSettings.Interval, FSettings.Smooth, FSettings.SkipPause}; }

  // The number of watchers that can take part (participant numbers fit one hex digit).
  int WatcherLimit() const;
  // Recorded player k's status packet as the battle room sends it; nullopt when the demo's
  // status is not a complete 0x20 sub-packet.
  std::optional<TIdent> RecordedStatus(int k) const;
  // The phase the timer runs.
  enum class TPhase { Idle, BattleRoom, Loading, Playback };
  TPhase Phase() const { return FPhase; }

 private:
  void ListProviders();
  void ListPlayers();
  bool CreateRecordedPlayers(const TSaveFile& demo);
  bool ValidK(int k) const { return k >= 1 && k <= FRecordedCount; }
  void SendWire(int k, std::uint32_t to, dp::DWORD flags, const std::string& wire);
  bool RecreateDirectPlay();
  void SendRecordedStatuses(bool atLaunch);
  void SyncStep(TPlayer& watcher, int position, int& ready);
  void HandleBattleRoomSystem(const TNetMessage& message);
  void HandleBattleRoomPacket(const TNetMessage& message, int k);
  bool LaunchAllowed();
  void HandleUnitReport(TPlayer& watcher, const TPacket& packet);
  void HandleLoadingMessage(const TNetMessage& message);
  void EnterSyncState0(TPlayer& watcher);
  void StartPlayback();

  TServerServices FServices;
  TServerSettings FSettings;
  std::vector<TProviderEntry> FProviders;
  dp::IDirectPlay3A* FDirectPlay = nullptr;  // counted reference
  dp::DPSESSIONDESC2 FSessionDesc{};
  std::array<char, 100> FSessionName{};
  std::int32_t FBroadcastSerial = -2;
  std::int32_t FWatcherCount = 0;
  TPlayers FWatchers;
  std::int32_t FRecordedCount = 0;
  std::array<dp::DPID, kMaxRecorded + 1> FLiveId{};           // 1-based
  std::array<TDemoPlayer, kMaxRecorded + 1> FRecorded{};      // 1-based
  std::array<std::int32_t, kMaxRecorded + 1> FUnitBase{};     // 1-based
  std::array<bool, kMaxRecorded + 1> FStatusNoticed{};        // "no usable status" line given
  std::uint16_t FUnitsPerPlayer = 0;
  std::unique_ptr<TSaveFile> FDemo;
  TServerTimer FTimer;
  std::string FReceiveBuffer;
  bool FActive = false;
  dp::GUID FProviderGuid{};
  TPhase FPhase = TPhase::Idle;

  // battle room and loading
  std::int32_t FCounter = 0;
  bool FNoCheat = false;
  TUnitSync FUnitSync;
  // Unit types reported by watchers that the demo's list lacks: id -> presence and
  // checksum blocks, in first-report order.
  std::vector<std::uint32_t> FNewUnitOrder;
  std::map<std::uint32_t, std::string> FNewUnits;
  bool FNewUnitsFullNoticed = false;
  bool FPhaseDone = false;
  bool FStarted = false;
  int FLoadingPosition = 0;

  std::unique_ptr<TPlayback> FPlayback;
};

}  // namespace kvx
