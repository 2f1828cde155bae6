// The loading phase: the watchers' progress, the replayer's own progress bar, the start
// signal, and the hand-over to the playback once every watcher has loaded.
#include <algorithm>
#include <stdexcept>

#include "protocol/builder_forms.h"
#include "replayer/engine/taserver.h"
#include "wire/logging.h"
#include "wire/textdata.h"


namespace kvx {

namespace {
constexpr std::size_t kMinGameMessage = 8;
constexpr std::size_t kMinSystemMessage = 12;
constexpr std::size_t kUnitStateMinimum = 7;  // type, length word and the tick
constexpr int kLoadingStep = 5;
}  // namespace

void TAServer::StartLoading() {
  if (!FDemo || !FDemo->Loader) throw std::runtime_error("The demo is not loaded for replay.");
  FCounter = 0;
  FStarted = false;
  FPhaseDone = false;
  FLoadingPosition = 0;
  View().SetPosition(TViewBar::Loading, 0);
  for (std::size_t j = 0; j < FWatchers.PlayerCount(); ++j) FWatchers.PlayerAt(j).SyncState = 0;
  FUnitsPerPlayer = FDemo->MaxUnits;
  std::unique_ptr<TContLoad> loader = std::move(FDemo->Loader);
  const auto lastMove = FDemo->LastMove;
  FDemo.reset();  // the recorded players' data stays in FRecorded
  FPhase = TPhase::Loading;
  FTimer.SetHandler([this] { LoadingTick(); });
  FTimer.SetEnabled(true);
  FPlayback->TakeLoader(std::move(loader), lastMove);  // opens the file and loads its first block
}

void TAServer::HandleLoadingMessage(const TNetMessage& message) {
  if (message.From == dp::DPID_SYSMSG) {
    // A watcher that leaves while loading counts as loaded, so it cannot hold up everyone.
    if (message.To != FLiveId[1] || message.Data.size() < kMinSystemMessage) return;
    if (GetU32(message.Data, 0) != dp::DPSYS_DESTROYPLAYERORGROUP) return;  // late joiners are ignored
    if (TPlayer* w = FWatchers.FindPlayer(GetU32(message.Data, 8))) {
      w->Left = true;
      w->SyncState = 1;
      View().AddLine(TViewList::Loading, "A watcher left");
    }
    return;
  }
  if (IsRecordedId(message.From) || message.Data.size() < kMinGameMessage) return;
  std::string rest = message.Data;
  // Each split takes at least one byte of a packet of at most kMaxGamePacket bytes.
  for (std::size_t splits = 0; !rest.empty() && splits <= kMaxGamePacket; ++splits) {
    std::string first;
    TPacket::SplitFirst(rest, first);
    const TPacket packet = TPacket::CreateFromWire(first);
    if (packet.Data.size() <= kFirstSubPacket || packet.Data == kChecksumErrorText || packet.Data == kNoDataText)
      return;
    const std::size_t length = packet.Data.size() - kFirstSubPacket;
    if (packet.FirstType() == TProgress::kType && length >= TProgress::kLength) {
      View().AddLine(TViewList::Loading, std::to_string(TProgress::CreateCopy(packet).GetPercent()));
    } else if (packet.FirstType() == 0x2C && length >= kUnitStateMinimum) {
      if (TPlayer* w = FWatchers.FindPlayer(message.From)) w->SyncState = 1;
    }
  }
}

void TAServer::LoadingTick() {
  TNetMessage message;
  while (ReceiveMessage(message)) HandleLoadingMessage(message);

  ++FCounter;
  if (!FPhaseDone) {
    FLoadingPosition = std::min(100, FLoadingPosition + kLoadingStep);
    View().SetPosition(TViewBar::Loading, FLoadingPosition);
    if (FLoadingPosition >= 100) FPhaseDone = true;
  }
  const int n = FRecordedCount;
  const int taking = std::min(WatcherLimit(), static_cast<int>(FWatchers.PlayerCount()));
  if (FCounter % 10 == 0) {
    for (int k = 1; k <= n; ++k) SendGuaranteedFrom(k, dp::DPID_ALLPLAYERS, TProgress(FLoadingPosition));
    if (FPhaseDone) {
      for (int k = 1; k <= n; ++k) {
        Log.Add("Starting");
        SendGuaranteedFrom(k, dp::DPID_ALLPLAYERS, StartGamePacket());
      }
      for (int j = 0; j < taking; ++j) {
        const TPlayer& w = FWatchers.PlayerAt(static_cast<std::size_t>(j));
        if (w.Left) continue;
        if (auto slot = LoadedSlotPacket(n + 1 + j)) SendGuaranteedFrom(1, w.Id, *slot);
      }
      FStarted = true;
    }
  }
  if (!FStarted || !FPhaseDone) return;
  for (int j = 0; j < taking; ++j)
    if (FWatchers.PlayerAt(static_cast<std::size_t>(j)).SyncState <= 0) return;
  StartPlayback();
}

void TAServer::StartPlayback() {
  FPhase = TPhase::Playback;
  FPlayback->StartPlayback();
}

}  // namespace kvx
