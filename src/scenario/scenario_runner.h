// Runs a scenario: the replayer engine on a loopback network with a simulated clock, the
// scripted watchers and the operator's actions; writes what each watcher received as JSON
// lines.
#pragma once
#include <ostream>

#include "scenario/scenario.h"

namespace kvx::scenario {

struct TRunSummary {
  std::string Phase;         // the engine's phase at the end
  bool PlaybackOver = false;  // the playback finished and stopped its timer
  int Errors = 0;            // errors the engine raised
};

TRunSummary RunScenario(const TScenario& scenario, std::ostream& out);

}  // namespace kvx::scenario
