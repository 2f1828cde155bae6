// The library globals and the creation entry points.
#include "recorder/recorder_library.h"

#include <exception>
#include <vector>

#include "recorder/shared_block.h"
#include "recorder/tdplay.h"
#include "recorder/tlobby.h"
#include "wire/logging.h"

namespace kvx::recorder {

TRecorderLibrary::TRecorderLibrary(TRecorderServices services, dp::TDirectPlayEntryPoints real)
    : FServices(std::move(services)), FReal(std::move(real)) {
  // No check of the library's own file against tampering is made: what it would check and how
  // was never fixed, and a guessed check would only refuse honest copies.
  FRandomState = FServices.Clock.TickCount() | 1u;
}

TRecorderLibrary::~TRecorderLibrary() {
  // Proxies still alive keep working on their own; they no longer reach this library's lists.
  for (TDPlay* proxy : FProxies) proxy->FinishRecording();
}

std::uint32_t TRecorderLibrary::Random(std::uint32_t bound) {
  // xorshift32: the numbers only need to differ from game to game.
  std::uint32_t x = FRandomState;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  FRandomState = x;
  // A bound of 0 returns 0 instead of dividing by zero; with bound 6 the result is x % 6, in 0..5.
  return bound == 0 ? 0 : x % bound;
}

// Returns the registered proxy, or null with result holding the real object's creation answer. A
// proxy that fails its own checks is released here and never enters FProxies.
TDPlay* TRecorderLibrary::CreateProxy(dp::IDirectPlay* real, dp::HRESULT& result) {
  auto* proxy = new TDPlay(*this, real);
  if (!proxy->Valid()) {
    // No proxy: the real object's answer goes back to the game.
    result = proxy->CreateResult();
    proxy->Release();
    return nullptr;
  }
  FProxies.insert(proxy);
  // A failure to map the shared block is logged inside OpenSharedBlock and does not fail the
  // proxy's creation.
  OpenSharedBlock();
  result = dp::DP_OK;
  return proxy;
}

// Clearing FMainProxy stops Unload from calling CloseDemo on a proxy that is gone.
void TRecorderLibrary::ProxyDestroyed(TDPlay* proxy) {
  FProxies.erase(proxy);
  if (FMainProxy == proxy) FMainProxy = nullptr;
}

// Maps the block only once and keeps it. Creation values are rewritten on every call, including
// when the block already exists. After a failed mapping it returns null, and the next call tries
// to map again.
TSharedBlock* TRecorderLibrary::OpenSharedBlock() {
  if (!FSharedBlock) {
    std::unique_ptr<TSharedMemory> memory = FServices.SharedMemory.CreateOrOpen(block::kName, block::kSize);
    if (!memory) {
      Log.Add("the shared block cannot be mapped");
      return nullptr;
    }
    FSharedBlock = std::make_unique<TSharedBlock>(std::move(memory));
  }
  FSharedBlock->WriteCreationValues();
  return FSharedBlock.get();
}

dp::HRESULT TRecorderLibrary::DirectPlayCreate(dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
  if (!FReal.DirectPlayCreate) return dp::DPERR_GENERIC;
  dp::IDirectPlay* real = nullptr;
  const dp::HRESULT result = FReal.DirectPlayCreate(sp, &real, outer);
  // A success code with a null object is reported as DPERR_GENERIC, so the game never gets a
  // success with nothing to use.
  if (result != dp::DP_OK || real == nullptr) {
    if (out != nullptr) *out = nullptr;
    return result != dp::DP_OK ? result : dp::DPERR_GENERIC;
  }
  if (out == nullptr) {
    // Releasing here means a real object created for a null out-pointer is not kept.
    real->Release();
    return dp::DPERR_INVALIDPARAMS;
  }
  try {
    dp::HRESULT made = dp::DP_OK;
    TDPlay* proxy = CreateProxy(real, made);
    if (proxy == nullptr) {
      *out = nullptr;
      return made;
    }
    // The latest successful DirectPlayCreate replaces the main proxy, so CloseDemo at unload
    // reaches only that one.
    FMainProxy = proxy;
    *out = proxy->Version1();
    FCreateMode = "DirectPlayCreate";
    return dp::DP_OK;
  } catch (const std::exception& e) {
    Log.Add(std::string("error while creating the proxy: ") + e.what());
  } catch (...) {
    Log.Add("error while creating the proxy");
  }
  *out = nullptr;
  return dp::DPERR_GENERIC;
}

dp::HRESULT TRecorderLibrary::DirectPlayLobbyCreateA(dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer,
                                                     void* data, dp::DWORD size) {
  if (!FReal.DirectPlayLobbyCreateA) return dp::DPERR_GENERIC;
  dp::IDirectPlayLobbyA* real = nullptr;
  const dp::HRESULT result = FReal.DirectPlayLobbyCreateA(sp, &real, outer, data, size);
  if (result != dp::DP_OK || real == nullptr) {
    if (out != nullptr) *out = nullptr;
    return result != dp::DP_OK ? result : dp::DPERR_GENERIC;
  }
  if (out == nullptr) {
    real->Release();
    return dp::DPERR_INVALIDPARAMS;
  }
  try {
    Log.Add("DLL.DirectPlayLobbyCreateA");
    // The lobby proxy is handed to the game but not tracked in any of the library's lists.
    auto* lobby = new TLobby(*this, real);
    if (!lobby->Valid()) {
      const dp::HRESULT why = lobby->CreateResult();
      lobby->Release();
      *out = nullptr;
      return why;
    }
    *out = lobby;
    return dp::DP_OK;
  } catch (...) {
    Log.Add("error while creating the lobby proxy");
  }
  *out = nullptr;
  return dp::DPERR_GENERIC;
}

// The lambdas capture this and are valid only while this library object lives.
dp::TDirectPlayEntryPoints TRecorderLibrary::EntryPoints() {
  dp::TDirectPlayEntryPoints points;
  points.DirectPlayCreate = [this](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
    return DirectPlayCreate(sp, out, outer);
  };
  points.DirectPlayLobbyCreateA = [this](dp::GUID* sp, dp::IDirectPlayLobbyA** out, dp::IUnknown* outer, void* data,
                                         dp::DWORD size) { return DirectPlayLobbyCreateA(sp, out, outer, data, size); };
  return points;
}

void TRecorderLibrary::Unload(bool processEnding) {
  try {
    Log.Add("flushing");
    // Iterates over a copy, so the loop does not rely on FProxies staying unchanged while
    // recordings finish.
    const std::vector<TDPlay*> proxies(FProxies.begin(), FProxies.end());
    for (TDPlay* proxy : proxies) {
      // Each flush has its own try, so one failing recording does not stop the others.
      try {
        proxy->FinishRecording();
      } catch (...) {
        Log.Add("error while flushing a recording");
      }
    }
    // Flushing runs on every call. CloseDemo runs at most once, and never when the process is
    // ending.
    if (processEnding || FUnloaded) return;  // the process is going: files only
    FUnloaded = true;
    if (FMainProxy != nullptr) FMainProxy->CloseDemo();
  } catch (...) {
    Log.Add("error in the unload chain");
  }
}

}  // namespace kvx::recorder
