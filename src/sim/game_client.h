// The DirectPlay side of a scripted game: the calls the game makes on its DirectPlay object
// (create, open, create its player, ask for names, send, receive until no message is left,
// close, release) over any binding, with the game's packet serial and a log of every packet
// sent and received in decoded form.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dplay.h"
#include "sim/sim_knobs.h"

namespace kvx::sim {

// One packet (or system message) the game handed to DirectPlay or got from it.
struct TTrafficEntry {
  bool Sent = false;
  std::uint32_t Time = 0;  // the clock at the call
  dp::DPID From = 0;
  dp::DPID To = 0;
  dp::DWORD Flags = 0;  // send flags (sent entries)
  dp::HRESULT Result = dp::DP_OK;
  bool System = false;  // a DirectPlay system message (received from id 0)
  dp::DWORD SystemType = 0;
  dp::DPID Subject = 0;     // the player a system message is about
  std::string Wire;         // the bytes as they crossed DirectPlay
  bool Decoded = false;     // checksum right and at least a header: Serial and SubPackets are valid
  std::uint32_t Serial = 0;
  std::vector<std::string> SubPackets;
};

// A player the game knows of, from GetPlayerName.
struct TKnownPlayer {
  dp::DPID Id = 0;
  std::string ShortName;
  std::string LongName;
};

class TGameClient {
 public:
  TGameClient(dp::TDirectPlayEntryPoints binding, TClock& clock, std::string name, TGameKnobs knobs = {});
  ~TGameClient();  // closes and releases what is still held
  TGameClient(const TGameClient&) = delete;
  TGameClient& operator=(const TGameClient&) = delete;

  // DirectPlayCreate (or the lobby's Connect), then QueryInterface for IDirectPlay3A.
  dp::HRESULT Create();
  dp::HRESULT Host(const std::string& sessionName);
  // Lists the sessions and joins the first whose name is `sessionName` (any, when empty).
  dp::HRESULT Join(const std::string& sessionName = {});
  // CreatePlayer, then GetPlayerName for itself, then for every other player already there.
  dp::HRESULT CreateLocalPlayer();
  // GetPlayerName with the size protocol; the player joins the known list on success.
  dp::HRESULT LearnPlayer(dp::DPID id);

  // Sends a run of sub-packets as one game packet. A packet to all players counts the serial
  // down; see TGameKnobs for packets to one player.
  dp::HRESULT SendRun(dp::DPID to, const std::string& run, bool guaranteed);
  // Sends these exact bytes (a broken or hostile peer's message).
  dp::HRESULT SendRaw(dp::DPID to, const std::string& bytes, dp::DWORD flags);
  // The same from another local player of this machine (one the others may not know).
  dp::HRESULT SendRawFrom(dp::DPID from, dp::DPID to, const std::string& bytes, dp::DWORD flags);
  // A further local player, made without asking for any name.
  dp::HRESULT CreateExtraPlayer(const std::string& name, dp::DPID& id);
  // Receive until no message is left (a too-small buffer grows and the call is repeated).
  // System messages about players update the known list (GetPlayerName for newcomers).
  std::vector<TTrafficEntry> Poll();

  // Close, then Release (each once).
  dp::HRESULT Close();
  void Release();

  dp::DPID LocalId() const { return localId_; }
  const std::string& Name() const { return name_; }
  const std::vector<TKnownPlayer>& Players() const { return players_; }  // self first
  const TKnownPlayer* FindPlayer(dp::DPID id) const;
  const std::vector<TTrafficEntry>& Traffic() const { return traffic_; }
  std::uint32_t Serial() const { return serial_; }
  void SetSerial(std::uint32_t serial) { serial_ = serial; }
  dp::IDirectPlay3A* DirectPlay() const { return dp3_; }
  const TGameKnobs& Knobs() const { return knobs_; }
  bool IsOpen() const { return open_; }
  std::uint32_t ReceiveBufferBytes() const { return static_cast<std::uint32_t>(buffer_.size()); }

  // Whether a player announced by a system message is asked for its name (the game does so
  // in the battle room only).
  bool LearnNewcomers = true;
  // Called for every player who joins or leaves after the local player exists.
  std::function<void(const TKnownPlayer&)> OnPlayerJoined;
  std::function<void(dp::DPID)> OnPlayerLeft;
  // Whether every entry is kept in Traffic(); long games turn it off and watch OnTraffic.
  bool KeepTraffic = true;
  // Called for every packet and system message sent or received, as it is logged.
  std::function<void(const TTrafficEntry&)> OnTraffic;

 private:
  void ForgetSession();
  TTrafficEntry Decode(bool sent, dp::DPID from, dp::DPID to, dp::DWORD flags, std::string wire) const;
  void Record(const TTrafficEntry& entry);

  dp::TDirectPlayEntryPoints binding_;
  TClock& clock_;
  std::string name_;
  TGameKnobs knobs_;
  dp::IDirectPlay* dp1_ = nullptr;
  dp::IDirectPlayLobbyA* lobby_ = nullptr;
  dp::IDirectPlay3A* dp3_ = nullptr;
  bool open_ = false;
  bool lobbied_ = false;  // made by a lobby's Connect, which opened the session
  dp::DPID localId_ = 0;
  std::uint32_t serial_;
  std::vector<TKnownPlayer> players_;
  std::vector<TTrafficEntry> traffic_;
  std::vector<char> buffer_;
};

// Decodes a wire packet for the logs: checksum, serial and sub-packets.
TTrafficEntry DecodeWire(std::string wire);

}  // namespace kvx::sim
