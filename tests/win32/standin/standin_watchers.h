// What the stand-in DirectPlay library does for the replayer's window tests, switched on by
// environment variables: scripted watchers in the process (KELVRIX_STANDIN_WATCHERS) and the
// addresses every machine reports (KELVRIX_STANDIN_ADDRESSES, comma-separated).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "loopback/loopback_network.h"

namespace kvx::standin {

// Starts the watchers' thread the first time it is called, when the variable names watchers.
void StartWatchersOnce(const std::shared_ptr<loopback::TLoopbackNetwork>& network);
// The addresses the variable lists; none when it is unset (the network's own default then).
std::vector<std::string> MachineAddresses();

}  // namespace kvx::standin
