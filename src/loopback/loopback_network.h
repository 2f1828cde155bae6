// An in-memory DirectPlay network. Each DirectPlay object created on it is one "machine" with its
// own receive queue; machines meet in sessions, own players and exchange messages the way the
// platform library does, all inside one process. The replayer, watchers' games and players' games
// (with a recorder in between) can so share one session in a test.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dplay.h"

namespace kvx::loopback {

// What a machine looks like to the others.
struct TLoopbackMachineOptions {
  // Internet addresses reported by GetPlayerAddress for this machine's players (TCP/IP only).
  std::vector<std::string> Addresses{"127.0.0.1"};
};

// A player's names; a missing name is absent rather than empty.
struct TNameTexts {
  bool HasShort = false;
  bool HasLong = false;
  std::string ShortName;
  std::string LongName;
};

struct TSessionInfo {
  dp::GUID Instance{};
  dp::GUID Application{};
  dp::DWORD Flags = 0;
  dp::DWORD MaxPlayers = 0;
  dp::DWORD CurrentPlayers = 0;
  bool HasName = false;
  std::string Name;
  bool HasPassword = false;
  std::string Password;
  dp::DWORD User[4]{};
};

// What a lobby hands the game it launches (the DPLCONNECTION's content): create or join which
// session, through which service provider, and the player's name. A join without an instance
// identifier joins the session of that name.
struct TLobbyLaunch {
  dp::DWORD Flags = dp::DPLCONNECTION_JOINSESSION;  // DPLCONNECTION_CREATESESSION or _JOINSESSION
  TSessionInfo Session;
  dp::GUID ServiceProvider = dp::DPSPGUID_TCPIP;
  TNameTexts Player;
};

struct TPlayerInfo {
  dp::DPID Id = 0;
  TNameTexts Name;
  dp::DWORD Flags = 0;  // DPPLAYER_LOCAL when the asking machine owns the player
};

// One entry of a machine's receive queue.
struct TQueuedMessage {
  std::uint64_t Serial = 0;
  dp::DPID From = 0;  // DPID_SYSMSG for system messages
  dp::DPID To = 0;
  dp::DWORD SystemType = 0;  // DPSYS_* for system messages
  std::string Data;          // player data; for system messages the subject player's data
  // System messages only:
  dp::DPID Subject = 0;
  TNameTexts SubjectName;
  dp::DWORD SubjectFlags = 0;
  dp::DWORD CurrentPlayers = 0;
};

class TLoopbackNetwork : public std::enable_shared_from_this<TLoopbackNetwork> {
 public:
  static constexpr dp::DPID kDefaultFirstPlayerId = 0x10000;

  static std::shared_ptr<TLoopbackNetwork> Create(dp::DPID firstPlayerId = kDefaultFirstPlayerId);

  // ---- set-up and fault switches ----
  // The next player id handed out; ids then rise by one (0, 1 and 0xFFFFFFFF are skipped).
  void SetNextPlayerId(dp::DPID id);
  // While set, unguaranteed sends are accepted but never delivered.
  void SetDropUnguaranteed(bool drop);
  // DirectPlay and lobby objects of this network not yet freed.
  int LiveObjects() const { return liveObjects_.load(); }

  // ---- factories, shaped like the platform library's exports ----
  // `sp`: a pointer to an all-zero identifier gives an object that still needs InitializeConnection;
  // a service provider's identifier gives one already bound to that provider.
  dp::HRESULT CreateDirectPlay(dp::GUID* sp, dp::IDirectPlay** directPlay, dp::IUnknown* outer,
                               const TLoopbackMachineOptions& options = {});
  dp::HRESULT CreateLobby(dp::GUID* sp, dp::IDirectPlayLobbyA** lobby, dp::IUnknown* outer, void* data,
                          dp::DWORD dataSize);
  // Both factories bound to this network, for code that accepts either library.
  dp::TDirectPlayEntryPoints EntryPoints();

  // A game launched by a lobby: the next lobby Connect on this network whose lobby object holds
  // no settings of its own takes these (first queued, first taken).
  void QueueLobbyLaunch(TLobbyLaunch launch);
  std::optional<TLobbyLaunch> TakeLobbyLaunch();

  // ---- the four service providers ----
  struct TProvider {
    dp::GUID Guid;
    const char* ShortName;
  };
  static const std::vector<TProvider>& Providers();
  static bool IsProvider(const dp::GUID& guid);

  // ---- machine operations (used by the DirectPlay objects; each takes the machine's number) ----
  int AttachMachine(const TLoopbackMachineOptions& options);
  void DetachMachine(int machine);  // leaves any session first
  void ObjectCreated() { ++liveObjects_; }
  void ObjectFreed() { --liveObjects_; }

  dp::HRESULT InitializeConnection(int machine, const dp::GUID& sp);
  dp::HRESULT OpenSession(int machine, const TSessionInfo& desc, dp::DWORD flags);
  dp::HRESULT CloseSession(int machine);
  dp::HRESULT ListSessions(int machine, const dp::GUID& application, dp::DWORD flags,
                           std::vector<TSessionInfo>& sessions);
  dp::HRESULT GetSession(int machine, TSessionInfo& desc);
  // Whether the machine hosts the session it is in (DPERR_NOCONNECTION when in none).
  dp::HRESULT IsSessionHost(int machine, bool& host);
  dp::HRESULT SetSession(int machine, const TSessionInfo& desc);

  dp::HRESULT CreatePlayer(int machine, const TNameTexts& name, const std::string& data, dp::DWORD flags,
                           dp::DPID& id);
  dp::HRESULT DestroyPlayer(int machine, dp::DPID id);
  dp::HRESULT SetPlayerName(int machine, dp::DPID id, const TNameTexts& name);
  dp::HRESULT GetPlayerName(int machine, dp::DPID id, TNameTexts& name);
  // Players of the machine's session, or of the session `instance` when given.
  dp::HRESULT ListPlayers(int machine, const dp::GUID* instance, dp::DWORD flags,
                          std::vector<TPlayerInfo>& players);
  dp::HRESULT GetPlayerAddress(int machine, dp::DPID id, std::string& address);

  dp::HRESULT Send(int machine, dp::DPID from, dp::DPID to, dp::DWORD flags, const std::string& data);
  // The oldest queued message that passes the receive flags and filters.
  dp::HRESULT FindMessage(int machine, dp::DWORD flags, dp::DPID fromFilter, dp::DPID toFilter,
                          TQueuedMessage& message);
  void RemoveMessage(int machine, std::uint64_t serial);
  dp::HRESULT MessageCount(int machine, dp::DPID id, dp::DWORD& count);

 private:
  TLoopbackNetwork() = default;

  struct TPlayer {
    dp::DPID Id = 0;
    int Machine = 0;
    TNameTexts Name;
    std::string Data;
    dp::DWORD Flags = 0;
  };
  struct TSession {
    TSessionInfo Info;
    dp::GUID Provider{};
    int Host = 0;
    std::vector<int> Machines;
    std::vector<TPlayer> Players;  // in creation order
  };
  struct TMachine {
    TLoopbackMachineOptions Options;
    bool Initialized = false;
    dp::GUID Provider{};
    std::uint32_t Session = 0;  // 0: in no session
    std::deque<TQueuedMessage> Queue;
  };

  TMachine* FindMachine(int machine);
  TSession* SessionOf(const TMachine& machine);
  static TPlayer* FindPlayer(TSession& session, dp::DPID id);
  dp::DPID AllocatePlayerId(const TSession& session);
  void QueueSystemMessage(TSession& session, dp::DWORD type, const TPlayer& subject);
  void Enqueue(TMachine& machine, TQueuedMessage message);
  void LeaveSession(int machine);

  mutable std::mutex mutex_;
  std::deque<TLobbyLaunch> lobbyLaunches_;
  std::atomic<int> liveObjects_{0};
  dp::DPID nextPlayerId_ = kDefaultFirstPlayerId;
  bool dropUnguaranteed_ = false;
  int nextMachine_ = 1;
  std::uint32_t nextSession_ = 1;
  std::uint64_t nextSerial_ = 1;
  std::map<int, TMachine> machines_;
  std::map<std::uint32_t, TSession> sessions_;
};

// DirectPlayCreate and DirectPlayLobbyCreateA of a loopback network.
dp::HRESULT DirectPlayCreate(TLoopbackNetwork& network, dp::GUID* sp, dp::IDirectPlay** directPlay,
                             dp::IUnknown* outer);
dp::HRESULT DirectPlayLobbyCreateA(TLoopbackNetwork& network, dp::GUID* sp, dp::IDirectPlayLobbyA** lobby,
                                   dp::IUnknown* outer, void* data, dp::DWORD dataSize);

}  // namespace kvx::loopback
