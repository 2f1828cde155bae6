// Playing a call log back through the real recorder core: below the recorder's proxy a
// scripted DirectPlay object answers every call from the log (player ids, names, addresses,
// sessions, and the messages the network delivered); above it the game's logged calls are
// made again, on the log's clock and date. What the recorder hands the game and forwards to
// the network is written out and compared with the log where the log holds it.
#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dplay.h"

namespace kvx::sim {

struct TCallLogLines {
  nlohmann::json Header;             // the first line's notes (empty when the log has none)
  std::vector<nlohmann::json> Lines;  // every call line, in order
};
// Reads JSON lines; a line that is not JSON is skipped and counted.
TCallLogLines ReadCallLog(std::istream& in, int* badLines = nullptr);

// A message the scripted network delivers.
struct TDelivery {
  dp::DPID From = 0;
  dp::DPID To = 0;
  std::string Data;
};

// The DirectPlay object below the recorder during a replay: it answers from what the log says
// the platform answered, and keeps what the recorder sent.
class TScriptedDirectPlay final : public dp::IDirectPlay3A, public dp::IDirectPlay {
 public:
  explicit TScriptedDirectPlay(const std::vector<nlohmann::json>& platformLines);
  TScriptedDirectPlay(const TScriptedDirectPlay&) = delete;
  TScriptedDirectPlay& operator=(const TScriptedDirectPlay&) = delete;

  dp::IDirectPlay* AsDirectPlay() { return static_cast<dp::IDirectPlay*>(this); }
  void Deliver(TDelivery message) { pending_.push_back(std::move(message)); }
  std::size_t Pending() const { return pending_.size(); }
  // Every Send the recorder made, in order.
  struct TSent {
    dp::DPID From, To;
    dp::DWORD Flags;
    std::string Data;
  };
  const std::vector<TSent>& Sent() const { return sent_; }

  dp::HRESULT KVX_DPCALL QueryInterface(const dp::GUID& iid, void** object) override;
  dp::ULONG KVX_DPCALL AddRef() override;
  dp::ULONG KVX_DPCALL Release() override;

  dp::HRESULT KVX_DPCALL AddPlayerToGroup(dp::DPID group, dp::DPID player) override;
  dp::HRESULT KVX_DPCALL Close() override;
  dp::HRESULT KVX_DPCALL CreateGroup(dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL CreatePlayer(dp::DPID* id, dp::DPNAME* name, dp::HANDLE event, void* data, dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL DeletePlayerFromGroup(dp::DPID group, dp::DPID player) override;
  dp::HRESULT KVX_DPCALL DestroyGroup(dp::DPID id) override;
  dp::HRESULT KVX_DPCALL DestroyPlayer(dp::DPID id) override;
  dp::HRESULT KVX_DPCALL EnumGroupPlayers(dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumGroups(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumPlayers(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumSessions(dp::DPSESSIONDESC2* desc, dp::DWORD timeout, dp::EnumSessionsCallback2 callback, void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetCaps(dp::DPCAPS* caps, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetGroupData(dp::DPID group, void* data, dp::DWORD* dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetGroupName(dp::DPID group, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL GetMessageCount(dp::DPID id, dp::DWORD* count) override;
  dp::HRESULT KVX_DPCALL GetPlayerAddress(dp::DPID id, void* address, dp::DWORD* addressSize) override;
  dp::HRESULT KVX_DPCALL GetPlayerCaps(dp::DPID id, dp::DPCAPS* caps, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetPlayerData(dp::DPID id, void* data, dp::DWORD* dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetPlayerName(dp::DPID id, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL GetSessionDesc(void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL Initialize(dp::GUID* guid) override;
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize) override;
  dp::HRESULT KVX_DPCALL SetGroupData(dp::DPID group, void* data, dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetGroupName(dp::DPID group, dp::DPNAME* name, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetPlayerData(dp::DPID id, void* data, dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetPlayerName(dp::DPID id, dp::DPNAME* name, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SetSessionDesc(dp::DPSESSIONDESC2* desc, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL AddGroupToGroup(dp::DPID parent, dp::DPID group) override;
  dp::HRESULT KVX_DPCALL CreateGroupInGroup(dp::DPID parent, dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL DeleteGroupFromGroup(dp::DPID parent, dp::DPID group) override;
  dp::HRESULT KVX_DPCALL EnumConnections(const dp::GUID* application, dp::EnumConnectionsCallback callback, void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL EnumGroupsInGroup(dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL GetGroupConnectionSettings(dp::DWORD flags, dp::DPID group, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL InitializeConnection(void* connection, dp::DWORD flags) override;
  dp::HRESULT KVX_DPCALL SecureOpen(const dp::DPSESSIONDESC2* desc, dp::DWORD flags, const dp::DPSECURITYDESC* security, const dp::DPCREDENTIALS* credentials) override;
  dp::HRESULT KVX_DPCALL SendChatMessage(dp::DPID from, dp::DPID to, dp::DWORD flags, dp::DPCHAT* message) override;
  dp::HRESULT KVX_DPCALL SetGroupConnectionSettings(dp::DWORD flags, dp::DPID group, dp::DPLCONNECTION* connection) override;
  dp::HRESULT KVX_DPCALL StartSession(dp::DWORD flags, dp::DPID group) override;
  dp::HRESULT KVX_DPCALL GetGroupFlags(dp::DPID group, dp::DWORD* flags) override;
  dp::HRESULT KVX_DPCALL GetGroupParent(dp::DPID group, dp::DPID* parent) override;
  dp::HRESULT KVX_DPCALL GetPlayerAccount(dp::DPID id, dp::DWORD flags, void* data, dp::DWORD* dataSize) override;
  dp::HRESULT KVX_DPCALL GetPlayerFlags(dp::DPID id, dp::DWORD* flags) override;
  // v1
  dp::HRESULT KVX_DPCALL CreatePlayer(dp::DPID* id, char* friendlyName, char* formalName, dp::HANDLE* event) override;
  // v1
  dp::HRESULT KVX_DPCALL CreateGroup(dp::DPID* id, char* friendlyName, char* formalName) override;
  // v1
  dp::HRESULT KVX_DPCALL EnableNewPlayers(dp::BOOL enable) override;
  // v1
  dp::HRESULT KVX_DPCALL EnumGroupPlayers(dp::DPID group, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags) override;
  // v1
  dp::HRESULT KVX_DPCALL EnumGroups(dp::DWORD session, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags) override;
  // v1
  dp::HRESULT KVX_DPCALL EnumPlayers(dp::DWORD session, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags) override;
  // v1
  dp::HRESULT KVX_DPCALL EnumSessions(dp::DPSESSIONDESC* desc, dp::DWORD timeout, dp::EnumSessionsCallback callback, void* context, dp::DWORD flags) override;
  // v1
  dp::HRESULT KVX_DPCALL GetCaps(dp::DPCAPS* caps) override;
  // v1
  dp::HRESULT KVX_DPCALL GetPlayerCaps(dp::DPID id, dp::DPCAPS* caps) override;
  // v1
  dp::HRESULT KVX_DPCALL GetPlayerName(dp::DPID id, char* friendlyName, dp::DWORD* friendlySize, char* formalName, dp::DWORD* formalSize) override;
  // v1
  dp::HRESULT KVX_DPCALL Open(dp::DPSESSIONDESC* desc) override;
  // v1
  dp::HRESULT KVX_DPCALL SaveSession(char* name) override;
  // v1
  dp::HRESULT KVX_DPCALL SetPlayerName(dp::DPID id, char* friendlyName, char* formalName) override;

 private:
  ~TScriptedDirectPlay() = default;

  std::deque<dp::DPID> createdIds_;
  std::map<dp::DPID, nlohmann::json> names_;
  std::map<dp::DPID, std::string> addresses_;
  nlohmann::json sessions_ = nlohmann::json::array();
  std::deque<nlohmann::json> playerLists_;
  nlohmann::json session_;
  std::deque<TDelivery> pending_;
  std::vector<TSent> sent_;
  dp::ULONG references_ = 1;
};

struct TCallLogReplay {
  int Calls = 0;               // game calls made again
  int Handed = 0;              // messages the recorder handed the game
  int Forwarded = 0;           // sends the recorder made to the network
  std::vector<std::string> Differences;  // one line each, empty when everything matched
  std::vector<std::string> Demos;        // demo files written
};

// Plays `log` through a fresh recorder whose demos, summaries and the replay's JSON lines
// ("replay.jsonl") go to `outDir`. Settings come from the log header's "settings" notes.
TCallLogReplay PlayCallLog(const TCallLogLines& log, const std::string& outDir);

}  // namespace kvx::sim
