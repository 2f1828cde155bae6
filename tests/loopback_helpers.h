// Helpers for tests that put several DirectPlay machines on one loopback network.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "loopback/loopback_network.h"
#include "platform/dplay.h"

namespace kvx::testing {

// Deleter that lets a unique_ptr own one COM-style reference: destroying the pointer calls Release
// once.
struct TRelease {
  void operator()(dp::IUnknown* object) const {
    if (object != nullptr) object->Release();
  }
};
using TDirectPlayRef = std::unique_ptr<dp::IDirectPlay3A, TRelease>;
using TLobbyRef = std::unique_ptr<dp::IDirectPlayLobby2A, TRelease>;

// A machine bound to `sp` (an all-zero identifier leaves it for InitializeConnection).
inline TDirectPlayRef NewMachine(loopback::TLoopbackNetwork& network, const dp::GUID& sp = dp::DPSPGUID_TCPIP,
                                 const loopback::TLoopbackMachineOptions& options = {}) {
  // Copied because CreateDirectPlay takes a non-const pointer to the provider.
  dp::GUID provider = sp;
  dp::IDirectPlay* first = nullptr;
  if (network.CreateDirectPlay(&provider, &first, nullptr, options) != dp::DP_OK) return nullptr;
  void* three = nullptr;
  // QueryInterface adds its own reference, so the first reference is released right away and the
  // returned pointer owns only the queried one. Any failure returns nullptr.
  const dp::HRESULT result = first->QueryInterface(dp::IID_IDirectPlay3A, &three);
  first->Release();
  return result == dp::DP_OK ? TDirectPlayRef(static_cast<dp::IDirectPlay3A*>(three)) : nullptr;
}

inline dp::DPSESSIONDESC2 SessionDesc(const char* name) {
  dp::DPSESSIONDESC2 desc{};
  // dwSize must equal the structure size, since the loopback refuses other sizes. The name is
  // borrowed, not copied, so it must outlive the Open call.
  desc.dwSize = sizeof desc;
  desc.guidApplication = dp::kGameApplicationGuid;
  // 100 players, so ordinary tests never reach the session limit.
  desc.dwMaxPlayers = 100;
  desc.lpszSessionNameA = const_cast<char*>(name);
  return desc;
}

inline dp::HRESULT Host(dp::IDirectPlay3A& machine, const char* name = "loopback game") {
  dp::DPSESSIONDESC2 desc = SessionDesc(name);
  return machine.Open(&desc, dp::DPOPEN_CREATE);
}

inline dp::HRESULT Join(dp::IDirectPlay3A& machine) {
  dp::DPSESSIONDESC2 desc = SessionDesc(nullptr);
  return machine.Open(&desc, dp::DPOPEN_JOIN);
}

inline dp::DPID NewPlayer(dp::IDirectPlay3A& machine, const char* shortName, const char* longName = nullptr) {
  dp::DPNAME name{sizeof(dp::DPNAME), 0, const_cast<char*>(shortName),
                  const_cast<char*>(longName != nullptr ? longName : shortName)};
  dp::DPID id = 0;
  return machine.CreatePlayer(&id, &name, nullptr, nullptr, 0, 0) == dp::DP_OK ? id : 0;
}

inline dp::HRESULT SendText(dp::IDirectPlay3A& machine, dp::DPID from, dp::DPID to, const std::string& bytes,
                            dp::DWORD flags = dp::DPSEND_GUARANTEED) {
  // Send takes a non-const pointer, so the bytes go through a local copy and the caller's string
  // is not passed.
  std::string copy = bytes;
  return machine.Send(from, to, flags, copy.data(), static_cast<dp::DWORD>(copy.size()));
}

struct TReceived {
  dp::HRESULT Result = dp::DP_OK;
  dp::DPID From = 0;
  dp::DPID To = 0;
  std::string Data;
};

// The default capacity is 2000 bytes. A larger message leaves DPERR_BUFFERTOOSMALL in Result and
// Data empty, and the message stays queued.
inline TReceived ReceiveOne(dp::IDirectPlay3A& machine, std::size_t capacity = 2000) {
  TReceived got;
  std::vector<char> buffer(capacity);
  dp::DWORD size = static_cast<dp::DWORD>(capacity);
  got.Result = machine.Receive(&got.From, &got.To, dp::DPRECEIVE_ALL, buffer.data(), &size);
  if (got.Result == dp::DP_OK) got.Data.assign(buffer.data(), size);
  return got;
}

// Every message waiting for the machine, oldest first.
inline std::vector<TReceived> ReceiveAll(dp::IDirectPlay3A& machine) {
  std::vector<TReceived> all;
  for (;;) {
    TReceived got = ReceiveOne(machine);
    // Any result other than DP_OK ends the loop, whether the queue is empty or the next message is
    // too large for ReceiveOne's buffer.
    if (got.Result != dp::DP_OK) break;
    all.push_back(got);
  }
  return all;
}

// One address chunk as EnumAddress reports it.
struct TChunkSeen {
  dp::GUID Type;
  std::string Data;
};

// EnumAddress callback: collects every chunk into the std::vector<TChunkSeen> of `context`.
inline dp::BOOL KVX_DPCALL CollectChunk(const dp::GUID& type, dp::DWORD size, const void* data, void* context) {
  // Copies the chunk by its reported size, so zero bytes are kept, and returns 1 so enumeration
  // goes on over every chunk.
  static_cast<std::vector<TChunkSeen>*>(context)->push_back({type, std::string(static_cast<const char*>(data), size)});
  return 1;
}

}  // namespace kvx::testing
