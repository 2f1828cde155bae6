// A DirectPlay object that forwards every call to another one and reports each Send with
// its flags, so the scenario runner can tell watchers' guaranteed packets from the others.
#pragma once
#include <functional>

#include "platform/dplay_forwarder.h"

namespace kvx::scenario {

class TRecordingDirectPlay final : public dp::TDirectPlayForwarder<TRecordingDirectPlay> {
 public:
  using TDirectPlayForwarder::TDirectPlayForwarder;

  std::function<void(dp::DPID from, dp::DPID to, dp::DWORD flags, const void* data, dp::DWORD size)> OnSend;

  dp::HRESULT KVX_DPCALL Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data, dp::DWORD dataSize) override {
    if (OnSend) OnSend(from, to, flags, data, dataSize);
    return TDirectPlayForwarder::Send(from, to, flags, data, dataSize);
  }
};

}  // namespace kvx::scenario
