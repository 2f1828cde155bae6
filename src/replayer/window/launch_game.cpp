// "Start TA": the game's directory, its network argument and the address choice.
#include "replayer/window/launch_game.h"

#include <cstring>

#include "replayer/engine/result_text.h"

namespace kvx {

namespace {

std::string Trimmed(const std::string& text) {
  // Every byte value up to 0x20, the space and all control characters, counts as a blank.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  std::size_t b = 0, e = text.size();
  while (b < e && blank(text[b])) ++b;
  while (e > b && blank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

struct TAddressWalk {
  std::vector<std::string> Addresses;
};

// Called by the lobby's address walk for each chunk; only internet-address chunks with data add an
// entry.
dp::BOOL KVX_DPCALL CollectInternetAddress(const dp::GUID& type, dp::DWORD size, const void* data, void* context) {
  auto& walk = *static_cast<TAddressWalk*>(context);
  if (SameGuid(type, dp::DPAID_INet) && data != nullptr) {
    // The chunk holds a zero-terminated text; never read past the chunk's own size.
    const char* text = static_cast<const char*>(data);
    const void* end = std::memchr(text, '\0', size);
    // Without a terminator inside the chunk the whole chunk is taken; an empty text adds nothing.
    const std::size_t length = end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : size;
    if (length > 0) walk.Addresses.emplace_back(text, length);
  }
  return 1;  // every chunk is visited
}

}  // namespace

std::string FindGameDirectory(const std::string& taDir, TSettingsProvider& settings) {
  // A set directory wins; the uninstall entry is read only when the setting is blank.
  std::string dir = Trimmed(taDir);
  if (!dir.empty()) return dir;
  std::unique_ptr<TSettingsStore> entry =
      settings.Open(TRegistryHive::LocalMachine, kGameUninstallKey, kGameUninstallSection);
  if (!entry) return {};
  return entry->ReadText("Dir").value_or(std::string());
}

std::string GameProgram(const std::string& directory) { return directory + "\\" + kGameProgramName; }

TGameNetwork NetworkOfProvider(const dp::GUID& provider) {
  if (SameGuid(provider, dp::DPSPGUID_TCPIP)) return TGameNetwork::Tcp;
  if (SameGuid(provider, dp::DPSPGUID_IPX)) return TGameNetwork::Ipx;
  if (SameGuid(provider, dp::DPSPGUID_MODEM)) return TGameNetwork::Modem;
  if (SameGuid(provider, dp::DPSPGUID_SERIAL)) return TGameNetwork::Serial;
  return TGameNetwork::Other;
}

std::string GameArguments(TGameNetwork network, const std::string& address) {
  switch (network) {
    case TGameNetwork::Tcp: return "/n1:" + address;
    case TGameNetwork::Ipx: return "/n2";
    case TGameNetwork::Modem: return "/n3";
    case TGameNetwork::Serial: return "/n4";
    case TGameNetwork::Other: break;
  }
  return {};
}

std::vector<std::string> PlayerInternetAddresses(dp::IDirectPlay3A& directPlay, dp::IDirectPlayLobby2A& lobby,
                                                 dp::DPID id) {
  // The size protocol: ask for the size, then fetch; the address may change in between.
  std::string buffer;
  dp::DWORD size = 0;
  dp::HRESULT result = directPlay.GetPlayerAddress(id, nullptr, &size);
  // Each round resizes to the size just reported; after four retries any error still left goes to
  // CheckResult, which throws.
  for (int attempt = 0; result == dp::DPERR_BUFFERTOOSMALL && attempt < 4; ++attempt) {
    buffer.assign(size, '\0');
    result = directPlay.GetPlayerAddress(id, buffer.empty() ? nullptr : buffer.data(), &size);
  }
  CheckResult(result);
  // The last call may report a smaller size than the buffer holds, so only that many bytes are
  // walked.
  if (size < buffer.size()) buffer.resize(size);
  TAddressWalk walk;
  CheckResult(lobby.EnumAddress(CollectInternetAddress, buffer.data(), static_cast<dp::DWORD>(buffer.size()), &walk));
  return walk.Addresses;
}

std::string ChooseAddress(const std::vector<std::string>& addresses, const TAddressUi& ui) {
  if (addresses.empty()) {
    ui.ShowError(kNoAddressText);
    return "localhost";
  }
  if (addresses.size() == 1) return addresses.front();
  const std::optional<int> chosen = ui.Pick(addresses);
  // An index outside the list is treated like a cancel and gives an empty address.
  if (!chosen || *chosen < 0 || static_cast<std::size_t>(*chosen) >= addresses.size()) return {};
  return addresses[static_cast<std::size_t>(*chosen)];
}

std::string GameNotStartedText(const std::string& program) {
  return "Total Annihilation could not be started (" + program + ").";
}

bool StartGame(TStartGameContext& c) {
  const std::string dir = FindGameDirectory(c.TADir, c.Settings);
  if (dir.empty()) {
    c.Ui.ShowError(kNoGameDirectoryText);
    return false;
  }
  const std::string program = GameProgram(dir);
  std::string arguments;
  // Without an active session the provider is not consulted, so the game starts with no network
  // argument.
  const TGameNetwork network = c.SessionActive ? NetworkOfProvider(c.Provider) : TGameNetwork::Other;
  if (network == TGameNetwork::Tcp) {
    const std::string address = ChooseAddress(c.Addresses(), c.Ui);
    // Empty means the dialog was cancelled or gave a bad index; nothing is started and no box is
    // shown.
    if (address.empty()) return false;
    arguments = GameArguments(network, address);
  } else {
    arguments = GameArguments(network, {});
  }
  if (!c.Shell.Open(program, arguments)) {
    c.Ui.ShowError(GameNotStartedText(program));
    return false;
  }
  return true;
}

}  // namespace kvx
