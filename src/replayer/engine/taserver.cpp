// The hosted session: providers, opening with the recorded players' ids in recorded order,
// sending in their names, receiving, and closing.
#include "replayer/engine/taserver.h"

#include <algorithm>
#include <stdexcept>

#include "replayer/engine/dplay_binding.h"
#include "replayer/engine/result_text.h"
#include "wire/logging.h"
#include "wire/textdata.h"


namespace kvx {

namespace {

// Twenty placeholders are made per round, which is more than kMaxRecorded (10), so the n smallest
// ids can always be handed to the recorded players and the remaining ones destroyed.
constexpr int kPlaceholders = 20;
// After this many rounds whose ids wrapped, CreateRecordedPlayers gives up and returns false, and
// OpenSession shows kRestartText and ends the program.
constexpr int kMaxWrapRounds = 100;
constexpr char kSessionNamePrefix[] = "KELVRIX 0.98\xDF    ";
constexpr char kRestartText[] = "Whee, you have to restart the replayer..";
// The starting receive buffer; ReceiveMessage enlarges it when DirectPlay reports a bigger message
// and shrinks it back to this size after dropping an oversized one.
constexpr std::size_t kReceiveBufferSize = 10000;

// Enumeration callback whose context is the FProviders vector; the connection bytes are copied
// into the entry's own string, and a missing GUID, connection or name leaves that field empty.
dp::BOOL KVX_DPCALL CollectProvider(const dp::GUID* spGuid, void* connection, dp::DWORD connectionSize,
                                    const dp::DPNAME* name, dp::DWORD, void* context) {
  auto* list = static_cast<std::vector<TProviderEntry>*>(context);
  TProviderEntry entry;
  if (spGuid != nullptr) entry.SpGuid = *spGuid;
  if (connection != nullptr) entry.Connection.assign(static_cast<const char*>(connection), connectionSize);
  if (name != nullptr && name->lpszShortNameA != nullptr) entry.ShortName = name->lpszShortNameA;
  list->push_back(std::move(entry));
  return 1;  // always ask for the next one
}

struct TPlayerLine {
  dp::DPID Id;
  std::string Name;
};

// Enumeration callback for ListPlayers; a player without a short name is listed with an empty
// name.
dp::BOOL KVX_DPCALL CollectPlayer(dp::DPID id, dp::DWORD, const dp::DPNAME* name, dp::DWORD, void* context) {
  auto* list = static_cast<std::vector<TPlayerLine>*>(context);
  list->push_back({id, name != nullptr && name->lpszShortNameA != nullptr ? name->lpszShortNameA : ""});
  return 1;
}

std::string Decimal(std::uint32_t value) { return std::to_string(value); }

}  // namespace

// Takes a counted reference with AddRef, which the destructor or RecreateDirectPlay balances with
// Release.
TAServer::TAServer(dp::IDirectPlay3A* directPlay, TServerServices services, TServerSettings settings)
    : FServices(std::move(services)), FSettings(settings), FDirectPlay(directPlay) {
  if (FDirectPlay != nullptr) FDirectPlay->AddRef();
  // Without a Random service, a mutable captured state steps a linear congruential generator on
  // each call; `below` 0 gives 0, and the shift drops the low bits, which cycle quickly in such a
  // generator.
  if (!FServices.Random) {
    std::uint32_t state = 0x2545F491u;
    FServices.Random = [state](std::uint32_t below) mutable {
      state = state * 1664525u + 1013904223u;
      return below == 0 ? 0 : (state >> 8) % below;
    };
  }
  FReceiveBuffer.assign(kReceiveBufferSize, '\0');
  FPlayback = std::make_unique<TPlayback>(*this);
  ListProviders();
}

// CloseSession does nothing when no session is active, so destroying an idle server only releases
// the interface.
TAServer::~TAServer() {
  try {
    CloseSession();
  } catch (...) {
    // Closing happens as the window goes away; nobody is left to tell.
  }
  if (FDirectPlay != nullptr) FDirectPlay->Release();
}

// Each provider's item data is its index in FProviders, so a selected line maps straight back to
// Providers()[index].
void TAServer::ListProviders() {
  FProviders.clear();
  if (FDirectPlay == nullptr) return;
  FDirectPlay->EnumConnections(&dp::kGameApplicationGuid, CollectProvider, &FProviders, dp::DPCONNECTION_DIRECTPLAY);
  for (std::size_t i = 0; i < FProviders.size(); ++i)
    View().AddLine(TViewList::Providers, FProviders[i].ShortName, i);
}

// Each line is "name - id" with the DirectPlay id as item data; OpenSession calls this after the
// placeholders were renamed.
void TAServer::ListPlayers() {
  View().ClearList(TViewList::Players);
  std::vector<TPlayerLine> players;
  // Flags 0: the players of the current session (the instance is not consulted then).
  FDirectPlay->EnumPlayers(nullptr, CollectPlayer, &players, 0);
  for (const TPlayerLine& p : players) View().AddLine(TViewList::Players, p.Name + " - " + Decimal(p.Id), p.Id);
}

// CheckResult throws before the old object is released, so a failed creation leaves FDirectPlay as
// it was.
bool TAServer::RecreateDirectPlay() {
  dp::IDirectPlay3A* fresh = nullptr;
  CheckResult(CreateDirectPlay3A(FServices.EntryPoints, &fresh));
  if (FDirectPlay != nullptr) FDirectPlay->Release();
  FDirectPlay = fresh;
  return true;
}

// Every validation throws before anything is opened, and the demo is moved only after the session
// stands, so a failure leaves it with the caller.
bool TAServer::OpenSession(const TProviderEntry& provider, std::unique_ptr<TSaveFile>& demo) {
  if (FActive) CloseSession();
  if (!demo || demo->Status != kStatusValid || !demo->Loader)
    throw std::runtime_error("The demo is not loaded for replay.");
  if (demo->MaxUnits > kMaxUnitsPerPlayer)
    throw std::runtime_error("This demo allows " + std::to_string(demo->MaxUnits) +
                             " units per player; the replayer can replay demos of at most " +
                             std::to_string(kMaxUnitsPerPlayer) + ".");
  if (demo->PlayerCount < 1 || demo->PlayerCount > kMaxRecorded)
    throw std::runtime_error("The demo names no players.");
  if (FDirectPlay == nullptr) RecreateDirectPlay();

  std::string connection = provider.Connection;
  // The connection is copied because InitializeConnection takes a writable pointer; an empty block
  // is passed as null, and a second failure on the fresh object throws.
  if (FDirectPlay->InitializeConnection(connection.empty() ? nullptr : connection.data(), 0) != dp::DP_OK) {
    // An object initialised by an earlier session refuses a second initialisation.
    RecreateDirectPlay();
    connection = provider.Connection;
    CheckResult(FDirectPlay->InitializeConnection(connection.empty() ? nullptr : connection.data(), 0));
  }
  FProviderGuid = provider.SpGuid;

  FSessionName.fill('\0');
  // The name is cut to 99 characters, so the 100-byte array always keeps its last byte as the
  // terminating zero.
  const std::string name = (kSessionNamePrefix + demo->MapName).substr(0, FSessionName.size() - 1);
  std::copy(name.begin(), name.end(), FSessionName.begin());
  FSessionDesc = dp::DPSESSIONDESC2{};
  FSessionDesc.dwSize = sizeof(dp::DPSESSIONDESC2);
  FSessionDesc.dwFlags = 0;
  FSessionDesc.guidApplication = dp::kGameApplicationGuid;
  FSessionDesc.dwMaxPlayers = 100;
  FSessionDesc.dwCurrentPlayers = 0;
  FSessionDesc.lpszSessionNameA = FSessionName.data();
  FSessionDesc.lpszPasswordA = nullptr;
  FSessionDesc.dwUser1 = 0x68810080;
  FSessionDesc.dwUser2 = 4;
  FSessionDesc.dwUser3 = 0x000A000A;
  FSessionDesc.dwUser4 = 0x010301F4;
  CheckResult(FDirectPlay->Open(&FSessionDesc, dp::DPOPEN_CREATE));

  FRecordedCount = demo->PlayerCount;
  FUnitsPerPlayer = demo->MaxUnits;
  // All slots 1..kMaxRecorded are copied, including those past PlayerCount; CreateRecordedPlayers
  // then overwrites the slots the demo orders.
  for (int k = 1; k <= kMaxRecorded; ++k) FRecorded[k] = demo->Players[k];
  FLiveId.fill(0);
  FUnitBase.fill(0);
  FStatusNoticed.fill(false);
  bool created = false;
  // A DirectPlay failure while creating players closes the session before rethrowing, so nothing
  // stays open for the caller.
  try {
    created = CreateRecordedPlayers(*demo);
  } catch (...) {
    FDirectPlay->Close();
    throw;
  }
  if (!created) {
    FDirectPlay->Close();
    View().ShowError(kRestartText);
    View().EndProgram();
    return false;
  }
  ListPlayers();

  // The broadcast serial starts at -2 and falls by one with each broadcast sent through SendFrom
  // or SendGuaranteedFrom.
  FBroadcastSerial = -2;
  FCounter = 0;
  FWatcherCount = 0;
  FWatchers = TPlayers();
  FNewUnits.clear();
  FNewUnitOrder.clear();
  FNewUnitsFullNoticed = false;
  FReceiveBuffer.assign(kReceiveBufferSize, '\0');
  FUnitSync = TUnitSync(demo->UnitList);
  FUnitSync.DropDisabled();
  FNoCheat = false;
  FPhaseDone = false;
  FStarted = false;
  FDemo = std::move(demo);
  // A fresh TPlayback is built for each session, so nothing left over from an earlier replay
  // carries across.
  FPlayback = std::make_unique<TPlayback>(*this);
  FPlayback->ResetForSession(FUnitsPerPlayer);

  // The timer is stopped while its interval and handler change; from now on each tick runs
  // BattleRoomTick until the phase changes.
  FTimer.SetEnabled(false);
  FTimer.SetInterval(static_cast<std::uint32_t>(FSettings.Interval + 10));
  FTimer.SetHandler([this] { BattleRoomTick(); });
  FTimer.SetEnabled(true);
  FPhase = TPhase::BattleRoom;
  FActive = true;
  return true;
}

// Creates 20 placeholders so that the first n, sorted, keep the recorded ids' order; a round
// whose ids wrapped past 0xFFFFFFFF is discarded. False after too many wrapped rounds.
bool TAServer::CreateRecordedPlayers(const TSaveFile& demo) {
  // Players made in the current round; destroyMade removes them all and empties the list for the
  // next round.
  std::vector<dp::DPID> made;
  auto destroyMade = [&] {
    for (dp::DPID id : made) FDirectPlay->DestroyPlayer(id);
    made.clear();
  };
  for (int round = 0;; ++round) {
    for (int number = 1; number <= kPlaceholders; ++number) {
      std::string text = "Pingvin " + std::to_string(number);
      dp::DPNAME name{sizeof(dp::DPNAME), 0, text.data(), text.data()};
      std::string data(21, '\0');
      data[19] = 0x50;
      dp::DPID id = 0;
      const dp::HRESULT result =
          FDirectPlay->CreatePlayer(&id, &name, nullptr, data.data(), static_cast<dp::DWORD>(data.size()), 0);
      // On a failed creation this round's players are destroyed before the error is thrown.
      if (result != dp::DP_OK) {
        destroyMade();
        throw EDirectPlayError(result);
      }
      made.push_back(id);
      View().AddLine(TViewList::Players, std::to_string(number) + " - " + Decimal(id), id);
    }
    // Only the ends are compared: in a round whose ids wrapped, the last id is smaller than the
    // first (for example first 0xFFFFFFF8, last 0x0000000B), so the round is thrown away and the
    // session reopened.
    if (made.front() <= made.back()) break;
    destroyMade();
    FDirectPlay->Close();
    if (round + 1 >= kMaxWrapRounds) return false;
    CheckResult(FDirectPlay->Open(&FSessionDesc, dp::DPOPEN_CREATE));
  }

  // After sorting, IdOrder's r-th entry takes the r-th smallest live id, so the live ids keep the
  // recorded ids' relative order; unit bases follow the same order, for example r = 3 with 500
  // units gives base 1000, units 1001..1500.
  std::sort(made.begin(), made.end());
  const int n = FRecordedCount;
  for (int r = 1; r <= n; ++r) {
    const int k = static_cast<int>(demo.IdOrder[r]);
    if (k < 1 || k > n) continue;  // the reader's order names every player once
    std::string text = demo.Players[k].Name;
    dp::DPNAME name{sizeof(dp::DPNAME), 0, text.data(), text.data()};
    FDirectPlay->SetPlayerName(made[r - 1], &name, dp::DPSET_GUARANTEED);
    FLiveId[k] = made[r - 1];
    FRecorded[k] = demo.Players[k];
    FUnitBase[k] = (r - 1) * static_cast<std::int32_t>(demo.MaxUnits);
  }
  // Placeholders from index n onward are not needed and are destroyed.
  for (int i = n; i < kPlaceholders; ++i) FDirectPlay->DestroyPlayer(made[i]);
  return true;
}

// FActive is cleared first, so a repeated call returns at once; the interface is kept for the next
// OpenSession, which initialises it again or replaces it.
void TAServer::CloseSession() {
  if (!FActive) return;
  FActive = false;
  FTimer.SetEnabled(false);
  FPhase = TPhase::Idle;
  for (int k = 1; k <= FRecordedCount; ++k) FDirectPlay->DestroyPlayer(FLiveId[k]);
  FDirectPlay->Close();
  FWatchers = TPlayers();
  FWatcherCount = 0;
  FUnitSync = TUnitSync();
  FNewUnits.clear();
  FNewUnitOrder.clear();
  FPlayback = std::make_unique<TPlayback>(*this);
  FDemo.reset();
}

// A linear search; 0 can mean "none" because recorded indexes start at 1.
int TAServer::RecordedIndexOfLiveId(dp::DPID id) const {
  for (int k = 1; k <= FRecordedCount; ++k)
    if (FLiveId[k] == id) return k;
  return 0;
}

bool TAServer::IsRecordedId(dp::DPID id) const { return RecordedIndexOfLiveId(id) != 0; }

// An index outside 1..n is logged and the send dropped; the bytes are copied because Send takes a
// writable buffer.
void TAServer::SendWire(int k, std::uint32_t to, dp::DWORD flags, const std::string& wire) {
  if (k < 1 || k > FRecordedCount || FDirectPlay == nullptr) {
    Log.AddInt("no recorded player to send from: ", k);
    return;
  }
  std::string bytes = wire;
  FDirectPlay->Send(FLiveId[k], to, flags, bytes.data(), static_cast<dp::DWORD>(bytes.size()));
}

void TAServer::SendWireFrom(int k, std::uint32_t to, const std::string& wire) { SendWire(k, to, 0, wire); }

// Unguaranteed packets carry serial 0, yet a broadcast still lowers FBroadcastSerial, so the next
// guaranteed broadcast gets the next lower number.
void TAServer::SendFrom(int k, std::uint32_t to, TPacket packet) {
  packet.SetSerial(0);
  SendWire(k, to, 0, packet.ToWire());
  if (to == dp::DPID_ALLPLAYERS) --FBroadcastSerial;
}

void TAServer::SendGuaranteedFrom(int k, std::uint32_t to, TPacket packet) {
  // A guaranteed broadcast carries the current counter and then lowers it: starting at -2, the
  // first carries 0xFFFFFFFE and the next 0xFFFFFFFD.
  if (to == dp::DPID_ALLPLAYERS) packet.SetSerial(static_cast<std::uint32_t>(FBroadcastSerial));
  SendWire(k, to, dp::DPSEND_GUARANTEED, packet.ToWire());
  if (to == dp::DPID_ALLPLAYERS) --FBroadcastSerial;
}

void TAServer::SendChat(int k, const std::string& text) { SendFrom(k, dp::DPID_ALLPLAYERS, TChat(text)); }

// The line always reaches lbChat; it goes out only while a session is active.
void TAServer::OperatorChat(const std::string& text) {
  View().AddLine(TViewList::Chat, text);
  if (FActive) SendGuaranteedFrom(1, dp::DPID_ALLPLAYERS, TChat(text));
}

bool TAServer::ReceiveMessage(TNetMessage& message) {
  if (FDirectPlay == nullptr) return false;
  for (;;) {
    dp::DPID from = 0;
    dp::DPID to = 0;
    dp::DWORD size = static_cast<dp::DWORD>(FReceiveBuffer.size());
    const dp::HRESULT result = FDirectPlay->Receive(&from, &to, dp::DPRECEIVE_ALL, FReceiveBuffer.data(), &size);
    // If the reported size is no larger than the buffer, retrying would loop forever, so the call
    // reports no message.
    if (result == dp::DPERR_BUFFERTOOSMALL) {
      // The message stays queued; take it with a buffer of the size reported.
      if (size <= FReceiveBuffer.size()) return false;
      FReceiveBuffer.assign(size, '\0');
      continue;
    }
    if (result != dp::DP_OK) return false;
    // The oversized message has already left the queue; the buffer returns to its starting size
    // and the loop takes the next message.
    if (size > kMaxGamePacket) {
      Log.AddInt("dropped a message longer than a game packet: ", static_cast<std::int32_t>(size));
      FReceiveBuffer.assign(kReceiveBufferSize, '\0');
      continue;
    }
    message.From = from;
    message.To = to;
    message.Data.assign(FReceiveBuffer.data(), size);
    return true;
  }
}

std::optional<std::string> TAServer::PlayerShortName(std::uint32_t id) {
  if (FDirectPlay == nullptr) return std::nullopt;
  dp::DWORD size = 0;
  if (FDirectPlay->GetPlayerName(id, nullptr, &size) != dp::DPERR_BUFFERTOOSMALL) return std::nullopt;
  // Aligned storage: the record holds pointers into the rest of the buffer.
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  size = static_cast<dp::DWORD>(buffer.size() * sizeof(std::uint64_t));
  if (FDirectPlay->GetPlayerName(id, buffer.data(), &size) != dp::DP_OK) return std::nullopt;
  const auto* name = reinterpret_cast<const dp::DPNAME*>(buffer.data());
  return name->lpszShortNameA != nullptr ? std::string(name->lpszShortNameA) : std::string();
}

// A position outside the watcher list gives id 0.
std::uint32_t TAServer::WatcherId(int position) {
  return position >= 0 && static_cast<std::size_t>(position) < FWatchers.PlayerCount()
             ? FWatchers.PlayerAt(static_cast<std::size_t>(position)).Id
             : 0;
}

bool TAServer::WatcherHasTaken(int position) {
  return position >= 0 && static_cast<std::size_t>(position) < FWatchers.PlayerCount() &&
         FWatchers.PlayerAt(static_cast<std::size_t>(position)).HasTaken;
}

void TAServer::SetWatcherHasTaken(int position) {
  if (position >= 0 && static_cast<std::size_t>(position) < FWatchers.PlayerCount())
    FWatchers.PlayerAt(static_cast<std::size_t>(position)).HasTaken = true;
}

// Watchers beyond the participant limit never loaded the game: playback treats them as gone.
bool TAServer::WatcherLeft(int position) {
  // A position outside the list counts as a watcher that has left.
  if (position < 0 || static_cast<std::size_t>(position) >= FWatchers.PlayerCount()) return true;
  // For example, with 3 recorded players the limit is 12, so positions 12 and above count as gone.
  return FWatchers.PlayerAt(static_cast<std::size_t>(position)).Left || position >= WatcherLimit();
}

void TAServer::SetupPositionSlider(int maximum, int frequency) {
  View().SetMaximum(TViewBar::Game, maximum);
  View().SetFrequency(TViewBar::Game, frequency);
  View().SetEnabled(TViewBar::Game, true);
}

// Uses the same interval as the battle room but replaces the handler, so later ticks run
// PlaybackTick.
void TAServer::StartPlaybackTimer() {
  FTimer.SetInterval(static_cast<std::uint32_t>(FSettings.Interval + 10));
  FTimer.SetHandler([this] { FPlayback->PlaybackTick(); });
  FTimer.SetEnabled(true);
}

// Fifteen participants minus the recorded players, never below zero: 10 recorded players leave 5
// watchers.
int TAServer::WatcherLimit() const { return std::max(0, kMaxParticipants - FRecordedCount); }

std::optional<TIdent> TAServer::RecordedStatus(int k) const {
  if (k < 1 || k > FRecordedCount) return std::nullopt;
  const TPacket packet = TPacket::CreateFromWire(FRecorded[k].StatusPacket);
  // The demo's status must be long enough to hold a whole first TIdent sub-packet, and that
  // sub-packet must have TIdent's type.
  if (packet.Data.size() < kFirstSubPacket + TIdent::kLength || packet.FirstType() != TIdent::kType)
    return std::nullopt;
  return TIdent::CreateCopy(packet);
}

}  // namespace kvx
