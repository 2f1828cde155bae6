// One machine of a loopback network, seen through the DirectPlay interfaces: IDirectPlay (version 1)
// and IDirectPlay3A (and so IDirectPlay2A), all on one reference-counted object.
#pragma once
#include <atomic>
#include <memory>

#include "loopback/loopback_network.h"
#include "platform/dplay.h"

namespace kvx::loopback {

class TLoopbackDirectPlay final : public dp::IDirectPlay3A, public dp::IDirectPlay {
 public:
  // Starts with one reference; the network counts it as live until the last Release.
  TLoopbackDirectPlay(std::shared_ptr<TLoopbackNetwork> network, const TLoopbackMachineOptions& options);
  TLoopbackDirectPlay(const TLoopbackDirectPlay&) = delete;
  TLoopbackDirectPlay& operator=(const TLoopbackDirectPlay&) = delete;

  int Machine() const { return machine_; }
  dp::IDirectPlay* AsDirectPlay() { return static_cast<dp::IDirectPlay*>(this); }
  dp::IDirectPlay3A* AsDirectPlay3A() { return static_cast<dp::IDirectPlay3A*>(this); }

  // Slots whose argument lists are the same in every version share one implementation; of the
  // version 1 slots with their own argument lists none is offered here.
  KVX_DP_DECLARE_UNKNOWN
  KVX_DP_DECLARE_DIRECTPLAY3A_AND_1

 private:
  ~TLoopbackDirectPlay();

  std::shared_ptr<TLoopbackNetwork> network_;
  int machine_;
  std::atomic<dp::ULONG> references_{1};
};

}  // namespace kvx::loopback
