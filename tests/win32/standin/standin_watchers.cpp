// Scripted watchers inside the program that loaded the stand-in, for the replayer's tests under
// Wine: with KELVRIX_STANDIN_WATCHERS naming them ("Eye,Owl"), a thread waits for a session on
// the stand-in's network, joins it with one watcher's game per name and plays them at the game's
// pace until the replay is over. The replayer in the same process meets them as copies of the
// game on its network. Never shipped.
#include "standin_watchers.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/win32/services.h"
#include "sim/watcher_client.h"

namespace kvx::standin {
namespace {

using loopback::TLoopbackNetwork;

std::vector<std::string> Names(const char* list) {
  std::vector<std::string> names;
  std::stringstream in(list);
  for (std::string name; std::getline(in, name, ',');)
    if (!name.empty()) names.push_back(name);
  return names;
}

// One watcher's game joined to the first session found on any provider; null while none is up.
std::unique_ptr<sim::TWatcherClient> JoinAny(TLoopbackNetwork& network, TClock& clock, const std::string& name) {
  for (const auto& provider : TLoopbackNetwork::Providers()) {
    sim::TGameKnobs knobs;
    knobs.Provider = provider.Guid;
    auto watcher = std::make_unique<sim::TWatcherClient>(network.EntryPoints(), clock, name, sim::DefaultUnitTypes(),
                                                         sim::TWatcherKnobs{}, knobs);
    if (watcher->Join() == dp::DP_OK) return watcher;
  }
  return nullptr;
}

void PlayWatchers(std::shared_ptr<TLoopbackNetwork> network, std::vector<std::string> names) {
  using namespace std::chrono_literals;
  TWin32Clock clock;
  std::vector<std::unique_ptr<sim::TWatcherClient>> watchers;
  // The replayer hosts once its user has picked a demo and a provider.
  const auto giveUp = std::chrono::steady_clock::now() + 10min;
  while (watchers.size() < names.size() && std::chrono::steady_clock::now() < giveUp) {
    if (auto watcher = JoinAny(*network, clock, names[watchers.size()])) {
      watchers.push_back(std::move(watcher));
      continue;
    }
    for (auto& w : watchers) w->Step();
    std::this_thread::sleep_for(100ms);
  }
  // Once a game tick, as the game steps, until every game saw the end and a little after.
  auto stopAt = giveUp;
  while (std::chrono::steady_clock::now() < stopAt) {
    for (auto& w : watchers) w->Step();
    const bool allEnded = !watchers.empty() && std::all_of(watchers.begin(), watchers.end(),
                                                           [](const auto& w) { return w->GameEnded(); });
    if (allEnded && stopAt == giveUp) stopAt = std::chrono::steady_clock::now() + 3s;
    std::this_thread::sleep_for(33ms);
  }
  for (auto& w : watchers) w->Leave();
}

}  // namespace

void StartWatchersOnce(const std::shared_ptr<TLoopbackNetwork>& network) {
  static std::once_flag started;
  std::call_once(started, [&network] {
    const char* list = std::getenv("KELVRIX_STANDIN_WATCHERS");
    if (list == nullptr || *list == '\0') return;
    std::thread(PlayWatchers, network, Names(list)).detach();
  });
}

std::vector<std::string> MachineAddresses() {
  const char* list = std::getenv("KELVRIX_STANDIN_ADDRESSES");
  return list == nullptr ? std::vector<std::string>{} : Names(list);
}

}  // namespace kvx::standin
