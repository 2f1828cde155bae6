// A call log played back through the recorder; see call_log_player.h and docs/CALLLOG.md.
#include "calllog/player/call_log_player.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "loopback/dp_records.h"
#include "platform/fake_clock.h"
#include "platform/fake_datetime.h"
#include "platform/fake_modules.h"
#include "platform/fake_settings.h"
#include "platform/fake_shared_memory.h"
#include "recorder/core/recorder_library.h"
#include "sim/call_log.h"
#include "calllog/player/call_log_environment_replay.h"
#include "calllog/player/call_log_lobby.h"
#include "calllog/player/log_fields.h"

namespace kvx::sim {

using nlohmann::json;

namespace {


// A Has flag is set only when JsonText reads a value, so an absent or null name stays absent
// rather than becoming an empty text.
loopback::TNameTexts NameTexts(const json& j) {
  loopback::TNameTexts name;
  if (const auto text = JsonText(Sub(j, "shortName"))) name.HasShort = true, name.ShortName = *text;
  if (const auto text = JsonText(Sub(j, "longName"))) name.HasLong = true, name.LongName = *text;
  return name;
}

// The next of the platform's answers; the last one stays.
json Next(std::deque<json>& answers) {
  // An empty queue gives a null json, which iterates as no elements, so callers looping over it
  // see nothing.
  if (answers.empty()) return json();
  json answer = answers.front();
  if (answers.size() > 1) answers.pop_front();
  return answer;
}

loopback::TSessionInfo SessionInfo(const json& j) {
  loopback::TSessionInfo info;
  // GuidFromText gives the all-zero identifier for a missing or unreadable GUID.
  info.Instance = GuidFromText(Get<std::string>(j, "instance", ""));
  info.Application = GuidFromText(Get<std::string>(j, "application", ""));
  info.Flags = Get<dp::DWORD>(j, "flags", 0);
  info.MaxPlayers = Get<dp::DWORD>(j, "maxPlayers", 0);
  info.CurrentPlayers = Get<dp::DWORD>(j, "currentPlayers", 0);
  if (const auto name = JsonText(Sub(j, "name"))) info.HasName = true, info.Name = *name;
  const json& user = Sub(j, "user");
  // At most four user values are read; extra ones are ignored and missing ones keep their default.
  for (std::size_t i = 0; i < 4 && user.is_array() && i < user.size(); ++i) info.User[i] = user[i].get<dp::DWORD>();
  return info;
}

// DirectPlay's size protocol: the size needed is always reported; the data only fits a buffer
// large enough.
bool Fits(void* data, dp::DWORD* size, std::size_t needed) {
  // Example: needed 40 with *size 32 sets *size to 40 and fails; a null buffer always fails, which
  // makes it a size query.
  const bool fits = data != nullptr && *size >= needed;
  *size = static_cast<dp::DWORD>(needed);
  return fits;
}

dp::BOOL KVX_DPCALL AnySession(const dp::DPSESSIONDESC2*, dp::DWORD*, dp::DWORD flags, void*) {
  // Keeps the enumeration going for every session and answers false only to the time-out call.
  return (flags & dp::DPESC_TIMEDOUT) == 0;
}
dp::BOOL KVX_DPCALL AnyPlayer(dp::DPID, dp::DWORD, const dp::DPNAME*, dp::DWORD, void*) { return 1; }

}  // namespace

// A line with "format" is a header, and a later header replaces an earlier one. Blank lines are
// skipped without counting; text that does not parse, or parses to something other than an object,
// counts as bad.
TCallLogLines ReadCallLog(std::istream& in, int* badLines) {
  TCallLogLines log;
  int bad = 0;
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty()) continue;
    json line = json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) {
      ++bad;
      continue;
    }
    if (line.contains("format")) {
      // A header without "version" counts as version 1.
      log.Version = Get<int>(line, "version", 1);
      log.Header = Sub(line, "notes");
      log.Environment = Sub(line, "environment");
      continue;
    }
    log.Lines.push_back(std::move(line));
  }
  if (badLines != nullptr) *badLines = bad;
  return log;
}

// ---- the scripted platform object ------------------------------------------------------------

TScriptedDirectPlay::TScriptedDirectPlay(const std::vector<json>& lines) {
  // Builds the answer queues from the platform lines of the log, taking only calls whose logged
  // result was DP_OK.
  for (const json& line : lines) {
    const std::string call = Get<std::string>(line, "call", "");
    // A line without "result" reads as -1, which is not DP_OK, so it is skipped.
    const bool ok = Get<dp::HRESULT>(line, "result", -1) == dp::DP_OK;
    const json& args = Sub(line, "args");
    const json& out = Sub(line, "out");
    if (!ok) continue;
    if (call == "CreatePlayer") {
      createdIds_.push_back(Get<dp::DPID>(out, "id", 0));
    } else if (call == "GetPlayerName" && out.contains("shortName")) {
      names_[Get<dp::DPID>(args, "id", 0)].push_back(out);
    } else if (call == "GetPlayerAddress" && out.contains("data")) {
      // emplace keeps the first address logged for an id and ignores later ones.
      addresses_.emplace(Get<dp::DPID>(args, "id", 0), FromHex(Get<std::string>(out, "data", "")));
    } else if (call == "EnumSessions") {
      sessionLists_.push_back(Sub(out, "sessions"));
    } else if (call == "EnumPlayers") {
      playerLists_.push_back(Sub(out, "players"));
    } else if (call == "GetSessionDesc" && out.contains("session")) {
      sessions_.push_back(out["session"]);
    } else if (call == "GetCaps" && caps_.is_null()) {
      caps_ = out;
    }
  }
}

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::QueryInterface(const dp::GUID& iid, void** object) {
  if (object == nullptr) return dp::DPERR_INVALIDPARAMS;
  // IUnknown and IDirectPlay share the IDirectPlay base; 2A and 3A share the 3A base, whose first
  // slots are the 2A ones.
  if (iid == dp::IID_IUnknown || iid == dp::IID_IDirectPlay) {
    *object = static_cast<dp::IDirectPlay*>(this);
  } else if (iid == dp::IID_IDirectPlay2A || iid == dp::IID_IDirectPlay3A) {
    *object = static_cast<dp::IDirectPlay3A*>(this);
  } else {
    *object = nullptr;
    return dp::DPERR_NOINTERFACE;
  }
  AddRef();
  return dp::DP_OK;
}

dp::ULONG KVX_DPCALL TScriptedDirectPlay::AddRef() { return ++references_; }

dp::ULONG KVX_DPCALL TScriptedDirectPlay::Release() {
  const dp::ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// These four succeed without doing anything.
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::Open(dp::DPSESSIONDESC2*, dp::DWORD) { return dp::DP_OK; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::Close() { return dp::DP_OK; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::DestroyPlayer(dp::DPID) { return dp::DP_OK; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SetSessionDesc(dp::DPSESSIONDESC2*, dp::DWORD) { return dp::DP_OK; }

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::CreatePlayer(dp::DPID* id, dp::DPNAME*, dp::HANDLE, void*, dp::DWORD,
                                                         dp::DWORD) {
  if (id == nullptr) return dp::DPERR_INVALIDPARAMS;
  // Ids are handed out in logged order, each once; after the last one every creation fails.
  if (createdIds_.empty()) return dp::DPERR_CANTCREATEPLAYER;
  *id = createdIds_.front();
  createdIds_.pop_front();
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetPlayerName(dp::DPID id, void* data, dp::DWORD* dataSize) {
  if (dataSize == nullptr) return dp::DPERR_INVALIDPARAMS;
  auto it = names_.find(id);
  // An id with no logged successful name is answered as an unknown player.
  if (it == names_.end() || it->second.empty()) return dp::DPERR_INVALIDPLAYER;
  // A rematch may give an id another name: each answer is given once, in order, once it fits.
  const loopback::TNameTexts name = NameTexts(it->second.front());
  // A buffer too small leaves the queue as it was, so the retry with the reported size gets the
  // same name.
  if (!Fits(data, dataSize, loopback::NameBlockSize(name))) return dp::DPERR_BUFFERTOOSMALL;
  loopback::WriteNameBlock(static_cast<char*>(data), name);
  // Next drops the front only when more answers remain, so the last name repeats.
  Next(it->second);
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetPlayerAddress(dp::DPID id, void* address, dp::DWORD* addressSize) {
  if (addressSize == nullptr) return dp::DPERR_INVALIDPARAMS;
  auto it = addresses_.find(id);
  if (it == addresses_.end()) return dp::DPERR_INVALIDPLAYER;
  // Addresses are not consumed: the same bytes answer every ask for that id.
  if (!Fits(address, addressSize, it->second.size())) return dp::DPERR_BUFFERTOOSMALL;
  std::memcpy(address, it->second.data(), it->second.size());
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetSessionDesc(void* data, dp::DWORD* dataSize) {
  if (dataSize == nullptr) return dp::DPERR_INVALIDPARAMS;
  if (sessions_.empty()) return dp::DPERR_NOCONNECTION;
  const loopback::TSessionInfo info = SessionInfo(sessions_.front());
  if (!Fits(data, dataSize, loopback::SessionBlockSize(info))) return dp::DPERR_BUFFERTOOSMALL;
  loopback::WriteSessionBlock(static_cast<char*>(data), info);
  Next(sessions_);
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumSessions(dp::DPSESSIONDESC2*, dp::DWORD timeout,
                                                         dp::EnumSessionsCallback2 callback, void* context, dp::DWORD) {
  if (callback == nullptr) return dp::DPERR_INVALIDPARAMS;
  // Each call takes the next logged list and the last one repeats; with none logged the callback
  // only gets the time-out.
  const json sessions = Next(sessionLists_);
  for (const json& session : sessions) {
    loopback::TSessionRecord record(SessionInfo(session));
    dp::DWORD wait = timeout;
    // A callback answering false ends the enumeration with no time-out call.
    if (!callback(&record.Record, &wait, 0, context)) return dp::DP_OK;
  }
  dp::DWORD wait = timeout;
  // A null description with DPESC_TIMEDOUT closes the enumeration.
  callback(nullptr, &wait, dp::DPESC_TIMEDOUT, context);
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumPlayers(dp::GUID*, dp::EnumPlayersCallback2 callback, void* context,
                                                        dp::DWORD) {
  if (callback == nullptr) return dp::DPERR_INVALIDPARAMS;
  // Unlike session lists, player lists are used once each; with none left the call succeeds and
  // reports no players.
  if (playerLists_.empty()) return dp::DP_OK;
  const json players = playerLists_.front();
  playerLists_.pop_front();
  for (const json& player : players) {
    loopback::TNameRecord name(NameTexts(player));
    if (!callback(Get<dp::DPID>(player, "id", 0), Get<dp::DWORD>(player, "type", dp::DPPLAYERTYPE_PLAYER),
                  &name.Record, Get<dp::DWORD>(player, "flags", 0), context)) {
      break;
    }
  }
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data,
                                                 dp::DWORD dataSize) {
  // Every send is kept for CompareSends, its bytes copied; null data is kept as empty.
  sent_.push_back({from, to, flags, data != nullptr ? std::string(static_cast<const char*>(data), dataSize) : ""});
  return dp::DP_OK;
}

dp::HRESULT KVX_DPCALL TScriptedDirectPlay::Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data,
                                                    dp::DWORD* dataSize) {
  if (from == nullptr || to == nullptr || dataSize == nullptr) return dp::DPERR_INVALIDPARAMS;
  if (pending_.empty()) return dp::DPERR_NOMESSAGES;
  const TDelivery& message = pending_.front();
  // A message too big stays queued and the needed size is reported, so a retry with that size gets
  // it.
  if (!Fits(data, dataSize, message.Data.size())) return dp::DPERR_BUFFERTOOSMALL;
  std::memcpy(data, message.Data.data(), message.Data.size());
  *from = message.From;
  *to = message.To;
  // With DPRECEIVE_PEEK the message stays at the front.
  if ((flags & dp::DPRECEIVE_PEEK) == 0) pending_.pop_front();
  return dp::DP_OK;
}

// ---- slots the recorder does not need from the platform during a replay -----------------------
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::AddPlayerToGroup(dp::DPID , dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::CreateGroup(dp::DPID* , dp::DPNAME* , void* , dp::DWORD , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::DeletePlayerFromGroup(dp::DPID , dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::DestroyGroup(dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumGroupPlayers(dp::DPID , dp::GUID* , dp::EnumPlayersCallback2 , void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumGroups(dp::GUID* , dp::EnumPlayersCallback2 , void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetCaps(dp::DPCAPS* caps, dp::DWORD) {
  // Asked by the recorder's lobby at Connect: whether the lobby made this game the host.
  if (caps == nullptr) return dp::DPERR_INVALIDPARAMS;
  // Without a successful logged GetCaps this slot is unsupported; otherwise only the flags are
  // filled in.
  if (!caps_.is_object()) return dp::DPERR_UNSUPPORTED;
  caps->dwFlags = Get<dp::DWORD>(caps_, "flags", 0);
  return dp::DP_OK;
}
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetGroupData(dp::DPID , void* , dp::DWORD* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetGroupName(dp::DPID , void* , dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetMessageCount(dp::DPID , dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetPlayerCaps(dp::DPID , dp::DPCAPS* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetPlayerData(dp::DPID , void* , dp::DWORD* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::Initialize(dp::GUID*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SetGroupData(dp::DPID , void* , dp::DWORD , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SetGroupName(dp::DPID , dp::DPNAME* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SetPlayerData(dp::DPID , void* , dp::DWORD , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SetPlayerName(dp::DPID , dp::DPNAME* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::AddGroupToGroup(dp::DPID , dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::CreateGroupInGroup(dp::DPID , dp::DPID* , dp::DPNAME* , void* , dp::DWORD , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::DeleteGroupFromGroup(dp::DPID , dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumConnections(const dp::GUID* , dp::EnumConnectionsCallback , void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumGroupsInGroup(dp::DPID , dp::GUID* , dp::EnumPlayersCallback2 , void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetGroupConnectionSettings(dp::DWORD , dp::DPID , void* , dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::InitializeConnection(void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SecureOpen(const dp::DPSESSIONDESC2* , dp::DWORD , const dp::DPSECURITYDESC* , const dp::DPCREDENTIALS*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SendChatMessage(dp::DPID , dp::DPID , dp::DWORD , dp::DPCHAT*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SetGroupConnectionSettings(dp::DWORD , dp::DPID , dp::DPLCONNECTION*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::StartSession(dp::DWORD , dp::DPID) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetGroupFlags(dp::DPID , dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetGroupParent(dp::DPID , dp::DPID*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetPlayerAccount(dp::DPID , dp::DWORD , void* , dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetPlayerFlags(dp::DPID , dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::CreatePlayer(dp::DPID* , char* , char* , dp::HANDLE*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::CreateGroup(dp::DPID* , char* , char*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnableNewPlayers(dp::BOOL) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumGroupPlayers(dp::DPID , dp::EnumPlayersCallback , void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumGroups(dp::DWORD , dp::EnumPlayersCallback , void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumPlayers(dp::DWORD , dp::EnumPlayersCallback , void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::EnumSessions(dp::DPSESSIONDESC* , dp::DWORD , dp::EnumSessionsCallback , void* , dp::DWORD) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetCaps(dp::DPCAPS*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetPlayerCaps(dp::DPID , dp::DPCAPS*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::GetPlayerName(dp::DPID , char* , dp::DWORD* , char* , dp::DWORD*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::Open(dp::DPSESSIONDESC*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SaveSession(char*) { return dp::DPERR_UNSUPPORTED; }
dp::HRESULT KVX_DPCALL TScriptedDirectPlay::SetPlayerName(dp::DPID , char* , char*) { return dp::DPERR_UNSUPPORTED; }

// ---- the replay --------------------------------------------------------------------------------

namespace {

class TReplay {
 public:
  // When the log has "net" lines they are the platform's answers; otherwise the game's own lines
  // are.
  TReplay(const TCallLogLines& log, const std::string& outDir) : log_(log), outDir_(outDir) {
    for (const json& line : log_.Lines)
      if (Get<std::string>(line, "layer", "") == "net") hasNet_ = true;
    std::vector<json> platform;
    for (const json& line : log_.Lines)
      if (Get<std::string>(line, "layer", "") == (hasNet_ ? "net" : "game")) platform.push_back(line);
    platform_ = platform;
    // The environment gives the log's settings first; defdir and calllog are then overwritten, so
    // the demo goes to outDir whatever the log said.
    environment_ = std::make_unique<TReplayEnvironment>(log_, settings_, dateTime_, sharedMemory_, clock_);
    settings_.SetOption("defdir", outDir_ + "/");
    settings_.SetOption("calllog", "0");  // the replay writes its own lines, not another log
  }

  TCallLogReplay Run() {
    // Everything the replay writes goes to replay.jsonl in the output folder.
    std::ofstream out(std::filesystem::path(outDir_) / "replay.jsonl", std::ios::binary);
    out_ = &out;
    {
      recorder::TRecorderServices services{settings_, *environment_, dateTime_, sharedMemory_, modules_, *environment_,
                                           outDir_ + "/", {}};
      // Files is pointed at the environment, so the recorder's file questions are answered from
      // the log.
      services.Files = environment_.get();
      dp::TDirectPlayEntryPoints binding;
      // Every create makes a fresh scripted object with the full platform lines; NewScripted drops
      // the replay's hold on the one before.
      binding.DirectPlayCreate = [this](dp::GUID*, dp::IDirectPlay** made, dp::IUnknown*) {
        *made = NewScripted()->AsDirectPlay();
        return dp::DP_OK;
      };
      // A lobby-launched game: the lobby's Connect hands out the scripted object as its
      // IDirectPlay2A, the first slots of IDirectPlay3A.
      binding.DirectPlayLobbyCreateA = [this](dp::GUID*, dp::IDirectPlayLobbyA** made, dp::IUnknown*, void*, dp::DWORD) {
        *made = new TScriptedLobby([this]() -> dp::IDirectPlay2A* {
          dp::IDirectPlay* one = NewScripted()->AsDirectPlay();
          void* two = nullptr;
          // Of the references made here, the replay keeps the AddRef in NewScripted;
          // QueryInterface adds the one the lobby's caller gets, and Release drops the creating
          // one.
          one->QueryInterface(dp::IID_IDirectPlay2A, &two);
          one->Release();
          return static_cast<dp::IDirectPlay2A*>(two);
        });
        return dp::DP_OK;
      };
      // The library lives inside this block so it is unloaded and gone before the output stream
      // closes.
      library_ = std::make_unique<recorder::TRecorderLibrary>(services, binding);
      library_->WatchSharedBlock(environment_.get());
      // The game's log began inside its first call: the library's own start read the clock before.
      environment_->StartCountingClockReads();
      // Deliveries must be planned before the first game call, which may be the one they belong
      // to.
      PlanDeliveries();
      for (std::size_t i = 0; i < log_.Lines.size(); ++i) {
        if (Get<std::string>(log_.Lines[i], "layer", "") != "game") continue;
        // Only game lines drive calls; every other line is an answer or an expectation.
        Replay(i);
      }
      // After the last call, leftover messages are drained and the interfaces still held are
      // released newest first.
      DrainQueue();
      while (!held_.empty()) ReleaseNewest();
      library_->Unload(false);
      library_.reset();
      // The replay's own reference goes last, after the library that may still use the object.
      if (scripted_ != nullptr) scripted_->Release();
      scripted_ = nullptr;
    }
    // Finish runs only after the recorder is gone, when no further reads can come.
    environment_->Finish();
    result_.Missing = environment_->Missing;
    result_.Differences.insert(result_.Differences.end(), environment_->Differences.begin(), environment_->Differences.end());
    // Every .kvx file in the folder is listed, in name order, including any that were there before
    // the run.
    for (const auto& e : std::filesystem::directory_iterator(outDir_))
      if (e.path().extension() == ".kvx") result_.Demos.push_back(e.path().string());
    std::sort(result_.Demos.begin(), result_.Demos.end());
    return result_;
  }

 private:
  TScriptedDirectPlay* NewScripted() {
    auto* scripted = new TScriptedDirectPlay(platform_);
    if (scripted_ != nullptr) scripted_->Release();
    scripted_ = scripted;
    // The replay's own reference is kept until a newer object replaces it or Run ends.
    scripted->AddRef();  // ours, for deliveries and the sends
    return scripted;
  }

  // The interfaces the game holds, newest last; calls go to the newest of each kind.
  struct THeld {
    dp::IUnknown* Object;
    bool Three;  // IDirectPlay2A or 3A (the 3A slots)
  };
  void Hold(void* object, bool three) {
    // The reference the creating or QueryInterface call gave is kept until ReleaseNewest.
    held_.push_back({static_cast<dp::IUnknown*>(object), three});
    Current();
  }
  void ReleaseNewest() {
    dp::IUnknown* object = held_.back().Object;
    // The entry is removed and the current pointers recomputed before Release, so game1_ and
    // game3_ never point at a released object.
    held_.pop_back();
    Current();
    object->Release();
  }
  void Current() {
    game1_ = nullptr;
    game3_ = nullptr;
    // Later entries overwrite earlier ones, so each pointer ends as the newest held of its kind,
    // or null.
    for (const THeld& held : held_) {
      if (held.Three) game3_ = static_cast<dp::IDirectPlay3A*>(held.Object);
      else game1_ = static_cast<dp::IDirectPlay*>(held.Object);
    }
  }

  // A logging object writes its line when the call returns, so the platform's lines of one game
  // call come before that call's own line: they belong to the next game line.
  std::size_t NextGameLine(std::size_t index) const {
    // Example: platform lines at 4 and 5 followed by a game line at 6 all map to 6; with no game
    // line after, the log's length is returned.
    for (std::size_t i = index; i < log_.Lines.size(); ++i)
      if (Get<std::string>(log_.Lines[i], "layer", "") == "game") return i;
    return log_.Lines.size();
  }

  // Which platform deliveries go in before which game call: a message goes in before the game
  // call during which the platform first reported it (as waiting or as too big), so the
  // recorder meets it at the same call as it did when the log was written.
  void PlanDeliveries() {
    // Example: a too-big Receive seen during game call 12 and the successful Receive during call
    // 20 put the message in before call 12. Without net lines, the game's Receive line is itself
    // the call.
    std::vector<std::size_t> waiting;  // game calls that saw a message too big
    for (std::size_t i = 0; i < log_.Lines.size(); ++i) {
      const json& line = log_.Lines[i];
      const std::string layer = Get<std::string>(line, "layer", "");
      if (layer != (hasNet_ ? "net" : "game") || Get<std::string>(line, "call", "") != "Receive") continue;
      const std::size_t gameCall = hasNet_ ? NextGameLine(i) : i;
      const dp::HRESULT result = Get<dp::HRESULT>(line, "result", -1);
      if (result == dp::DPERR_BUFFERTOOSMALL) {
        waiting.push_back(gameCall);
      } else if (result == dp::DP_OK) {
        const json& out = Sub(line, "out");
        TDelivery message{Get<dp::DPID>(out, "from", 0), Get<dp::DPID>(out, "to", 0),
                          FromHex(Get<std::string>(out, "data", ""))};
        // Only the first waiting call counts, and the list is cleared for the next message.
        const std::size_t at = waiting.empty() ? gameCall : waiting.front();
        waiting.clear();
        deliveries_[at].push_back(std::move(message));
      }
    }
  }

  void Differ(const json& line, const std::string& what) {
    result_.Differences.push_back("seq " + std::to_string(Get<std::uint64_t>(line, "seq", 0)) + " " +
                                  Get<std::string>(line, "call", "") + ": " + what);
  }

  // The replace handler turns invalid UTF-8 into replacement characters rather than failing the
  // dump.
  void Write(json line) { *out_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n'; }

  void CompareResult(const json& line, dp::HRESULT got) {
    // A line without a logged result defaults to what was got, so it never differs.
    const dp::HRESULT logged = Get<dp::HRESULT>(line, "result", got);
    if (got != logged) Differ(line, "result " + std::to_string(got) + ", the log has " + std::to_string(logged));
  }

  void Replay(std::size_t index) {
    const json& line = log_.Lines[index];
    const std::string call = Get<std::string>(line, "call", "");
    const json& args = Sub(line, "args");
    const json& logged = Sub(line, "out");
    // The line clock is set before the call; a line without a tick keeps the previous one.
    clock_.Set(Get<std::uint32_t>(line, "tick", clock_.TickCount()));
    const json& date = Sub(line, "date");
    if (date.is_array() && date.size() == 7) {
      dateTime_.Set({date[0].get<int>(), date[1].get<int>(), date[2].get<int>(), date[3].get<int>(),
                     date[4].get<int>(), date[5].get<int>(), date[6].get<int>()});
    }
    if (scripted_ != nullptr) {
      // Messages planned for this call are queued on the newest scripted object just before it and
      // removed from the plan.
      auto planned = deliveries_.find(index);
      if (planned != deliveries_.end()) {
        for (TDelivery& message : planned->second) scripted_->Deliver(message);
        deliveries_.erase(planned);
      }
    }
    // Taken before the call so CompareSends looks only at this call's sends.
    const std::size_t sentBefore = scripted_ != nullptr ? scripted_->Sent().size() : 0;
    json written{{"seq", Get<std::uint64_t>(line, "seq", 0)}, {"call", call}};
    dp::HRESULT result = dp::DP_OK;
    // A call left unmade is neither counted nor written.
    bool made = true;
    if (call == "DirectPlayCreate") {
      dp::GUID sp = GuidFromText(Get<std::string>(args, "sp", ""));
      dp::IDirectPlay* object = nullptr;
      result = library_->DirectPlayCreate(&sp, &object, nullptr);
      if (result == dp::DP_OK && object != nullptr) Hold(object, false);
    } else if (call == "Connect") {
      // A game the lobby launched: its object comes from the recorder's lobby, which starts the
      // session as the game's did (the demo names that creation mode); the game holds it as
      // IDirectPlay2A.
      dp::IDirectPlayLobbyA* lobby = nullptr;
      result = library_->DirectPlayLobbyCreateA(nullptr, &lobby, nullptr, nullptr, 0);
      if (result == dp::DP_OK && lobby != nullptr) {
        dp::IDirectPlay2A* two = nullptr;
        result = lobby->Connect(Get<dp::DWORD>(args, "flags", 0), &two, nullptr);
        lobby->Release();
        if (result == dp::DP_OK && two != nullptr) Hold(two, true);
      }
    } else if (call == "QueryInterface") {
      const dp::GUID iid = GuidFromText(Get<std::string>(args, "iid", ""));
      void* object = nullptr;
      // The IDirectPlay interface is asked when one is held, otherwise the 2A/3A one.
      dp::IUnknown* asked = game1_ != nullptr ? static_cast<dp::IUnknown*>(game1_) : static_cast<dp::IUnknown*>(game3_);
      result = asked != nullptr ? asked->QueryInterface(iid, &object) : dp::DPERR_UNINITIALIZED;
      if (result == dp::DP_OK && object != nullptr)
        Hold(object, iid == dp::IID_IDirectPlay3A || iid == dp::IID_IDirectPlay2A);
    } else if (call == "Release") {
      // The game lets go of its interfaces newest first.
      if (!held_.empty()) ReleaseNewest();
      else made = false;
    } else if (game3_ == nullptr) {
      // Every call below needs a 2A/3A interface; without one the line is skipped.
      made = false;
    } else if (call == "Open") {
      loopback::TSessionRecord session(SessionInfo(Sub(args, "session")));
      result = game3_->Open(&session.Record, Get<dp::DWORD>(args, "flags", 0));
    } else if (call == "Close") {
      result = game3_->Close();
    } else if (call == "CreatePlayer") {
      loopback::TNameRecord name(NameTexts(args));
      std::string data = FromHex(Get<std::string>(args, "data", ""));
      dp::DPID id = 0;
      result = game3_->CreatePlayer(&id, &name.Record, nullptr, data.empty() ? nullptr : data.data(),
                                    static_cast<dp::DWORD>(data.size()), Get<dp::DWORD>(args, "flags", 0));
      written["id"] = id;
      // Ids are compared only on success; a logged line without an id defaults to the one got.
      if (result == dp::DP_OK && id != Get<dp::DPID>(logged, "id", id)) Differ(line, "a different player id");
    } else if (call == "GetPlayerName" || call == "GetPlayerAddress" || call == "GetSessionDesc") {
      // Sizes of a 32-bit game's records are given in this build's layout.
      dp::DWORD size = environment_->NativeSize(call, Get<dp::DWORD>(args, "size", 0));
      // The buffer has at least one byte; a logged "buffer" of false passes null, replaying a size
      // query.
      std::vector<char> buffer(std::max<dp::DWORD>(size, 1));
      void* data = Get<bool>(args, "buffer", false) ? buffer.data() : nullptr;
      const dp::DPID id = Get<dp::DPID>(args, "id", 0);
      result = call == "GetPlayerName"      ? game3_->GetPlayerName(id, data, &size)
               : call == "GetPlayerAddress" ? game3_->GetPlayerAddress(id, data, &size)
                                            : game3_->GetSessionDesc(data, &size);
      written["size"] = size;
      // The logged size is converted the same way as the argument before the two are compared.
      if (logged.contains("size") && size != environment_->NativeSize(call, Get<dp::DWORD>(logged, "size", 0)))
        Differ(line, "a different size");
    } else if (call == "EnumSessions") {
      dp::DPSESSIONDESC2 desc{};
      desc.dwSize = sizeof desc;
      desc.guidApplication = GuidFromText(Get<std::string>(args, "application", ""));
      result = game3_->EnumSessions(&desc, Get<dp::DWORD>(args, "timeout", 0), AnySession, nullptr,
                                    Get<dp::DWORD>(args, "flags", 0));
    } else if (call == "EnumPlayers") {
      // AnyPlayer accepts every player, so the whole list is walked.
      result = game3_->EnumPlayers(nullptr, AnyPlayer, nullptr, Get<dp::DWORD>(args, "flags", 0));
    } else if (call == "Send") {
      std::string data = FromHex(Get<std::string>(args, "data", ""));
      result = game3_->Send(Get<dp::DPID>(args, "from", 0), Get<dp::DPID>(args, "to", 0), Get<dp::DWORD>(args, "flags", 0),
                            data.data(), static_cast<dp::DWORD>(data.size()));
    } else if (call == "Receive") {
      result = ReceiveAsLogged(line, written);
    } else {
      made = false;
    }
    if (!made) return;
    ++result_.Calls;
    written["result"] = result;
    // Release results are never compared with the log.
    if (call != "Release") CompareResult(line, result);
    Write(written);
    // Sends are compared after every made call, failed or not.
    if (scripted_ != nullptr) CompareSends(index, sentBefore);
  }

  dp::HRESULT ReceiveAsLogged(const json& line, json& written) {
    const json& args = Sub(line, "args");
    const json& logged = Sub(line, "out");
    // The buffer has the size the game offered, and from and to start as the game passed them.
    dp::DWORD size = Get<dp::DWORD>(args, "size", 0);
    std::vector<char> buffer(std::max<dp::DWORD>(size, 1));
    dp::DPID from = Get<dp::DPID>(args, "from", 0), to = Get<dp::DPID>(args, "to", 0);
    const dp::HRESULT result = game3_->Receive(&from, &to, Get<dp::DWORD>(args, "flags", dp::DPRECEIVE_ALL),
                                               buffer.data(), &size);
    written["size"] = size;
    if (result != dp::DP_OK) return result;
    ++result_.Handed;
    const std::string data(buffer.data(), size);
    written["handed"] = {{"from", from}, {"to", to}, {"data", ToHex(data)}};
    // Bytes and sender are compared only when the log has them.
    if (logged.contains("data") && Get<std::string>(logged, "data", "") != ToHex(data)) Differ(line, "different bytes handed to the game");
    if (logged.contains("from") && Get<dp::DPID>(logged, "from", 0) != from) Differ(line, "a different sender handed to the game");
    return result;
  }

  // The sends the recorder made during one game call against the platform sends the log has
  // for that call (only when the log holds the platform's side).
  void CompareSends(std::size_t index, std::size_t sentBefore) {
    const auto& sent = scripted_->Sent();
    std::vector<const json*> expected;
    // Walks back to the previous game line; the net Sends between it and this line were made
    // during this call.
    std::size_t first = index;
    while (first > 0 && Get<std::string>(log_.Lines[first - 1], "layer", "") != "game") --first;
    for (std::size_t i = first; i < index; ++i) {
      if (Get<std::string>(log_.Lines[i], "layer", "") == "net" && Get<std::string>(log_.Lines[i], "call", "") == "Send")
        expected.push_back(&log_.Lines[i]);
    }
    for (std::size_t k = sentBefore; k < sent.size(); ++k) {
      ++result_.Forwarded;
      // Every forwarded packet is written, even when the log has no net side to compare with.
      Write({{"forwarded", {{"from", sent[k].From}, {"to", sent[k].To}, {"flags", sent[k].Flags}, {"data", ToHex(sent[k].Data)}}}});
    }
    if (!hasNet_) return;
    const std::size_t made = sent.size() - sentBefore;
    // A count mismatch is reported once and the packets are then not compared one by one.
    if (made != expected.size()) {
      Differ(log_.Lines[index], std::to_string(made) + " packets forwarded, the log has " + std::to_string(expected.size()));
      return;
    }
    for (std::size_t k = 0; k < made; ++k) {
      const json& args = Sub(*expected[k], "args");
      const auto& s = sent[sentBefore + k];
      // Bytes, receiver and flags are compared; the sender is not.
      if (Get<std::string>(args, "data", "") != ToHex(s.Data) || Get<dp::DPID>(args, "to", 0) != s.To ||
          Get<dp::DWORD>(args, "flags", 0) != s.Flags) {
        Differ(*expected[k], "the recorder forwarded something else");
      }
    }
  }

  // What is still queued for the game after the last logged call.
  void DrainQueue() {
    if (game3_ == nullptr) return;
    // At most 100000 messages with a 10000-byte buffer; a bigger message fails as too small and
    // ends the drain.
    for (int guard = 0; guard < 100000; ++guard) {
      std::vector<char> buffer(10000);
      dp::DWORD size = static_cast<dp::DWORD>(buffer.size());
      dp::DPID from = 0, to = 0;
      if (game3_->Receive(&from, &to, dp::DPRECEIVE_ALL, buffer.data(), &size) != dp::DP_OK) break;
      ++result_.Handed;
      Write({{"call", "Receive"}, {"after", "end of log"},
             {"handed", {{"from", from}, {"to", to}, {"data", ToHex(buffer.data(), size)}}}});
    }
  }

  const TCallLogLines& log_;
  std::string outDir_;
  bool hasNet_ = false;
  std::vector<json> platform_;
  std::map<std::size_t, std::vector<TDelivery>> deliveries_;
  TFakeClock clock_;
  TFakeDateTime dateTime_;
  TFakeSettings settings_;
  TFakeSharedMemory sharedMemory_;
  TFakeModules modules_;
  std::unique_ptr<TReplayEnvironment> environment_;
  std::unique_ptr<recorder::TRecorderLibrary> library_;
  std::vector<THeld> held_;
  TScriptedDirectPlay* scripted_ = nullptr;
  dp::IDirectPlay* game1_ = nullptr;
  dp::IDirectPlay3A* game3_ = nullptr;
  std::ostream* out_ = nullptr;
  TCallLogReplay result_;
};

}  // namespace

TCallLogReplay PlayCallLog(const TCallLogLines& log, const std::string& outDir) {
  // The folder must exist before Run opens replay.jsonl in it and lists its demos.
  std::filesystem::create_directories(outDir);
  TReplay replay(log, outDir);
  return replay.Run();
}

}  // namespace kvx::sim
