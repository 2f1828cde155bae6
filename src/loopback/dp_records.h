// Platform records as the loopback hands them out: a record followed by the texts and data its
// pointers refer to, all in the caller's one buffer.
#pragma once
#include <cstddef>
#include <string>

#include "loopback/loopback_network.h"
#include "platform/dplay.h"

namespace kvx::loopback {

TNameTexts NameFromRecord(const dp::DPNAME* name);
TSessionInfo SessionFromRecord(const dp::DPSESSIONDESC2& desc);

// A name record followed by its short and long name texts.
std::size_t NameBlockSize(const TNameTexts& name);
void WriteNameBlock(char* buffer, const TNameTexts& name);

// A session record followed by its name and password texts.
std::size_t SessionBlockSize(const TSessionInfo& session);
void WriteSessionBlock(char* buffer, const TSessionInfo& session);

// A received message: player data as sent, or a system message record with its texts and data.
std::size_t MessageSize(const TQueuedMessage& message);
void WriteMessage(char* buffer, const TQueuedMessage& message);

// Owns the texts a name record points to, for handing a record to a callback.
struct TNameRecord {
  explicit TNameRecord(const TNameTexts& name);
  TNameRecord(const TNameRecord&) = delete;
  TNameRecord& operator=(const TNameRecord&) = delete;
  std::string ShortName;
  std::string LongName;
  dp::DPNAME Record{};
};

// Owns the texts a session record points to.
struct TSessionRecord {
  explicit TSessionRecord(const TSessionInfo& session);
  TSessionRecord(const TSessionRecord&) = delete;
  TSessionRecord& operator=(const TSessionRecord&) = delete;
  std::string Name;
  std::string Password;
  dp::DPSESSIONDESC2 Record{};
};

}  // namespace kvx::loopback
