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
  int Version = 0;                    // the first line's version; 0 when the log has no first line
  nlohmann::json Header;              // the first line's notes (empty when the log has none)
  nlohmann::json Environment;         // what the recorder read besides DirectPlay (version 2)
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

  KVX_DP_DECLARE_UNKNOWN
  KVX_DP_DECLARE_DIRECTPLAY3A_AND_1

 private:
  ~TScriptedDirectPlay() = default;

  // The platform's answers in the order it gave them; the last one stays for further asks.
  std::deque<dp::DPID> createdIds_;
  std::map<dp::DPID, std::deque<nlohmann::json>> names_;
  std::map<dp::DPID, std::string> addresses_;
  std::deque<nlohmann::json> sessionLists_;
  std::deque<nlohmann::json> playerLists_;
  std::deque<nlohmann::json> sessions_;
  nlohmann::json caps_;
  std::deque<TDelivery> pending_;
  std::vector<TSent> sent_;
  dp::ULONG references_ = 1;
};

struct TCallLogReplay {
  int Calls = 0;               // game calls made again
  int Handed = 0;              // messages the recorder handed the game
  int Forwarded = 0;           // sends the recorder made to the network
  std::vector<std::string> Differences;  // one line each, empty when everything matched
  // What the log lacks for an exact replay (an old version, a setting this player does not
  // know, ...): the demo may then differ from the game's without a difference above.
  std::vector<std::string> Missing;
  std::vector<std::string> Demos;        // demo files written
};

// Plays `log` through a fresh recorder whose demos, summaries and the replay's JSON lines
// ("replay.jsonl") go to `outDir`. Settings come from the log header's "settings" notes.
TCallLogReplay PlayCallLog(const TCallLogLines& log, const std::string& outDir);

}  // namespace kvx::sim
