// TDPlay: the DirectPlay object the game gets in place of the real one. IDirectPlay3A and
// IDirectPlay2A share one table; version 1 has a table of its own on the same object, with the
// same reference count. Every slot forwards to the real object, is intercepted or is an inert
// stub. The intercepted slots hand the game's traffic to the recorder's core (interception,
// game-state tracking, recording), whose methods live in files of their own.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "demo/log2.h"
#include "platform/dplay.h"
#include "recorder/core/session_state.h"
#include "recorder/peers/stats_plugin.h"

namespace kvx {
struct TDemoSummaryInfo;
}

namespace kvx::recorder {

class TDemoFileWriter;
class TRecorderLibrary;
class TSharedBlock;

class TDPlay final : public dp::IDirectPlay3A {
 public:
  // Takes over one reference of `base`; asks it for IDirectPlay3A. Check Valid() afterwards: a
  // real object that does not give IDirectPlay3A makes no proxy (CreateResult holds why).
  TDPlay(TRecorderLibrary& library, dp::IDirectPlay* base);
  TDPlay(const TDPlay&) = delete;
  TDPlay& operator=(const TDPlay&) = delete;

  bool Valid() const { return FDPlay != nullptr; }
  dp::HRESULT CreateResult() const { return FCreateResult; }
  dp::IDirectPlay* Version1() { return &FVersion1; }
  dp::IDirectPlay2A* Version2() { return this; }

  // ---- IUnknown, IDirectPlay2A / 3A ----
  KVX_DP_DECLARE_UNKNOWN
  KVX_DP_DECLARE_DIRECTPLAY3A

  // ---- the core, used by the slots, by the chat commands and by tests ----
  // Reads the settings and resets every per-session table, figure, text and queue; first
  // finishes an open recording of this proxy.
  void SetupProxy();
  // A session begins: at Open, or, for a game its lobby connected (already in its session, so
  // Open never comes), when the lobby hands the game its object.
  void StartSession(bool hosting);
  TSessionState& State() { return *FState; }
  // The statistics plug-in, once loaded kept for every later session of this proxy.
  TStatsPlugin& StatsPlugin() { return FStatsPlugin; }
  TRecorderLibrary& Library() { return FLibrary; }
  // The real object behind the proxy, for what the recorder itself sends around the game
  // (the ".pltest" pings).
  dp::IDirectPlay3A* RealDirectPlay() { return FDPlay; }

  // Analyses one game packet (wire form) from `sender`; `recipient` may be set to 0. When the
  // packet changed, sets Modified and fills `out` with the wire packet to pass on instead (`out`
  // means nothing otherwise: an unchanged packet is not built again).
  void AnalysePacket(const std::string& packet, dp::DPID sender, dp::DPID& recipient, std::string& out);
  void RebuildLosList();
  // One analysed packet's serial for the packet-loss figures of entry k (1..10; a sender missing
  // from the table counts nowhere); says "PL anomaly detected" at most once per player per 10 s.
  void PacketLossSample(std::uint32_t serial, int k);

  void SendSub(const std::string& run, dp::DPID to, bool sendFlag, bool localFlag, bool record = true);
  void SayToAll(const std::string& text);
  void SayLocal(const std::string& text);
  void CrashNotice();
  int LatestRemote();
  int IndexOfPlayer(dp::DPID id) const;
  bool IsLocal(dp::DPID id) const;
  bool IsHostPlayer(dp::DPID id) const;
  dp::DPID LocalPlayerId() const;

  // Recording.
  void OpenDemo();
  void RecordRun(const std::string& run, int position);
  // Ends this proxy's demo: the writer thread writes the rest, the final summary, and closes
  // the file (waited for a moment); the phase word stays.
  void FinishRecording();
  // The process is ending (no other thread runs any more): the rest and the summary are written
  // on this thread.
  void WriteRecordingAtExit();
  // At every Send and Receive: records due go to the writer thread, and a recording the writer
  // had to stop is ended and the local player told, once.
  void RecordingStep();
  // FinishRecording, then the shared block's phase word says the session ended.
  void CloseDemo();
  bool HasOpenDemo() const { return FDemoWriter != nullptr; }
  const std::string& DemoFileName() const;

  // Where a chat line (type byte and 64 text bytes) from `sender` is handed to the chat
  // commands. True when the line is to be taken out of the packet. Today it only collects the
  // chat log.
  bool ChatLine(const std::string& line, dp::DPID sender);

  // A platform message that a player left, as Receive hands it over during the battle room.
  void DepartureStep(const void* message, dp::DWORD size);

 private:
  friend class TVersion1Table;
  ~TDPlay();

  // The version 1 table: the same object seen through IDirectPlay.
  class TVersion1 final : public dp::IDirectPlay {
   public:
    explicit TVersion1(TDPlay& owner) : FOwner(owner) {}
    KVX_DP_DECLARE_UNKNOWN
    KVX_DP_DECLARE_DIRECTPLAY1

   private:
    TDPlay& FOwner;
  };

  // The intercepted slots' work; errors escape to the slot's catch-all.
  dp::HRESULT SendCore(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize, bool& sent,
                       dp::HRESULT& realResult);
  dp::HRESULT ReceiveCore(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data, dp::DWORD* dataSize,
                          bool& received);
  void GetPlayerNameCore(dp::DPID id, const void* data, dp::DWORD dataSize);
  void TakeOverStep(dp::DPID* from);
  // A caught error: the lines to every game, then the crash notice (once per session) or the
  // error raised again to the game.
  void ErrorCaught(const char* firstLine, const std::string& message);
  void QueueForLocalGame(const std::string& run, dp::DPID from);

  // Game-state steps, one sub-packet each.
  void BattleRoomStep(std::string& keep, dp::DPID sender, int k, dp::DPID recipient);
  void LoadingStep(std::string& keep, dp::DPID sender);
  void PlayStep(std::string& keep, dp::DPID sender, int k, dp::DPID& recipient);
  void PlayFilters(std::string& keep, dp::DPID sender, std::uint32_t& finishedUnit, bool& haveFinished);
  void UnitListStep(const std::string& sub, dp::DPID sender, dp::DPID recipient);
  void StatusStep(const std::string& sub, std::string& keep, dp::DPID sender, int k);
  void AllianceStep(const std::string& sub, dp::DPID sender);
  void StatisticsStep(const std::string& sub, int k);
  void UnitStateStep(const std::string& sub, int k);
  void LoadingStarted();
  void StartRecordingAtLoading();
  std::string AutomaticDemoName();
  enum class TRecordingEnd { Close, Stopped, ProcessExit };
  void EndRecording(TRecordingEnd how);
  TDemoSummaryInfo SummaryNow();
  // A local text longer than a chat line, in as many lines as it takes.
  void SayLocalLines(const std::string& text);
  std::string MapPositionSub(int k, dp::DPID sender);
  void Drop(std::string& keep);

  std::uint32_t Now();
  TSharedBlock* Block();

  TRecorderLibrary& FLibrary;
  TVersion1 FVersion1{*this};
  std::atomic<dp::ULONG> FReferences{1};
  dp::IDirectPlay* FDPlayBase = nullptr;
  dp::IDirectPlay3A* FDPlay = nullptr;
  dp::HRESULT FCreateResult = dp::DP_OK;
  std::unique_ptr<TSessionState> FState;
  std::unique_ptr<TDemoFileWriter> FDemoFile;  // this proxy's open recording: the file and its thread
  std::unique_ptr<TLog2> FDemoWriter;          // the records, written into FDemoFile
  TStatsPlugin FStatsPlugin;
  // Working buffers of the packet in hand, kept so their capacity serves the next packet.
  std::string FPacket, FDecoded, FRun, FSub, FOut;
  std::string FStored, FStoredWork;  // the stored form of the run being recorded
  std::string FWork;                 // decompression and compression of the packet in hand
};

}  // namespace kvx::recorder
