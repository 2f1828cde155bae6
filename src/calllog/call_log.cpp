// The call log's writer and its logging DirectPlay object; see call_log.h.
#include "calllog/call_log.h"

#include <cstring>
#include <vector>

#include "wire/logging.h"
#include "wire/textdata.h"

namespace kvx::recorder {

using nlohmann::json;

namespace {

// Builds the JSON for a player name as the logging calls see it. A null DPNAME gives an empty
// object. Each name pointer that is null becomes JSON null. Otherwise the name goes through
// TextJson, so it is a plain string when it is valid UTF-8 and {"hex": ...} when it is not.
// CreatePlayer's arguments and every EnumPlayers entry use this shape.
json NameJson(const dp::DPNAME* name) {
  json j = json::object();
  if (name == nullptr) return j;
  j["shortName"] = name->lpszShortNameA != nullptr ? TextJson(name->lpszShortNameA) : json(nullptr);
  j["longName"] = name->lpszLongNameA != nullptr ? TextJson(name->lpszLongNameA) : json(nullptr);
  return j;
}

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool ValidUtf8(const std::string& bytes) {
  // i always points at a lead byte. Each lead byte sets how many continuation bytes follow
  // ("more") and the allowed range [low, high] for the first of them. Lead bytes C0, C1 and F5–FF,
  // and stray continuation bytes 80–BF, reach the final else and fail. Example: "\xE0\x80\x80" is
  // an overlong form of U+0000, and it fails because E0 raises low to A0.
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    std::size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C2–DF starts a two-byte form. C0 and C1 are left out because they could only encode values
      // below 0x80.
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      // E0 with a second byte below A0 would be overlong. ED with a second byte above 9F would
      // encode a surrogate (D800–DFFF).
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      // F0 with a second byte below 90 would be overlong. F4 with a second byte above 8F would go
      // past U+10FFFF.
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // bytes.size() - i - 1 counts the bytes after the lead byte. It cannot underflow because i <
    // size here. Example: size 2, i = 1, lead E2: 0 bytes remain, fewer than the 2 needed, so the
    // sequence is truncated and rejected.
    if (bytes.size() - i - 1 < more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      // Only the first continuation byte uses the narrowed range. The later ones only need to lie
      // in 80–BF.
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

// The GUIDs are written as raw-byte hex through GuidText. The name goes through TextJson. The four
// user values become one array. The name pointer is read directly here, so GetSessionDesc
// overwrites "name" with a version checked against the returned block.
json SessionJson(const dp::DPSESSIONDESC2& desc) {
  return json{{"instance", GuidText(desc.guidInstance)},
              {"application", GuidText(desc.guidApplication)},
              {"name", desc.lpszSessionNameA != nullptr ? TextJson(desc.lpszSessionNameA) : json(nullptr)},
              {"flags", desc.dwFlags},
              {"maxPlayers", desc.dwMaxPlayers},
              {"currentPlayers", desc.dwCurrentPlayers},
              {"user", {desc.dwUser1, desc.dwUser2, desc.dwUser3, desc.dwUser4}}};
}

// A returned block that starts with a record of pointers: the texts are read only when the
// pointers lie inside the block.
std::string TextInBlock(const char* text, const char* block, std::size_t size) {
  // A null text, or one that starts outside [block, block + size), gives an empty string instead
  // of being read. strnlen is bounded by the bytes left in the block, so an unterminated text
  // stops at the block's end. Example: a 40-byte block with text at offset 32 is read for at most
  // 8 bytes.
  if (text == nullptr || text < block || text >= block + size) return {};
  return std::string(text, strnlen(text, static_cast<std::size_t>(block + size - text)));
}

// Carries the caller's callback and context through the inner EnumSessions and collects each
// session it reports. It lives on EnumSessions' stack, so it is only valid during that one call.
struct TSessionThunk {
  dp::EnumSessionsCallback2 Callback;
  void* Context;
  json Sessions = json::array();
};
// Records a session only when there is a description and the call is not a timeout notice. The
// caller's callback is always called, and its return value is passed back unchanged, so the caller
// still decides whether enumeration goes on.
dp::BOOL KVX_DPCALL SessionThunk(const dp::DPSESSIONDESC2* desc, dp::DWORD* timeout, dp::DWORD flags, void* context) {
  auto* thunk = static_cast<TSessionThunk*>(context);
  if (desc != nullptr && (flags & dp::DPESC_TIMEDOUT) == 0) thunk->Sessions.push_back(SessionJson(*desc));
  return thunk->Callback(desc, timeout, flags, thunk->Context);
}

// The player counterpart of TSessionThunk. It also lives only for the duration of one EnumPlayers
// call.
struct TPlayerThunk {
  dp::EnumPlayersCallback2 Callback;
  void* Context;
  json Players = json::array();
};
// Every reported player is recorded, including its id, type and flags, before the caller's
// callback runs. The callback's answer is returned unchanged.
dp::BOOL KVX_DPCALL PlayerThunk(dp::DPID id, dp::DWORD type, const dp::DPNAME* name, dp::DWORD flags, void* context) {
  auto* thunk = static_cast<TPlayerThunk*>(context);
  json player = NameJson(name);
  player["id"] = id;
  player["type"] = type;
  player["flags"] = flags;
  thunk->Players.push_back(player);
  return thunk->Callback(id, type, name, flags, thunk->Context);
}

}  // namespace

// Lower-case hex, two digits per byte, high nibble first. Example: bytes {0x3C, 0x0A} give "3c0a".
// A size of 0 gives an empty string.
std::string ToHex(const void* data, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hex += digits[bytes[i] >> 4];
    hex += digits[bytes[i] & 15];
  }
  return hex;
}

// Decodes pairs of digits, upper or lower case. It stops at the first pair containing a non-hex
// character and drops a trailing odd digit. Example: "3cZ1" gives the single byte 0x3C, and "abc"
// gives 0xAB.
std::string FromHex(const std::string& hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  // The i + 1 < size test makes sure a whole pair is present before it is read.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = value(hex[i]), low = value(hex[i + 1]);
    if (high < 0 || low < 0) break;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

// The GUID's bytes in memory order as plain hex, twice sizeof(GUID) digits, with no braces or
// dashes. GuidFromText reverses it.
std::string GuidText(const dp::GUID& guid) { return ToHex(&guid, sizeof guid); }

// Valid UTF-8 stays a JSON string. Anything else is stored as {"hex": ...}, so the exact bytes
// survive the round trip through JsonText.
json TextJson(const std::string& bytes) {
  if (ValidUtf8(bytes)) return bytes;
  return json{{"hex", ToHex(bytes)}};
}

// The inverse of TextJson. Any other JSON type, or an object without a string "hex", gives
// nullopt. Bad hex digits cut the result short, as described at FromHex.
std::optional<std::string> JsonText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) {
    const auto hex = value.find("hex");
    if (hex != value.end() && hex->is_string()) return FromHex(hex->get<std::string>());
  }
  return std::nullopt;
}

// Gives the all-zero GUID unless the text decodes to exactly sizeof(GUID) bytes. A short, long or
// malformed text therefore never fills part of a GUID.
dp::GUID GuidFromText(const std::string& text) {
  dp::GUID guid{};
  const std::string bytes = FromHex(text);
  if (bytes.size() == sizeof guid) std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

// Once failed_ is set, Write and WriteLine return at once, so the log's own message is the last
// sign of the call log.
void TCallLog::Fail(const std::string& why) {
  failed_ = true;
  Log.Add("call log: " + why + "; no further calls are logged");
}

void TCallLog::WriteLine(const json& line) {
  // Keeps a failed stream from being written again and again.
  if (failed_) return;
  // Texts that are not UTF-8 were written as hex; replacing stays only as a last safety net.
  out_ << line.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  // Each line is flushed at once, so every record written so far has reached the stream even if
  // the process ends abruptly.
  out_.flush();
  // A write or flush error on the stream stops all further logging through Fail.
  if (!out_) Fail("writing failed");
}

// The header is written before any call record. environment is taken by value so the layout and
// clock entries can be added to it. Exceptions from the date source or from building the JSON end
// logging through Fail instead of leaving this method.
void TCallLog::WriteHeader(const json& notes, json environment) {
  try {
    // How the writer lays out the records that hold pointers: a 32-bit game's log is
    // translated when it is played on a 64-bit machine.
    environment["layout"] = {{"pointer", sizeof(void*)},
                             {"DPNAME", sizeof(dp::DPNAME)},
                             {"DPSESSIONDESC2", sizeof(dp::DPSESSIONDESC2)}};
    // Now() is read once, so all seven date fields in the header describe the same moment.
    const TLocalTime now = dateTime_.Now();
    environment["dateTime"] = {{"shortDate", TextJson(dateTime_.ShortDateFormat())},
                               {"longTime", TextJson(dateTime_.LongTimeFormat())},
                               {"date", {now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second, now.Millisecond}},
                               {"text", TextJson(dateTime_.DateTimeText())},
                               {"time", TextJson(dateTime_.TimeText())}};
    // format and version let a reader recognise the file and its layout before it reads any call
    // record.
    WriteLine(json{{"format", "kelvrix-calllog"},
                   {"version", kCallLogVersion},
                   {"notes", notes},
                   {"environment", environment}});
  } catch (const std::exception& e) {
    Fail(e.what());
  } catch (...) {
    Fail("writing failed");
  }
}

// Stamps every record with seq, layer, tick and date. These overwrite any keys of the same name
// that the caller put in line.
void TCallLog::Write(const std::string& layer, json line) {
  if (failed_) return;
  try {
    const TLocalTime now = dateTime_.Now();
    // The counter moves before the line is written, so a line lost to an error leaves a gap in
    // seq.
    line["seq"] = ++sequence_;
    line["layer"] = layer;
    line["tick"] = clock_.TickCount();
    line["date"] = {now.Year, now.Month, now.Day, now.Hour, now.Minute, now.Second, now.Millisecond};
    WriteLine(line);
  } catch (const std::exception& e) {
    Fail(e.what());
  } catch (...) {
    Fail("writing failed");
  }
}

// Delegates to the reference constructor, then keeps the shared TCallLog alive in owned_ for as
// long as this object lives. log_ is bound before the move, while log still holds the object.
TCallLogDirectPlay::TCallLogDirectPlay(dp::IDirectPlay* inner, std::shared_ptr<TCallLog> log, std::string layer)
    : TCallLogDirectPlay(inner, *log, std::move(layer)) {
  owned_ = std::move(log);
}

// Takes over the caller's reference to inner, which the destructor releases. A successful query
// for IDirectPlay3A adds a second reference, kept in inner3_. If the query fails, inner3_ stays as
// it is and QueryInterface will not hand out the 2A or 3A face.
TCallLogDirectPlay::TCallLogDirectPlay(dp::IDirectPlay* inner, TCallLog& log, std::string layer)
    : inner1_(inner), log_(log), layer_(std::move(layer)) {
  void* three = nullptr;
  if (inner1_->QueryInterface(dp::IID_IDirectPlay3A, &three) == dp::DP_OK) inner3_ = static_cast<dp::IDirectPlay3A*>(three);
}

// Releases the IDirectPlay3A reference from the constructor, if there is one, then the original
// reference.
TCallLogDirectPlay::~TCallLogDirectPlay() {
  if (inner3_ != nullptr) inner3_->Release();
  inner1_->Release();
}

// The minimal record, with only the call's name and its result. It is used by every slot whose
// arguments are not logged.
void TCallLogDirectPlay::Note(const char* call, dp::HRESULT result) { Write({{"call", call}, {"result", result}}); }

// Answered here and never forwarded to the inner object. IUnknown and IDirectPlay get this
// object's v1 face. IDirectPlay2A and IDirectPlay3A both get the 3A face, and only when the inner
// object has IDirectPlay3A. Each success adds a reference, and each query is logged with its iid
// as hex.
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::QueryInterface(const dp::GUID& iid, void** object) {
  dp::HRESULT result = dp::DP_OK;
  if (object == nullptr) {
    result = dp::DPERR_INVALIDPARAMS;
  } else if (iid == dp::IID_IUnknown || iid == dp::IID_IDirectPlay) {
    *object = static_cast<dp::IDirectPlay*>(this);
    AddRef();
  } else if ((iid == dp::IID_IDirectPlay2A || iid == dp::IID_IDirectPlay3A) && inner3_ != nullptr) {
    *object = static_cast<dp::IDirectPlay3A*>(this);
    AddRef();
  } else {
    *object = nullptr;
    result = dp::DPERR_NOINTERFACE;
  }
  Write({{"call", "QueryInterface"}, {"args", {{"iid", GuidText(iid)}}}, {"result", result}});
  return result;
}

// AddRef is not logged. Release logs the count that remains.
dp::ULONG KVX_DPCALL TCallLogDirectPlay::AddRef() { return ++references_; }

dp::ULONG KVX_DPCALL TCallLogDirectPlay::Release() {
  const dp::ULONG left = --references_;
  Write({{"call", "Release"}, {"out", {{"references", left}}}, {"result", 0}});
  // left is a local, so it can still be returned after delete this.
  if (left == 0) delete this;
  return left;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::Open(dp::DPSESSIONDESC2* desc, dp::DWORD flags) {
  // The call is forwarded first and logged afterwards, so the record carries the result and the
  // description as it stands after the call.
  const dp::HRESULT result = inner3_->Open(desc, flags);
  json args{{"flags", flags}};
  if (desc != nullptr) args["session"] = SessionJson(*desc);
  Write({{"call", "Open"}, {"args", args}, {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::Close() {
  const dp::HRESULT result = inner3_->Close();
  Note("Close", result);
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::CreatePlayer(dp::DPID* id, dp::DPNAME* name, dp::HANDLE event, void* data,
                                                        dp::DWORD dataSize, dp::DWORD flags) {
  // Forwarded first. The id is logged only on success, because only then does it hold a player id.
  const dp::HRESULT result = inner3_->CreatePlayer(id, name, event, data, dataSize, flags);
  json args = NameJson(name);
  args["flags"] = flags;
  // data is logged as dataSize bytes of hex. It is an empty string when data is null.
  args["data"] = data != nullptr ? ToHex(data, dataSize) : "";
  json line{{"call", "CreatePlayer"}, {"args", args}, {"result", result}};
  if (result == dp::DP_OK && id != nullptr) line["out"] = {{"id", *id}};
  Write(line);
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::DestroyPlayer(dp::DPID id) {
  const dp::HRESULT result = inner3_->DestroyPlayer(id);
  Write({{"call", "DestroyPlayer"}, {"args", {{"id", id}}}, {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumSessions(dp::DPSESSIONDESC2* desc, dp::DWORD timeout,
                                                        dp::EnumSessionsCallback2 callback, void* context,
                                                        dp::DWORD flags) {
  // With no callback there is nothing to wrap, so only the name and result are logged.
  if (callback == nullptr) {
    const dp::HRESULT result = inner3_->EnumSessions(desc, timeout, callback, context, flags);
    Note("EnumSessions", result);
    return result;
  }
  TSessionThunk thunk{callback, context};
  // SessionThunk stands in for the caller's callback. The collected sessions are then written as
  // one record after the enumeration ends.
  const dp::HRESULT result = inner3_->EnumSessions(desc, timeout, SessionThunk, &thunk, flags);
  json args{{"timeout", timeout}, {"flags", flags}};
  if (desc != nullptr) args["application"] = GuidText(desc->guidApplication);
  Write({{"call", "EnumSessions"}, {"args", args}, {"out", {{"sessions", thunk.Sessions}}}, {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumPlayers(dp::GUID* session, dp::EnumPlayersCallback2 callback,
                                                       void* context, dp::DWORD flags) {
  // As with EnumSessions, a null callback is forwarded unchanged and logged by name and result
  // only.
  if (callback == nullptr) {
    const dp::HRESULT result = inner3_->EnumPlayers(session, callback, context, flags);
    Note("EnumPlayers", result);
    return result;
  }
  TPlayerThunk thunk{callback, context};
  // PlayerThunk collects each player, and the whole list goes into a single record once
  // enumeration is done.
  const dp::HRESULT result = inner3_->EnumPlayers(session, PlayerThunk, &thunk, flags);
  json args{{"flags", flags}};
  if (session != nullptr) args["session"] = GuidText(*session);
  Write({{"call", "EnumPlayers"}, {"args", args}, {"out", {{"players", thunk.Players}}}, {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetPlayerName(dp::DPID id, void* data, dp::DWORD* dataSize) {
  // The caller's size is saved before the inner call overwrites it. This records both halves of
  // the usual pattern: call with no buffer to learn the size, then call again with a buffer (as
  // the fuzz rig's Learn does). Example: a first call with data null and size 0 logs size 0,
  // buffer false, and the required size in out.
  const dp::DWORD asked = dataSize != nullptr ? *dataSize : 0;
  const dp::HRESULT result = inner3_->GetPlayerName(id, data, dataSize);
  json out = json::object();
  if (dataSize != nullptr) out["size"] = *dataSize;
  // Names are decoded only when the returned block holds at least a whole DPNAME.
  if (result == dp::DP_OK && data != nullptr && dataSize != nullptr && *dataSize >= sizeof(dp::DPNAME)) {
    dp::DPNAME record;
    // The record is copied out by memcpy, so the bytes need no particular alignment.
    std::memcpy(&record, data, sizeof record);
    const char* block = static_cast<const char*>(data);
    // The name pointers point into the caller's block, so each one is checked to lie inside it
    // before it is read.
    out["shortName"] = record.lpszShortNameA != nullptr ? TextJson(TextInBlock(record.lpszShortNameA, block, *dataSize)) : json(nullptr);
    out["longName"] = record.lpszLongNameA != nullptr ? TextJson(TextInBlock(record.lpszLongNameA, block, *dataSize)) : json(nullptr);
  }
  Write({{"call", "GetPlayerName"}, {"args", {{"id", id}, {"size", asked}, {"buffer", data != nullptr}}}, {"out", out},
         {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetPlayerAddress(dp::DPID id, void* address, dp::DWORD* addressSize) {
  const dp::DWORD asked = addressSize != nullptr ? *addressSize : 0;
  const dp::HRESULT result = inner3_->GetPlayerAddress(id, address, addressSize);
  json out = json::object();
  if (addressSize != nullptr) out["size"] = *addressSize;
  // The address is logged as raw hex of the size the inner call reports. It is not interpreted.
  if (result == dp::DP_OK && address != nullptr && addressSize != nullptr) out["data"] = ToHex(address, *addressSize);
  Write({{"call", "GetPlayerAddress"}, {"args", {{"id", id}, {"size", asked}, {"buffer", address != nullptr}}},
         {"out", out}, {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetSessionDesc(void* data, dp::DWORD* dataSize) {
  const dp::DWORD asked = dataSize != nullptr ? *dataSize : 0;
  const dp::HRESULT result = inner3_->GetSessionDesc(data, dataSize);
  json out = json::object();
  if (dataSize != nullptr) out["size"] = *dataSize;
  // Decoded only on success and when the block holds a whole DPSESSIONDESC2.
  if (result == dp::DP_OK && data != nullptr && dataSize != nullptr && *dataSize >= sizeof(dp::DPSESSIONDESC2)) {
    dp::DPSESSIONDESC2 desc;
    std::memcpy(&desc, data, sizeof desc);
    const char* block = static_cast<const char*>(data);
    json session = SessionJson(desc);
    // Replaces the name from SessionJson with the text found inside the returned block.
    session["name"] = desc.lpszSessionNameA != nullptr ? TextJson(TextInBlock(desc.lpszSessionNameA, block, *dataSize)) : json(nullptr);
    out["session"] = session;
  }
  Write({{"call", "GetSessionDesc"}, {"args", {{"size", asked}, {"buffer", data != nullptr}}}, {"out", out},
         {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SetSessionDesc(dp::DPSESSIONDESC2* desc, dp::DWORD flags) {
  // The description is logged as the caller passed it, after the forwarded call.
  const dp::HRESULT result = inner3_->SetSessionDesc(desc, flags);
  json args{{"flags", flags}};
  if (desc != nullptr) args["session"] = SessionJson(*desc);
  Write({{"call", "SetSessionDesc"}, {"args", args}, {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::Send(dp::DPID from, dp::DPID to, dp::DWORD flags, void* data,
                                                dp::DWORD dataSize) {
  // The payload is logged as dataSize bytes of hex after the send. It is an empty string when data
  // is null.
  const dp::HRESULT result = inner3_->Send(from, to, flags, data, dataSize);
  Write({{"call", "Send"},
         {"args", {{"from", from}, {"to", to}, {"flags", flags}, {"data", data != nullptr ? ToHex(data, dataSize) : ""}}},
         {"result", result}});
  return result;
}

dp::HRESULT KVX_DPCALL TCallLogDirectPlay::Receive(dp::DPID* from, dp::DPID* to, dp::DWORD flags, void* data,
                                                   dp::DWORD* dataSize) {
  // from, to and dataSize are both input and output, so their values on entry are captured before
  // the inner call changes them.
  const dp::DWORD capacity = dataSize != nullptr ? *dataSize : 0;
  json args{{"flags", flags}, {"size", capacity}};
  if (from != nullptr) args["from"] = *from;
  if (to != nullptr) args["to"] = *to;
  // Only after the call do from, to and dataSize hold what was received.
  const dp::HRESULT result = inner3_->Receive(from, to, flags, data, dataSize);
  json out = json::object();
  if (dataSize != nullptr) out["size"] = *dataSize;
  // The sender, receiver and payload are logged only on DP_OK. On a failed receive, only the
  // updated size is kept.
  if (result == dp::DP_OK) {
    if (from != nullptr) out["from"] = *from;
    if (to != nullptr) out["to"] = *to;
    // The payload is the *dataSize bytes the inner call reports, written as hex.
    if (data != nullptr && dataSize != nullptr) out["data"] = ToHex(data, *dataSize);
  }
  Write({{"call", "Receive"}, {"args", args}, {"out", out}, {"result", result}});
  return result;
}

// ---- every other slot: forwarded, logged by name and result ----------------------------------
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::AddPlayerToGroup(dp::DPID group, dp::DPID player) {
  // In this group only the name and result are logged. Arguments and outputs, such as group ids or
  // returned data, are not recorded.
  const dp::HRESULT result = inner3_->AddPlayerToGroup(group, player);
  Note("AddPlayerToGroup", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::CreateGroup(dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->CreateGroup(id, name, data, dataSize, flags);
  Note("CreateGroup", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::DeletePlayerFromGroup(dp::DPID group, dp::DPID player) {
  const dp::HRESULT result = inner3_->DeletePlayerFromGroup(group, player);
  Note("DeletePlayerFromGroup", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::DestroyGroup(dp::DPID id) {
  const dp::HRESULT result = inner3_->DestroyGroup(id);
  Note("DestroyGroup", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumGroupPlayers(dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) {
  // The callback is passed straight through, so the groups' players are not captured in the log.
  const dp::HRESULT result = inner3_->EnumGroupPlayers(group, session, callback, context, flags);
  Note("EnumGroupPlayers", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumGroups(dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->EnumGroups(session, callback, context, flags);
  Note("EnumGroups", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetCaps(dp::DPCAPS* caps, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->GetCaps(caps, flags);
  Note("GetCaps", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetGroupData(dp::DPID group, void* data, dp::DWORD* dataSize, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->GetGroupData(group, data, dataSize, flags);
  Note("GetGroupData", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetGroupName(dp::DPID group, void* data, dp::DWORD* dataSize) {
  const dp::HRESULT result = inner3_->GetGroupName(group, data, dataSize);
  Note("GetGroupName", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetMessageCount(dp::DPID id, dp::DWORD* count) {
  const dp::HRESULT result = inner3_->GetMessageCount(id, count);
  Note("GetMessageCount", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetPlayerCaps(dp::DPID id, dp::DPCAPS* caps, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->GetPlayerCaps(id, caps, flags);
  Note("GetPlayerCaps", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetPlayerData(dp::DPID id, void* data, dp::DWORD* dataSize, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->GetPlayerData(id, data, dataSize, flags);
  Note("GetPlayerData", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::Initialize(dp::GUID* guid) {
  // Like the other 3A slots, it is forwarded through inner3_, the interface taken in the
  // constructor.
  const dp::HRESULT result = inner3_->Initialize(guid);
  Note("Initialize", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SetGroupData(dp::DPID group, void* data, dp::DWORD dataSize, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->SetGroupData(group, data, dataSize, flags);
  Note("SetGroupData", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SetGroupName(dp::DPID group, dp::DPNAME* name, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->SetGroupName(group, name, flags);
  Note("SetGroupName", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SetPlayerData(dp::DPID id, void* data, dp::DWORD dataSize, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->SetPlayerData(id, data, dataSize, flags);
  Note("SetPlayerData", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SetPlayerName(dp::DPID id, dp::DPNAME* name, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->SetPlayerName(id, name, flags);
  Note("SetPlayerName", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::AddGroupToGroup(dp::DPID parent, dp::DPID group) {
  const dp::HRESULT result = inner3_->AddGroupToGroup(parent, group);
  Note("AddGroupToGroup", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::CreateGroupInGroup(dp::DPID parent, dp::DPID* id, dp::DPNAME* name, void* data, dp::DWORD dataSize, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->CreateGroupInGroup(parent, id, name, data, dataSize, flags);
  Note("CreateGroupInGroup", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::DeleteGroupFromGroup(dp::DPID parent, dp::DPID group) {
  const dp::HRESULT result = inner3_->DeleteGroupFromGroup(parent, group);
  Note("DeleteGroupFromGroup", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumConnections(const dp::GUID* application, dp::EnumConnectionsCallback callback, void* context, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->EnumConnections(application, callback, context, flags);
  Note("EnumConnections", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumGroupsInGroup(dp::DPID group, dp::GUID* session, dp::EnumPlayersCallback2 callback, void* context, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->EnumGroupsInGroup(group, session, callback, context, flags);
  Note("EnumGroupsInGroup", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetGroupConnectionSettings(dp::DWORD flags, dp::DPID group, void* data, dp::DWORD* dataSize) {
  const dp::HRESULT result = inner3_->GetGroupConnectionSettings(flags, group, data, dataSize);
  Note("GetGroupConnectionSettings", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::InitializeConnection(void* connection, dp::DWORD flags) {
  const dp::HRESULT result = inner3_->InitializeConnection(connection, flags);
  Note("InitializeConnection", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SecureOpen(const dp::DPSESSIONDESC2* desc, dp::DWORD flags, const dp::DPSECURITYDESC* security, const dp::DPCREDENTIALS* credentials) {
  const dp::HRESULT result = inner3_->SecureOpen(desc, flags, security, credentials);
  Note("SecureOpen", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SendChatMessage(dp::DPID from, dp::DPID to, dp::DWORD flags, dp::DPCHAT* message) {
  const dp::HRESULT result = inner3_->SendChatMessage(from, to, flags, message);
  Note("SendChatMessage", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SetGroupConnectionSettings(dp::DWORD flags, dp::DPID group, dp::DPLCONNECTION* connection) {
  const dp::HRESULT result = inner3_->SetGroupConnectionSettings(flags, group, connection);
  Note("SetGroupConnectionSettings", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::StartSession(dp::DWORD flags, dp::DPID group) {
  // Forwarded and logged by name and result only. The flags and group are not recorded.
  const dp::HRESULT result = inner3_->StartSession(flags, group);
  Note("StartSession", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetGroupFlags(dp::DPID group, dp::DWORD* flags) {
  const dp::HRESULT result = inner3_->GetGroupFlags(group, flags);
  Note("GetGroupFlags", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetGroupParent(dp::DPID group, dp::DPID* parent) {
  const dp::HRESULT result = inner3_->GetGroupParent(group, parent);
  Note("GetGroupParent", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetPlayerAccount(dp::DPID id, dp::DWORD flags, void* data, dp::DWORD* dataSize) {
  const dp::HRESULT result = inner3_->GetPlayerAccount(id, flags, data, dataSize);
  Note("GetPlayerAccount", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetPlayerFlags(dp::DPID id, dp::DWORD* flags) {
  const dp::HRESULT result = inner3_->GetPlayerFlags(id, flags);
  Note("GetPlayerFlags", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::CreatePlayer(dp::DPID* id, char* friendlyName, char* formalName, dp::HANDLE* event) {
  // The v1 slots forward through inner1_, the object as first handed over. The ".v1" suffix tells
  // them apart from the 3A calls of the same name.
  const dp::HRESULT result = inner1_->CreatePlayer(id, friendlyName, formalName, event);
  Note("CreatePlayer.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::CreateGroup(dp::DPID* id, char* friendlyName, char* formalName) {
  const dp::HRESULT result = inner1_->CreateGroup(id, friendlyName, formalName);
  Note("CreateGroup.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnableNewPlayers(dp::BOOL enable) {
  const dp::HRESULT result = inner1_->EnableNewPlayers(enable);
  Note("EnableNewPlayers.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumGroupPlayers(dp::DPID group, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags) {
  const dp::HRESULT result = inner1_->EnumGroupPlayers(group, callback, context, flags);
  Note("EnumGroupPlayers.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumGroups(dp::DWORD session, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags) {
  const dp::HRESULT result = inner1_->EnumGroups(session, callback, context, flags);
  Note("EnumGroups.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumPlayers(dp::DWORD session, dp::EnumPlayersCallback callback, void* context, dp::DWORD flags) {
  const dp::HRESULT result = inner1_->EnumPlayers(session, callback, context, flags);
  Note("EnumPlayers.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::EnumSessions(dp::DPSESSIONDESC* desc, dp::DWORD timeout, dp::EnumSessionsCallback callback, void* context, dp::DWORD flags) {
  // The v1 callback is passed through unwrapped, so sessions found this way are not recorded.
  const dp::HRESULT result = inner1_->EnumSessions(desc, timeout, callback, context, flags);
  Note("EnumSessions.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetCaps(dp::DPCAPS* caps) {
  const dp::HRESULT result = inner1_->GetCaps(caps);
  Note("GetCaps.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetPlayerCaps(dp::DPID id, dp::DPCAPS* caps) {
  const dp::HRESULT result = inner1_->GetPlayerCaps(id, caps);
  Note("GetPlayerCaps.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::GetPlayerName(dp::DPID id, char* friendlyName, dp::DWORD* friendlySize, char* formalName, dp::DWORD* formalSize) {
  // Unlike the 3A GetPlayerName, neither the sizes nor the names are logged here.
  const dp::HRESULT result = inner1_->GetPlayerName(id, friendlyName, friendlySize, formalName, formalSize);
  Note("GetPlayerName.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::Open(dp::DPSESSIONDESC* desc) {
  const dp::HRESULT result = inner1_->Open(desc);
  Note("Open.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SaveSession(char* name) {
  const dp::HRESULT result = inner1_->SaveSession(name);
  Note("SaveSession.v1", result);
  return result;
}
dp::HRESULT KVX_DPCALL TCallLogDirectPlay::SetPlayerName(dp::DPID id, char* friendlyName, char* formalName) {
  const dp::HRESULT result = inner1_->SetPlayerName(id, friendlyName, formalName);
  Note("SetPlayerName.v1", result);
  return result;
}

// Wraps only DirectPlayCreate. log is captured by reference, so it must outlive this binding and
// every object the binding creates, because each TCallLogDirectPlay also keeps a reference to it.
// layer is copied into the lambda.
dp::TDirectPlayEntryPoints CallLogEntryPoints(dp::TDirectPlayEntryPoints inner, TCallLog& log, std::string layer) {
  dp::TDirectPlayEntryPoints binding;
  auto create = inner.DirectPlayCreate;
  binding.DirectPlayCreate = [create, &log, layer](dp::GUID* sp, dp::IDirectPlay** out, dp::IUnknown* outer) {
    // out is cleared first, so the caller sees null on every path that hands nothing over.
    if (out != nullptr) *out = nullptr;
    // With no inner entry point, the call fails with DPERR_UNAVAILABLE before anything is logged.
    if (!create) return dp::DPERR_UNAVAILABLE;
    dp::IDirectPlay* real = nullptr;
    // The creation is logged with the service provider's GUID, or an empty string when sp is null,
    // whatever the result.
    const dp::HRESULT result = create(sp, &real, outer);
    log.Write(layer, {{"call", "DirectPlayCreate"}, {"args", {{"sp", sp != nullptr ? GuidText(*sp) : ""}}},
                      {"result", result}});
    // On failure, or when the caller gave nowhere to put the object, the inner result is returned
    // unchanged.
    if (result != dp::DP_OK || real == nullptr || out == nullptr) {
      // An object that was created but cannot be handed back is released, so it is not left with a
      // reference no one holds.
      if (real != nullptr && out == nullptr) real->Release();
      return result;
    }
    // The logging object forwards through IDirectPlay3A; an object without it is handed over
    // unlogged (and the log says so).
    void* three = nullptr;
    // Without IDirectPlay3A the logging object could not forward, so the raw object is handed to
    // the caller instead.
    if (real->QueryInterface(dp::IID_IDirectPlay3A, &three) != dp::DP_OK || three == nullptr) {
      log.Write(layer, {{"call", "NotLogged"}, {"result", dp::DPERR_NOINTERFACE}});
      *out = real;
      return result;
    }
    // Only the probe's reference is dropped. The logging object's constructor takes its own
    // IDirectPlay3A reference.
    static_cast<dp::IDirectPlay3A*>(three)->Release();
    *out = (new TCallLogDirectPlay(real, log, layer))->AsDirectPlay();
    return result;
  };
  // The lobby entry point is passed through as it is, so lobby creation is neither wrapped nor
  // logged.
  binding.DirectPlayLobbyCreateA = inner.DirectPlayLobbyCreateA;
  return binding;
}

}  // namespace kvx::recorder
