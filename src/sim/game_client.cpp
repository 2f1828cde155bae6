// The scripted game's DirectPlay calls, in the order and shape the game makes them.
#include "sim/game_client.h"

#include <algorithm>
#include <cstring>

#include "sim/game_subpackets.h"
#include "wire/packet.h"
#include "wire/textdata.h"

namespace kvx::sim {
namespace {

// A message larger than this is not a game packet; the buffer does not grow past it.
constexpr std::uint32_t kLargestMessage = 1u << 20;

// One enumerated session: the instance to join and its name.
struct TSessionSeen {
  dp::GUID Instance;
  std::string Name;
};

// Enumeration callback: a timeout or a null session ends enumeration by returning 0. A null name
// is kept as an empty string.
dp::BOOL KVX_DPCALL CollectSession(const dp::DPSESSIONDESC2* session, dp::DWORD*, dp::DWORD flags, void* context) {
  if ((flags & dp::DPESC_TIMEDOUT) != 0 || session == nullptr) return 0;
  auto* seen = static_cast<std::vector<TSessionSeen>*>(context);
  seen->push_back({session->guidInstance, session->lpszSessionNameA != nullptr ? session->lpszSessionNameA : ""});
  return 1;
}

// Keeps only player ids; groups are skipped, and enumeration always continues.
dp::BOOL KVX_DPCALL CollectPlayer(dp::DPID id, dp::DWORD type, const dp::DPNAME*, dp::DWORD, void* context) {
  if (type == dp::DPPLAYERTYPE_PLAYER) static_cast<std::vector<dp::DPID>*>(context)->push_back(id);
  return 1;
}

// A text a name record points to, taken only when the pointer lies inside the returned block.
std::string TextInBlock(const char* text, const char* block, std::size_t size) {
  // Example: in a 40-byte block, a name pointer at offset 30 reads at most 10 bytes; strnlen stops
  // at a terminator or at the block's end.
  if (text == nullptr || text < block || text >= block + size) return {};
  const std::size_t room = static_cast<std::size_t>(block + size - text);
  return std::string(text, strnlen(text, room));
}

}  // namespace

// The packet is parsed before `wire` is moved into the entry. If the checks fail, only Wire is set
// and Decoded stays false.
TTrafficEntry DecodeWire(std::string wire) {
  TTrafficEntry entry;
  const TPacket packet = TPacket::CreateFromWire(wire);
  entry.Wire = std::move(wire);
  if (entry.Wire.size() >= 7 && packet.Data != kChecksumErrorText && packet.Data.size() >= 7) {
    entry.Decoded = true;
    entry.Serial = packet.GetSerial();
    entry.SubPackets = SplitRun(packet.SubPacketData());
  }
  return entry;
}

// Serials count down from knobs.FirstSerial; the receive buffer starts at the size the knobs give.
TGameClient::TGameClient(dp::TDirectPlayEntryPoints binding, TClock& clock, std::string name, TGameKnobs knobs)
    : binding_(std::move(binding)), clock_(clock), name_(std::move(name)), knobs_(knobs),
      serial_(knobs.FirstSerial), buffer_(knobs.ReceiveBufferBytes) {}

// Closes the session before releasing the objects it runs on.
TGameClient::~TGameClient() {
  Close();
  Release();
}

// Fails with DPERR_ALREADYINITIALIZED on a second call and DPERR_UNAVAILABLE when the chosen entry
// point is missing. It fails with DPERR_GENERIC when a call succeeds but returns a null object.
dp::HRESULT TGameClient::Create() {
  if (dp3_ != nullptr) return dp::DPERR_ALREADYINITIALIZED;
  void* three = nullptr;
  dp::HRESULT result;
  if (knobs_.Route == TCreateRoute::DirectPlayCreate) {
    if (!binding_.DirectPlayCreate) return dp::DPERR_UNAVAILABLE;
    dp::GUID provider = knobs_.Provider;
    result = binding_.DirectPlayCreate(&provider, &dp1_, nullptr);
    // dp1_ is kept so that Release can drop it later.
    if (result != dp::DP_OK || dp1_ == nullptr) return result != dp::DP_OK ? result : dp::DPERR_GENERIC;
    result = dp1_->QueryInterface(dp::IID_IDirectPlay3A, &three);
  } else {
    if (!binding_.DirectPlayLobbyCreateA) return dp::DPERR_UNAVAILABLE;
    result = binding_.DirectPlayLobbyCreateA(nullptr, &lobby_, nullptr, nullptr, 0);
    if (result != dp::DP_OK || lobby_ == nullptr) return result != dp::DP_OK ? result : dp::DPERR_GENERIC;
    dp::IDirectPlay2A* two = nullptr;
    result = lobby_->Connect(0, &two, nullptr);
    if (result != dp::DP_OK || two == nullptr) return result != dp::DP_OK ? result : dp::DPERR_GENERIC;
    result = two->QueryInterface(dp::IID_IDirectPlay3A, &three);
    // Only the IDirectPlay3A reference from the query is kept.
    two->Release();
    // A lobby's Connect hands over an object already in the session its settings name.
    lobbied_ = open_ = result == dp::DP_OK;
  }
  if (result != dp::DP_OK) return result;
  dp3_ = static_cast<dp::IDirectPlay3A*>(three);
  return dp::DP_OK;
}

dp::HRESULT TGameClient::Host(const std::string& sessionName) {
  if (dp3_ == nullptr) return dp::DPERR_UNINITIALIZED;
  if (lobbied_) return dp::DP_OK;  // the lobby opened the session already
  // Clears players and the local id from any earlier session.
  ForgetSession();
  std::string name = sessionName;
  dp::DPSESSIONDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = knobs_.SessionFlags;
  desc.guidApplication = dp::kGameApplicationGuid;
  desc.dwMaxPlayers = knobs_.SessionMaxPlayers;
  // Points at a local copy, since the descriptor takes a non-const pointer.
  desc.lpszSessionNameA = name.data();
  const dp::HRESULT result = dp3_->Open(&desc, dp::DPOPEN_CREATE);
  open_ = result == dp::DP_OK;
  return result;
}

dp::HRESULT TGameClient::Join(const std::string& sessionName) {
  if (dp3_ == nullptr) return dp::DPERR_UNINITIALIZED;
  if (lobbied_) return dp::DP_OK;  // the lobby joined the session already
  ForgetSession();
  dp::DPSESSIONDESC2 desc{};
  desc.dwSize = sizeof desc;
  desc.guidApplication = dp::kGameApplicationGuid;
  std::vector<TSessionSeen> sessions;
  dp::HRESULT result = dp3_->EnumSessions(&desc, 0, CollectSession, &sessions, dp::DPENUMSESSIONS_AVAILABLE);
  if (result != dp::DP_OK) return result;
  // An empty sessionName takes the first session enumerated.
  auto found = std::find_if(sessions.begin(), sessions.end(), [&](const TSessionSeen& s) {
    return sessionName.empty() || s.Name == sessionName;
  });
  if (found == sessions.end()) return dp::DPERR_NOSESSIONS;
  desc.guidInstance = found->Instance;
  result = dp3_->Open(&desc, dp::DPOPEN_JOIN);
  open_ = result == dp::DP_OK;
  return result;
}

dp::HRESULT TGameClient::CreateLocalPlayer() {
  if (dp3_ == nullptr) return dp::DPERR_UNINITIALIZED;
  std::string shortName = name_, longName = name_;
  dp::DPNAME name{sizeof(dp::DPNAME), 0, shortName.data(), longName.data()};
  dp::DPID id = 0;
  dp::HRESULT result = dp3_->CreatePlayer(&id, &name, nullptr, nullptr, 0, 0);
  if (result != dp::DP_OK) return result;
  // Set before LearnPlayer so the local player is never reported through OnPlayerJoined.
  localId_ = id;
  result = LearnPlayer(id);
  if (result != dp::DP_OK) return result;
  std::vector<dp::DPID> ids;
  result = dp3_->EnumPlayers(nullptr, CollectPlayer, &ids, dp::DPENUMPLAYERS_ALL);
  if (result != dp::DP_OK) return result;
  for (dp::DPID other : ids) {
    // Each other player not yet known fires OnPlayerJoined; failures while learning them are
    // ignored.
    if (other != localId_) LearnPlayer(other);
  }
  return dp::DP_OK;
}

dp::HRESULT TGameClient::LearnPlayer(dp::DPID id) {
  if (dp3_ == nullptr) return dp::DPERR_UNINITIALIZED;
  dp::DWORD size = 0;
  // First call with no buffer to learn the size; it may return either DPERR_BUFFERTOOSMALL or
  // DP_OK.
  dp::HRESULT result = dp3_->GetPlayerName(id, nullptr, &size);
  if (result != dp::DPERR_BUFFERTOOSMALL && result != dp::DP_OK) return result;
  if (size < sizeof(dp::DPNAME) || size > kLargestMessage) return dp::DPERR_GENERIC;
  std::vector<char> block(size);
  result = dp3_->GetPlayerName(id, block.data(), &size);
  if (result != dp::DP_OK) return result;
  dp::DPNAME record;
  // The record is copied out of the block; its name pointers are used only when they point inside
  // the block.
  std::memcpy(&record, block.data(), sizeof record);
  TKnownPlayer player{id, TextInBlock(record.lpszShortNameA, block.data(), size),
                      TextInBlock(record.lpszLongNameA, block.data(), size)};
  auto known = std::find_if(players_.begin(), players_.end(), [&](const TKnownPlayer& p) { return p.Id == id; });
  // A known player is updated in place without a callback; only a new one fires OnPlayerJoined.
  if (known != players_.end()) {
    *known = player;
  } else {
    players_.push_back(player);
    if (id != localId_ && OnPlayerJoined) OnPlayerJoined(player);
  }
  return dp::DP_OK;
}

// The pointer is valid only until players_ next changes.
const TKnownPlayer* TGameClient::FindPlayer(dp::DPID id) const {
  auto it = std::find_if(players_.begin(), players_.end(), [&](const TKnownPlayer& p) { return p.Id == id; });
  return it == players_.end() ? nullptr : &*it;
}

dp::HRESULT TGameClient::SendRun(dp::DPID to, const std::string& run, bool guaranteed) {
  TPacket packet = TPacket::CreateWithBody(run);
  packet.SetSerial(serial_);
  // Example: with serial_ at 100, a broadcast is stamped 100 and the next packet gets 99. A
  // private send without PrivatePacketsCountSerial leaves 100 for the next packet.
  if (to == dp::DPID_ALLPLAYERS || knobs_.PrivatePacketsCountSerial) --serial_;
  return SendRaw(to, packet.ToWire(), guaranteed ? dp::DPSEND_GUARANTEED : 0);
}

dp::HRESULT TGameClient::SendRaw(dp::DPID to, const std::string& bytes, dp::DWORD flags) {
  return SendRawFrom(localId_, to, bytes, flags);
}

// The extra player is not added to players_ and does not change localId_.
dp::HRESULT TGameClient::CreateExtraPlayer(const std::string& name, dp::DPID& id) {
  if (dp3_ == nullptr) return dp::DPERR_UNINITIALIZED;
  std::string shortName = name, longName = name;
  dp::DPNAME record{sizeof(dp::DPNAME), 0, shortName.data(), longName.data()};
  return dp3_->CreatePlayer(&id, &record, nullptr, nullptr, 0, 0);
}

dp::HRESULT TGameClient::SendRawFrom(dp::DPID from, dp::DPID to, const std::string& bytes, dp::DWORD flags) {
  // Decoded before sending, so the entry exists even without an object and records
  // DPERR_UNINITIALIZED.
  TTrafficEntry entry = Decode(true, from, to, flags, bytes);
  if (dp3_ == nullptr) {
    entry.Result = dp::DPERR_UNINITIALIZED;
  } else {
    // Send takes a non-const buffer, so a copy is passed.
    std::string copy = bytes;
    entry.Result = dp3_->Send(from, to, flags, copy.data(), static_cast<dp::DWORD>(copy.size()));
  }
  Record(entry);
  return entry.Result;
}

TTrafficEntry TGameClient::Decode(bool sent, dp::DPID from, dp::DPID to, dp::DWORD flags, std::string wire) const {
  TTrafficEntry entry = DecodeWire(std::move(wire));
  entry.Sent = sent;
  entry.Time = clock_.TickCount();
  entry.From = from;
  entry.To = to;
  entry.Flags = flags;
  return entry;
}

// The callback runs before the entry is kept, and KeepTraffic decides whether traffic_ grows.
void TGameClient::Record(const TTrafficEntry& entry) {
  if (OnTraffic) OnTraffic(entry);
  if (KeepTraffic) traffic_.push_back(entry);
}

std::vector<TTrafficEntry> TGameClient::Poll() {
  std::vector<TTrafficEntry> got;
  if (dp3_ == nullptr) return got;
  for (;;) {
    dp::DPID from = 0, to = 0;
    dp::DWORD size = static_cast<dp::DWORD>(buffer_.size());
    const dp::HRESULT result = dp3_->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer_.data(), &size);
    if (result == dp::DPERR_BUFFERTOOSMALL) {
      // DirectPlay keeps the message queued and says how much room it needs.
      if (size <= buffer_.size() || size > kLargestMessage) break;
      buffer_.resize(size);
      continue;
    }
    if (result != dp::DP_OK) break;  // DPERR_NOMESSAGES ends the loop; so does any failure
    // The copy never reads past the buffer, even if `size` exceeds it.
    const std::string bytes(buffer_.data(), std::min<std::size_t>(size, buffer_.size()));
    if (from == dp::DPID_SYSMSG) {
      TTrafficEntry entry;
      entry.Time = clock_.TickCount();
      entry.To = to;
      entry.System = true;
      entry.Wire = bytes;
      entry.SystemType = GetU32(bytes, 0);
      // The subject is read only when the message holds at least 12 bytes.
      entry.Subject = bytes.size() >= 12 ? GetU32(bytes, 8) : 0;
      Record(entry);
      got.push_back(entry);
      // A newcomer is learned only if it is a player, not us, our id is already known and
      // LearnNewcomers is set.
      if (entry.SystemType == dp::DPSYS_CREATEPLAYERORGROUP && bytes.size() >= 12 &&
          GetU32(bytes, 4) == dp::DPPLAYERTYPE_PLAYER && entry.Subject != localId_ && localId_ != 0 &&
          LearnNewcomers) {
        LearnPlayer(entry.Subject);
      } else if (entry.SystemType == dp::DPSYS_DESTROYPLAYERORGROUP && bytes.size() >= 12) {
        auto it = std::find_if(players_.begin(), players_.end(),
                               [&](const TKnownPlayer& p) { return p.Id == entry.Subject; });
        // An unknown id or our own id is ignored; otherwise the player is removed and OnPlayerLeft
        // fires.
        if (it != players_.end() && it->Id != localId_) {
          players_.erase(it);
          if (OnPlayerLeft) OnPlayerLeft(entry.Subject);
        }
      }
      continue;
    }
    TTrafficEntry entry = Decode(false, from, to, 0, bytes);
    Record(entry);
    got.push_back(std::move(entry));
  }
  return got;
}

void TGameClient::ForgetSession() {
  // A rematch on the same object meets new players under new ids.
  players_.clear();
  localId_ = 0;
}

dp::HRESULT TGameClient::Close() {
  // Closes only an open session, and clears open_ first so a second call returns DP_OK at once.
  if (dp3_ == nullptr || !open_) return dp::DP_OK;
  open_ = false;
  return dp3_->Close();
}

void TGameClient::Release() {
  if (dp3_ != nullptr) dp3_->Release();
  if (dp1_ != nullptr) dp1_->Release();
  if (lobby_ != nullptr) lobby_->Release();
  // All three pointers are cleared, so a repeated call releases nothing.
  dp3_ = nullptr;
  dp1_ = nullptr;
  lobby_ = nullptr;
}

}  // namespace kvx::sim
