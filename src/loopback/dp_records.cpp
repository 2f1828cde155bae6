/*
 * Converts the platform's name, session and system-message records to and from the loopback's
 * value types. Each Write function builds its record on the stack, copies the texts and data into
 * the caller's buffer right after the record, points the record's fields at those copies and then
 * copies the record to the buffer's front. The matching Size function counts those same bytes, and
 * the buffer must hold at least that many. TNameRecord and TSessionRecord instead keep their texts
 * in member strings, for records that only need to live for a callback.
 */
#include "loopback/dp_records.h"

#include <cstring>

namespace kvx::loopback {

namespace {

// Copies a text and its terminating zero to `at`; returns the start of the copy.
char* PutText(char*& at, const std::string& text) {
  // The copy includes the terminating zero, so the returned pointer is a complete C string and at
  // moves past it.
  char* start = at;
  std::memcpy(at, text.c_str(), text.size() + 1);
  at += text.size() + 1;
  return start;
}

std::size_t TextsSize(const TNameTexts& name) {
  // Each present text costs its length plus one zero, and an absent text costs nothing. For
  // example, short name "Bob" with no long name needs 4 bytes.
  return (name.HasShort ? name.ShortName.size() + 1 : 0) + (name.HasLong ? name.LongName.size() + 1 : 0);
}

// Writes the name texts at `at` and points `record` at them.
void PutNameTexts(char*& at, const TNameTexts& name, dp::DPNAME& record) {
  record.dwSize = sizeof(dp::DPNAME);
  record.dwFlags = 0;
  // An absent text becomes a null pointer; an empty one still gets its zero byte.
  record.lpszShortNameA = name.HasShort ? PutText(at, name.ShortName) : nullptr;
  record.lpszLongNameA = name.HasLong ? PutText(at, name.LongName) : nullptr;
}

}  // namespace

TNameTexts NameFromRecord(const dp::DPNAME* name) {
  TNameTexts texts;
  // A null record gives empty names with both Has flags false.
  if (name == nullptr) return texts;
  if (name->lpszShortNameA != nullptr) {
    texts.HasShort = true;
    // Copies up to the first zero byte, so HasShort separates an absent name from an empty one.
    texts.ShortName = name->lpszShortNameA;
  }
  if (name->lpszLongNameA != nullptr) {
    texts.HasLong = true;
    texts.LongName = name->lpszLongNameA;
  }
  return texts;
}

TSessionInfo SessionFromRecord(const dp::DPSESSIONDESC2& desc) {
  TSessionInfo info;
  info.Instance = desc.guidInstance;
  info.Application = desc.guidApplication;
  info.Flags = desc.dwFlags;
  info.MaxPlayers = desc.dwMaxPlayers;
  info.CurrentPlayers = desc.dwCurrentPlayers;
  if (desc.lpszSessionNameA != nullptr) {
    info.HasName = true;
    info.Name = desc.lpszSessionNameA;
  }
  if (desc.lpszPasswordA != nullptr) {
    info.HasPassword = true;
    info.Password = desc.lpszPasswordA;
  }
  info.User[0] = desc.dwUser1;
  info.User[1] = desc.dwUser2;
  info.User[2] = desc.dwUser3;
  info.User[3] = desc.dwUser4;
  return info;
}

std::size_t NameBlockSize(const TNameTexts& name) { return sizeof(dp::DPNAME) + TextsSize(name); }

void WriteNameBlock(char* buffer, const TNameTexts& name) {
  // The texts start right after the record, so its pointers refer into the same buffer.
  char* at = buffer + sizeof(dp::DPNAME);
  dp::DPNAME record{};
  PutNameTexts(at, name, record);
  // Building the record elsewhere and copying bytes means the buffer needs no DPNAME alignment.
  std::memcpy(buffer, &record, sizeof record);
}

static void FillSessionRecord(const TSessionInfo& session, dp::DPSESSIONDESC2& record) {
  // Clearing the whole record leaves the text pointers null until the caller sets them.
  record = dp::DPSESSIONDESC2{};
  record.dwSize = sizeof(dp::DPSESSIONDESC2);
  record.dwFlags = session.Flags;
  record.guidInstance = session.Instance;
  record.guidApplication = session.Application;
  record.dwMaxPlayers = session.MaxPlayers;
  record.dwCurrentPlayers = session.CurrentPlayers;
  record.dwUser1 = session.User[0];
  record.dwUser2 = session.User[1];
  record.dwUser3 = session.User[2];
  record.dwUser4 = session.User[3];
}

std::size_t SessionBlockSize(const TSessionInfo& session) {
  // Counts the texts the same way as TextsSize: each present text plus its zero.
  return sizeof(dp::DPSESSIONDESC2) + (session.HasName ? session.Name.size() + 1 : 0) +
         (session.HasPassword ? session.Password.size() + 1 : 0);
}

void WriteSessionBlock(char* buffer, const TSessionInfo& session) {
  dp::DPSESSIONDESC2 record;
  FillSessionRecord(session, record);
  char* at = buffer + sizeof record;
  // The name goes first, then the password, in the order SessionBlockSize counted them.
  record.lpszSessionNameA = session.HasName ? PutText(at, session.Name) : nullptr;
  record.lpszPasswordA = session.HasPassword ? PutText(at, session.Password) : nullptr;
  std::memcpy(buffer, &record, sizeof record);
}

std::size_t MessageSize(const TQueuedMessage& message) {
  // Only creation and destruction system messages get a record; any other message is handed back
  // as its bytes alone.
  switch (message.SystemType) {
    case dp::DPSYS_CREATEPLAYERORGROUP:
      return sizeof(dp::DPMSG_CREATEPLAYERORGROUP) + TextsSize(message.SubjectName) + message.Data.size();
    case dp::DPSYS_DESTROYPLAYERORGROUP:
      return sizeof(dp::DPMSG_DESTROYPLAYERORGROUP) + TextsSize(message.SubjectName) + message.Data.size();
    default:
      return message.Data.size();
  }
}

void WriteMessage(char* buffer, const TQueuedMessage& message) {
  // The subject's data follows the name texts; a record points at its own copy in the buffer.
  auto putData = [&](char*& at) -> void* {
    // Empty data takes no room and leaves the record's data pointer null.
    if (message.Data.empty()) return nullptr;
    std::memcpy(at, message.Data.data(), message.Data.size());
    void* start = at;
    at += message.Data.size();
    return start;
  };
  const dp::DWORD dataSize = static_cast<dp::DWORD>(message.Data.size());
  if (message.SystemType == dp::DPSYS_CREATEPLAYERORGROUP) {
    dp::DPMSG_CREATEPLAYERORGROUP record{};
    char* at = buffer + sizeof record;
    record.dwType = dp::DPSYS_CREATEPLAYERORGROUP;
    record.dwPlayerType = dp::DPPLAYERTYPE_PLAYER;
    record.dpId = message.Subject;
    record.dwCurrentPlayers = message.CurrentPlayers;
    // The name texts are written before the data, matching the sum in MessageSize.
    PutNameTexts(at, message.SubjectName, record.dpnName);
    record.lpData = putData(at);
    record.dwDataSize = dataSize;
    record.dwFlags = message.SubjectFlags;
    std::memcpy(buffer, &record, sizeof record);
  } else if (message.SystemType == dp::DPSYS_DESTROYPLAYERORGROUP) {
    dp::DPMSG_DESTROYPLAYERORGROUP record{};
    char* at = buffer + sizeof record;
    record.dwType = dp::DPSYS_DESTROYPLAYERORGROUP;
    record.dwPlayerType = dp::DPPLAYERTYPE_PLAYER;
    record.dpId = message.Subject;
    PutNameTexts(at, message.SubjectName, record.dpnName);
    // For a destruction the data goes into the remote-data fields.
    record.lpRemoteData = putData(at);
    record.dwRemoteDataSize = dataSize;
    record.dwFlags = message.SubjectFlags;
    std::memcpy(buffer, &record, sizeof record);
  } else if (!message.Data.empty()) {
    // Other messages are copied as they came; empty data writes nothing.
    std::memcpy(buffer, message.Data.data(), message.Data.size());
  }
}

// The strings are declared before Record, so they exist before their pointers are taken. Copying
// is deleted because a copy's Record would point into the source's strings.
TNameRecord::TNameRecord(const TNameTexts& name) : ShortName(name.ShortName), LongName(name.LongName) {
  Record.dwSize = sizeof(dp::DPNAME);
  Record.lpszShortNameA = name.HasShort ? ShortName.data() : nullptr;
  Record.lpszLongNameA = name.HasLong ? LongName.data() : nullptr;
}

// As in TNameRecord, the pointers refer to this object's own strings, so the record is valid only
// while the object lives.
TSessionRecord::TSessionRecord(const TSessionInfo& session) : Name(session.Name), Password(session.Password) {
  FillSessionRecord(session, Record);
  Record.lpszSessionNameA = session.HasName ? Name.data() : nullptr;
  Record.lpszPasswordA = session.HasPassword ? Password.data() : nullptr;
}

}  // namespace kvx::loopback
