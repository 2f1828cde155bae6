/*
 * Simulates a DirectPlay network inside one process: numbered machines, the sessions they create
 * or join, the players in those sessions and a message queue per machine, all guarded by one
 * mutex. DirectPlay and lobby objects are made through CreateDirectPlay and CreateLobby, which
 * give each a shared pointer to the network. A machine must be initialized with a provider before
 * it can list or open sessions, and it must be in a session before it can create players or send.
 * Sends and system notices are copied into the queue of each recipient's machine. Readers peek
 * with FindMessage, then delete by serial with RemoveMessage. Helpers that take no lock expect the
 * caller to hold mutex_.
 */
#include "loopback/loopback_network.h"

#include <algorithm>

#include "loopback/dp_address.h"
#include "loopback/loopback_dplay.h"
#include "loopback/loopback_lobby.h"

namespace kvx::loopback {

namespace {

// Identifiers that DirectPlay gives a special meaning are never handed to players.
bool IsReservedId(dp::DPID id) {
  return id == dp::DPID_SYSMSG || id == dp::DPID_SERVERPLAYER || id == dp::DPID_UNKNOWN;
}

// Exactly one of these two bits must be set when opening a session.
constexpr dp::DWORD kOpenModes = dp::DPOPEN_JOIN | dp::DPOPEN_CREATE;

}  // namespace

// The network is always owned by a shared_ptr, which shared_from_this in the factories and
// EntryPoints relies on. The first identifier is set without the lock because no other thread can
// see the network yet.
std::shared_ptr<TLoopbackNetwork> TLoopbackNetwork::Create(dp::DPID firstPlayerId) {
  std::shared_ptr<TLoopbackNetwork> network(new TLoopbackNetwork());
  network->nextPlayerId_ = firstPlayerId;
  return network;
}

void TLoopbackNetwork::SetNextPlayerId(dp::DPID id) {
  std::lock_guard lock(mutex_);
  nextPlayerId_ = id;
}

void TLoopbackNetwork::SetDropUnguaranteed(bool drop) {
  std::lock_guard lock(mutex_);
  dropUnguaranteed_ = drop;
}

const std::vector<TLoopbackNetwork::TProvider>& TLoopbackNetwork::Providers() {
  // The fixed list of offered providers; CreateDirectPlay and InitializeConnection refuse a
  // provider GUID outside it.
  static const std::vector<TProvider> providers{
      {dp::DPSPGUID_TCPIP, "Internet TCP/IP Connection For DirectPlay"},
      {dp::DPSPGUID_IPX, "IPX Connection For DirectPlay"},
      {dp::DPSPGUID_MODEM, "Modem Connection For DirectPlay"},
      {dp::DPSPGUID_SERIAL, "Serial Connection For DirectPlay"},
  };
  return providers;
}

bool TLoopbackNetwork::IsProvider(const dp::GUID& guid) {
  const auto& all = Providers();
  return std::any_of(all.begin(), all.end(), [&](const TProvider& p) { return p.Guid == guid; });
}

dp::HRESULT TLoopbackNetwork::CreateDirectPlay(dp::GUID* sp, dp::IDirectPlay** directPlay, dp::IUnknown* outer,
                                               const TLoopbackMachineOptions& options) {
  if (directPlay == nullptr || sp == nullptr) return dp::DPERR_INVALIDPARAMS;
  *directPlay = nullptr;
  if (outer != nullptr) return dp::DPERR_NOAGGREGATION;
  // A null provider GUID makes an object that still needs initializing. Any other GUID must be in
  // the provider list, and the new machine is then initialized on it at once.
  if (!dp::IsNullGuid(sp) && !IsProvider(*sp)) return dp::DPERR_UNAVAILABLE;
  auto* object = new TLoopbackDirectPlay(shared_from_this(), options);
  if (!dp::IsNullGuid(sp)) InitializeConnection(object->Machine(), *sp);
  *directPlay = object->AsDirectPlay();  // the new object's one reference
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::CreateLobby(dp::GUID* sp, dp::IDirectPlayLobbyA** lobby, dp::IUnknown* outer,
                                          void* data, dp::DWORD dataSize) {
  if (lobby == nullptr) return dp::DPERR_INVALIDPARAMS;
  *lobby = nullptr;
  if (outer != nullptr) return dp::DPERR_NOAGGREGATION;
  // The loopback lobby takes no provider and no connection data, so anything else is refused as
  // invalid.
  if (!dp::IsNullGuid(sp) || data != nullptr || dataSize != 0) return dp::DPERR_INVALIDPARAMS;
  *lobby = new TLoopbackLobby(shared_from_this());
  return dp::DP_OK;
}

void TLoopbackNetwork::QueueLobbyLaunch(TLobbyLaunch launch) {
  std::lock_guard<std::mutex> lock(mutex_);
  lobbyLaunches_.push_back(std::move(launch));
}

std::optional<TLobbyLaunch> TLoopbackNetwork::TakeLobbyLaunch() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Launches are served first in, first out, and each is removed when taken.
  if (lobbyLaunches_.empty()) return std::nullopt;
  TLobbyLaunch launch = std::move(lobbyLaunches_.front());
  lobbyLaunches_.pop_front();
  return launch;
}

dp::TDirectPlayEntryPoints TLoopbackNetwork::EntryPoints() {
  // Each callback holds a shared pointer, so the network stays alive as long as the entry points
  // are kept.
  std::shared_ptr<TLoopbackNetwork> self = shared_from_this();
  dp::TDirectPlayEntryPoints entry;
  entry.DirectPlayCreate = [self](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
    return self->CreateDirectPlay(sp, out, outer);
  };
  entry.DirectPlayLobbyCreateA = [self](dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer, void* data,
                                        dp::DWORD size) { return self->CreateLobby(sp, out, outer, data, size); };
  return entry;
}

// ---- machines ---------------------------------------------------------------------------------

int TLoopbackNetwork::AttachMachine(const TLoopbackMachineOptions& options) {
  std::lock_guard lock(mutex_);
  // Machine numbers only grow, so a number is not reused after DetachMachine.
  const int id = nextMachine_++;
  machines_[id].Options = options;
  return id;
}

void TLoopbackNetwork::DetachMachine(int machine) {
  std::lock_guard lock(mutex_);
  // Leaving first tells the session's remaining players that this machine's players are gone.
  LeaveSession(machine);
  machines_.erase(machine);
}

TLoopbackNetwork::TMachine* TLoopbackNetwork::FindMachine(int machine) {
  auto it = machines_.find(machine);
  return it == machines_.end() ? nullptr : &it->second;
}

TLoopbackNetwork::TSession* TLoopbackNetwork::SessionOf(const TMachine& machine) {
  // Session number 0 means the machine is in no session.
  if (machine.Session == 0) return nullptr;
  auto it = sessions_.find(machine.Session);
  return it == sessions_.end() ? nullptr : &it->second;
}

TLoopbackNetwork::TPlayer* TLoopbackNetwork::FindPlayer(TSession& session, dp::DPID id) {
  for (TPlayer& p : session.Players)
    if (p.Id == id) return &p;
  return nullptr;
}

dp::HRESULT TLoopbackNetwork::InitializeConnection(int machine, const dp::GUID& sp) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  // A machine's provider is set once; a second call cannot change it.
  if (m->Initialized) return dp::DPERR_ALREADYINITIALIZED;
  if (!IsProvider(sp)) return dp::DPERR_UNAVAILABLE;
  m->Initialized = true;
  m->Provider = sp;
  return dp::DP_OK;
}

// ---- sessions ---------------------------------------------------------------------------------

dp::HRESULT TLoopbackNetwork::OpenSession(int machine, const TSessionInfo& desc, dp::DWORD flags) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  if (!m->Initialized) return dp::DPERR_UNINITIALIZED;
  const dp::DWORD mode = flags & kOpenModes;
  // Only JOIN, CREATE and RETURNSTATUS may appear, with exactly one of JOIN and CREATE.
  // JOIN|CREATE gives a mode equal to neither and is refused as DPERR_INVALIDFLAGS, as is
  // RETURNSTATUS alone.
  if ((flags & ~(kOpenModes | dp::DPOPEN_RETURNSTATUS)) != 0 || (mode != dp::DPOPEN_JOIN && mode != dp::DPOPEN_CREATE))
    return dp::DPERR_INVALIDFLAGS;
  // A machine is in at most one session at a time and must close the current one first.
  if (m->Session != 0) return dp::DPERR_ALREADYINITIALIZED;

  if (mode == dp::DPOPEN_CREATE) {
    // The creating machine becomes host and first member. It has no players yet, so CurrentPlayers
    // starts at zero; reported counts are later taken from Players.
    const std::uint32_t id = nextSession_++;
    TSession& session = sessions_[id];
    session.Info = desc;
    session.Info.CurrentPlayers = 0;
    // A fresh instance identifier: the session's number plus a fixed tail.
    session.Info.Instance = dp::GUID{id, 0x4C42, 0x4B56, {0x6C, 0x6F, 0x6F, 0x70, 0x62, 0x61, 0x63, 0x6B}};
    session.Provider = m->Provider;
    session.Host = machine;
    session.Machines.push_back(machine);
    m->Session = id;
    return dp::DP_OK;
  }

  TSession* found = nullptr;
  // A join only sees sessions on the machine's own provider. A null instance takes the first such
  // session in sessions_ order; otherwise the instance must match. The session number is recorded
  // at once and cleared again if the session refuses the join.
  for (auto& [id, session] : sessions_) {
    if (session.Provider != m->Provider) continue;
    if (desc.Instance == dp::GUID_NULL || session.Info.Instance == desc.Instance) {
      found = &session;
      m->Session = id;
      break;
    }
  }
  if (found == nullptr) return dp::DPERR_NOSESSIONS;
  const TSessionInfo& info = found->Info;
  dp::HRESULT refusal = dp::DP_OK;
  // A session closed to new players or to joining refuses first, and a password is checked only
  // when the session set a non-empty one. A full session is not refused here; CreatePlayer
  // enforces MaxPlayers.
  if ((info.Flags & (dp::DPSESSION_NEWPLAYERSDISABLED | dp::DPSESSION_JOINDISABLED)) != 0)
    refusal = dp::DPERR_NONEWPLAYERS;
  else if (info.HasPassword && !info.Password.empty() && (!desc.HasPassword || desc.Password != info.Password))
    refusal = dp::DPERR_INVALIDPASSWORD;
  if (refusal != dp::DP_OK) {
    m->Session = 0;
    return refusal;
  }
  found->Machines.push_back(machine);
  return dp::DP_OK;
}

void TLoopbackNetwork::LeaveSession(int machine) {
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return;
  TSession* session = SessionOf(*m);
  if (session != nullptr) {
    // Every player of the leaving machine is destroyed, as the others must learn.
    for (std::size_t i = 0; i < session->Players.size();) {
      if (session->Players[i].Machine != machine) {
        ++i;
        continue;
      }
      const TPlayer gone = session->Players[i];
      session->Players.erase(session->Players.begin() + static_cast<std::ptrdiff_t>(i));
      QueueSystemMessage(*session, dp::DPSYS_DESTROYPLAYERORGROUP, gone);
    }
    auto& list = session->Machines;
    list.erase(std::remove(list.begin(), list.end(), machine), list.end());
    // The last machine out deletes the session. If the host leaves, the earliest-joined machine
    // left in the list becomes host.
    if (list.empty())
      sessions_.erase(m->Session);
    else if (session->Host == machine)
      session->Host = list.front();
  }
  m->Session = 0;
  // The queue is emptied even when the machine was in no session.
  m->Queue.clear();
}

dp::HRESULT TLoopbackNetwork::CloseSession(int machine) {
  std::lock_guard lock(mutex_);
  if (FindMachine(machine) == nullptr) return dp::DPERR_INVALIDOBJECT;
  // Closing when not in a session is not an error.
  LeaveSession(machine);
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::ListSessions(int machine, const dp::GUID& application, dp::DWORD flags,
                                           std::vector<TSessionInfo>& sessions) {
  std::lock_guard lock(mutex_);
  sessions.clear();
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  if (!m->Initialized) return dp::DPERR_UNINITIALIZED;
  for (auto& [id, session] : sessions_) {
    if (session.Provider != m->Provider) continue;
    if (application != dp::GUID_NULL && session.Info.Application != application) continue;
    TSessionInfo info = session.Info;
    info.CurrentPlayers = static_cast<dp::DWORD>(session.Players.size());
    // Without DPENUMSESSIONS_ALL, closed, full and password-protected sessions are hidden; a
    // password-protected one still shows when DPENUMSESSIONS_PASSWORDREQUIRED is given. MaxPlayers
    // 0 means no limit; with MaxPlayers 4 and 4 players the session is full and left out.
    if ((flags & dp::DPENUMSESSIONS_ALL) == 0) {
      const bool closed = (info.Flags & (dp::DPSESSION_NEWPLAYERSDISABLED | dp::DPSESSION_JOINDISABLED)) != 0;
      const bool full = info.MaxPlayers != 0 && info.CurrentPlayers >= info.MaxPlayers;
      const bool locked = info.HasPassword && !info.Password.empty() &&
                          (flags & dp::DPENUMSESSIONS_PASSWORDREQUIRED) == 0;
      if (closed || full || locked) continue;
    }
    // Other machines never see the password.
    info.HasPassword = false;
    info.Password.clear();
    sessions.push_back(info);
  }
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::GetSession(int machine, TSessionInfo& desc) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_NOCONNECTION;
  desc = session->Info;
  // A member's own copy keeps the password; only the player count is refreshed from the live list.
  desc.CurrentPlayers = static_cast<dp::DWORD>(session->Players.size());
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::IsSessionHost(int machine, bool& host) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  const TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_NOCONNECTION;
  host = session->Host == machine;
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::SetSession(int machine, const TSessionInfo& desc) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_NOCONNECTION;
  if (session->Host != machine) return dp::DPERR_ACCESSDENIED;
  // Only the host may change the description, and the new limit cannot be below the players
  // present. MaxPlayers 2 with 3 players is refused, while 0 lifts the limit.
  if (desc.MaxPlayers != 0 && desc.MaxPlayers < session->Players.size()) return dp::DPERR_INVALIDPARAMS;
  // The identifiers stay; everything else is the caller's.
  const dp::GUID instance = session->Info.Instance;
  const dp::GUID application = session->Info.Application;
  session->Info = desc;
  session->Info.Instance = instance;
  session->Info.Application = application;
  return dp::DP_OK;
}

// ---- players ----------------------------------------------------------------------------------

dp::DPID TLoopbackNetwork::AllocatePlayerId(const TSession&) {
  // The session argument is unused: identifiers are checked against the players of every session,
  // so no two live players on the network share one. Reserved values are skipped, and the counter
  // advances past each value tried.
  for (;;) {
    const dp::DPID id = nextPlayerId_++;
    if (IsReservedId(id)) continue;
    bool used = false;
    for (const auto& [sid, session] : sessions_)
      for (const TPlayer& p : session.Players)
        if (p.Id == id) used = true;
    if (!used) return id;
  }
}

dp::HRESULT TLoopbackNetwork::CreatePlayer(int machine, const TNameTexts& name, const std::string& data,
                                           dp::DWORD flags, dp::DPID& id) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_NOCONNECTION;
  // The spectator flag is the only one accepted. With MaxPlayers 2 and two players present, a
  // third is refused as DPERR_CANTADDPLAYER.
  if ((flags & ~dp::DPPLAYER_SPECTATOR) != 0) return dp::DPERR_INVALIDFLAGS;
  if ((session->Info.Flags & dp::DPSESSION_NEWPLAYERSDISABLED) != 0) return dp::DPERR_CANTADDPLAYER;
  if (session->Info.MaxPlayers != 0 && session->Players.size() >= session->Info.MaxPlayers)
    return dp::DPERR_CANTADDPLAYER;
  TPlayer player;
  player.Id = AllocatePlayerId(*session);
  player.Machine = machine;
  player.Name = name;
  player.Data = data;
  player.Flags = flags;
  session->Players.push_back(player);
  // Every other player in the session is told of the new one, and the notice's player count
  // already includes it.
  QueueSystemMessage(*session, dp::DPSYS_CREATEPLAYERORGROUP, player);
  id = player.Id;
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::DestroyPlayer(int machine, dp::DPID id) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_INVALIDPLAYER;
  auto& players = session->Players;
  // Only a player of this machine can be destroyed; another machine's player and an unknown
  // identifier both give DPERR_INVALIDPLAYER.
  auto it = std::find_if(players.begin(), players.end(),
                         [&](const TPlayer& p) { return p.Id == id && p.Machine == machine; });
  if (it == players.end()) return dp::DPERR_INVALIDPLAYER;
  const TPlayer gone = *it;
  players.erase(it);
  // Messages still waiting for the destroyed player have no one left to read them.
  auto& queue = m->Queue;
  // A local player's messages can only be in this machine's queue, because each copy is queued on
  // its recipient's machine.
  queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const TQueuedMessage& q) { return q.To == id; }),
              queue.end());
  QueueSystemMessage(*session, dp::DPSYS_DESTROYPLAYERORGROUP, gone);
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::SetPlayerName(int machine, dp::DPID id, const TNameTexts& name) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_INVALIDPLAYER;
  TPlayer* player = FindPlayer(*session, id);
  // A rename is limited to this machine's players and sends no notice to the others.
  if (player == nullptr || player->Machine != machine) return dp::DPERR_INVALIDPLAYER;
  player->Name = name;
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::GetPlayerName(int machine, dp::DPID id, TNameTexts& name) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_INVALIDPLAYER;
  const TPlayer* player = FindPlayer(*session, id);
  // Any player in the session can be looked up, not only local ones.
  if (player == nullptr) return dp::DPERR_INVALIDPLAYER;
  name = player->Name;
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::ListPlayers(int machine, const dp::GUID* instance, dp::DWORD flags,
                                          std::vector<TPlayerInfo>& players) {
  std::lock_guard lock(mutex_);
  players.clear();
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = nullptr;
  // DPENUMPLAYERS_SESSION looks into another session on the same provider by instance, without
  // joining it; if several match, the last in sessions_ order is used.
  if ((flags & dp::DPENUMPLAYERS_SESSION) != 0) {
    if (instance == nullptr) return dp::DPERR_INVALIDPARAMS;
    for (auto& [id, s] : sessions_)
      if (s.Info.Instance == *instance && s.Provider == m->Provider) session = &s;
    if (session == nullptr) return dp::DPERR_NOSESSIONS;
  } else {
    session = SessionOf(*m);
    if (session == nullptr) return dp::DPERR_NOCONNECTION;
  }
  for (const TPlayer& p : session->Players) {
    const bool local = p.Machine == machine;
    // The filters combine, so LOCAL with REMOTE lists nobody and SERVERPLAYER always gives an
    // empty list. This machine's players come back with DPPLAYER_LOCAL added to their flags.
    if ((flags & dp::DPENUMPLAYERS_LOCAL) != 0 && !local) continue;
    if ((flags & dp::DPENUMPLAYERS_REMOTE) != 0 && local) continue;
    if ((flags & dp::DPENUMPLAYERS_SPECTATOR) != 0 && (p.Flags & dp::DPPLAYER_SPECTATOR) == 0) continue;
    if ((flags & dp::DPENUMPLAYERS_SERVERPLAYER) != 0) continue;  // no server players here
    players.push_back({p.Id, p.Name, p.Flags | (local ? dp::DPPLAYER_LOCAL : 0)});
  }
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::GetPlayerAddress(int machine, dp::DPID id, std::string& address) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_INVALIDPLAYER;
  const TPlayer* player = FindPlayer(*session, id);
  if (player == nullptr) return dp::DPERR_INVALIDPLAYER;
  // The address starts with the provider chunk. Only on TCP/IP does it add one DPAID_INet chunk
  // per address configured for the owning machine, each text ending in a zero byte.
  std::vector<TAddressChunk> chunks{{dp::DPAID_ServiceProvider, GuidBytes(session->Provider)}};
  const TMachine* owner = FindMachine(player->Machine);
  if (session->Provider == dp::DPSPGUID_TCPIP && owner != nullptr)
    for (const std::string& text : owner->Options.Addresses)
      chunks.push_back({dp::DPAID_INet, text + std::string(1, '\0')});
  address = BuildAddress(chunks);
  return dp::DP_OK;
}

// ---- messages ---------------------------------------------------------------------------------

void TLoopbackNetwork::Enqueue(TMachine& machine, TQueuedMessage message) {
  // Serials come from one counter for the whole network, so each queued copy gets its own and
  // RemoveMessage deletes exactly one.
  message.Serial = nextSerial_++;
  machine.Queue.push_back(std::move(message));
}

void TLoopbackNetwork::QueueSystemMessage(TSession& session, dp::DWORD type, const TPlayer& subject) {
  TQueuedMessage message;
  message.From = dp::DPID_SYSMSG;
  message.SystemType = type;
  message.Data = subject.Data;
  message.Subject = subject.Id;
  message.SubjectName = subject.Name;
  message.SubjectFlags = subject.Flags;
  // For a new player the count includes it; for a destroyed one it is taken after removal.
  message.CurrentPlayers = static_cast<dp::DWORD>(session.Players.size());
  // Every player but the subject learns of it, the acting machine's own other players too: one
  // copy each, addressed to it. A machine without players is told nothing.
  for (const TPlayer& p : session.Players) {
    if (p.Id == subject.Id) continue;
    TMachine* m = FindMachine(p.Machine);
    if (m == nullptr) continue;
    message.To = p.Id;
    Enqueue(*m, message);
  }
}

dp::HRESULT TLoopbackNetwork::Send(int machine, dp::DPID from, dp::DPID to, dp::DWORD flags,
                                   const std::string& data) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  TSession* session = SessionOf(*m);
  if (session == nullptr) return dp::DPERR_INVALIDPLAYER;
  const auto& players = session->Players;
  const auto sender = std::find_if(players.begin(), players.end(), [&](const TPlayer& p) { return p.Id == from; });
  if (sender == players.end()) return dp::DPERR_INVALIDPLAYER;
  // Sending in the name of another machine's player is refused, not merely unknown.
  if (sender->Machine != machine) return dp::DPERR_ACCESSDENIED;
  // These checks run before any dropping, so a bad identifier is reported even when the message
  // would have been dropped.
  if (to != dp::DPID_ALLPLAYERS &&
      std::none_of(players.begin(), players.end(), [&](const TPlayer& p) { return p.Id == to; }))
    return dp::DPERR_INVALIDPLAYER;
  // With dropping switched on, a message not marked guaranteed is discarded but still reported as
  // sent.
  if ((flags & dp::DPSEND_GUARANTEED) == 0 && dropUnguaranteed_) return dp::DP_OK;
  for (const TPlayer& p : players) {
    // A broadcast goes to every player but the sender, the sender's machine's other players
    // included; a directed send reaches only its recipient. With players 5 and 6 on machine A and
    // player 7 on B, a broadcast from 5 queues one copy for 6 on A and one for 7 on B.
    if (to == dp::DPID_ALLPLAYERS ? p.Id == from : p.Id != to) continue;
    TMachine* target = FindMachine(p.Machine);
    if (target == nullptr) continue;
    TQueuedMessage message;
    message.From = from;
    message.To = p.Id;
    message.Data = data;
    Enqueue(*target, std::move(message));
  }
  return dp::DP_OK;
}

dp::HRESULT TLoopbackNetwork::FindMessage(int machine, dp::DWORD flags, dp::DPID fromFilter, dp::DPID toFilter,
                                          TQueuedMessage& message) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  // With DPRECEIVE_ALL, or with neither TOPLAYER nor FROMPLAYER, the oldest message is taken; with
  // both filters, both must match. The message is copied out and left in the queue, so the caller
  // removes it by serial with RemoveMessage once it is used.
  const bool any = (flags & dp::DPRECEIVE_ALL) != 0 ||
                   (flags & (dp::DPRECEIVE_TOPLAYER | dp::DPRECEIVE_FROMPLAYER)) == 0;
  for (const TQueuedMessage& q : m->Queue) {
    if (!any) {
      if ((flags & dp::DPRECEIVE_TOPLAYER) != 0 && q.To != toFilter) continue;
      if ((flags & dp::DPRECEIVE_FROMPLAYER) != 0 && q.From != fromFilter) continue;
    }
    message = q;
    return dp::DP_OK;
  }
  return dp::DPERR_NOMESSAGES;
}

void TLoopbackNetwork::RemoveMessage(int machine, std::uint64_t serial) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return;
  auto& queue = m->Queue;
  // An unknown machine or serial is ignored.
  queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const TQueuedMessage& q) { return q.Serial == serial; }),
              queue.end());
}

dp::HRESULT TLoopbackNetwork::MessageCount(int machine, dp::DPID id, dp::DWORD& count) {
  std::lock_guard lock(mutex_);
  TMachine* m = FindMachine(machine);
  if (m == nullptr) return dp::DPERR_INVALIDOBJECT;
  count = static_cast<dp::DWORD>(std::count_if(m->Queue.begin(), m->Queue.end(),
                                               [&](const TQueuedMessage& q) { return id == 0 || q.To == id; }));
  return dp::DP_OK;
}

// ---- free entry points ------------------------------------------------------------------------

dp::HRESULT DirectPlayCreate(TLoopbackNetwork& network, dp::GUID* sp, dp::IDirectPlay** directPlay,
                             dp::IUnknown* outer) {
  // Forwards to the network's factory.
  return network.CreateDirectPlay(sp, directPlay, outer);
}

dp::HRESULT DirectPlayLobbyCreateA(TLoopbackNetwork& network, dp::GUID* sp, dp::IDirectPlayLobbyA** lobby,
                                   dp::IUnknown* outer, void* data, dp::DWORD dataSize) {
  return network.CreateLobby(sp, lobby, outer, data, dataSize);
}

}  // namespace kvx::loopback
