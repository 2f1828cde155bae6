// Recognising the players' dot commands in a chat line and handing each to its handler, in the
// order of the command table; then the chat log. The handlers live in chat_*.cpp by concern.
#include "recorder/chat/chat_commands.h"

#include <algorithm>
#include <cstring>

#include "recorder/chat/chat_context.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/shared_block.h"
#include "recorder/core/tdplay.h"
#include "wire/logging.h"

namespace kvx::recorder {

namespace {

// A chat sub-packet is taken only at exactly this length, the type byte plus the text area;
// ChatCommand ignores a line of any other length.
constexpr std::size_t kLineLength = 65;  // type byte and 64 text bytes
// At most this many bytes after the marker become the command text, so Command never holds more
// than the text area.
constexpr std::size_t kCommandLength = 64;
// The pause MayAnswer keeps between two answers to the same word and sender.
constexpr std::uint32_t kReplyPauseMs = 1000;
// The cap on remembered answers once expired marks are pruned; while it is reached, a new word or
// sender gets no answer until older marks age out.
constexpr std::size_t kMaxReplyMarks = 64;

// Who may give a command: Local needs the local sender, Host the host, LocalHost both at once, Any
// anybody.
enum class TWho { Local, Host, LocalHost, Any };

struct TCommandEntry {
  const char* Word;
  TWho Who;
  TChatFlow (*Handler)(TChatContext&);
};

// The table in testing order; phases and further conditions are checked by the handlers. The
// entry for "." and the local player's first four letters stands where the players expect it.
constexpr TCommandEntry kCommands[] = {
    {".record", TWho::Local, chat::Record},
    {".onlyunits", TWho::Local, chat::OnlyUnits},
    {".fakewatch", TWho::Local, chat::FakeWatch},
    {".sharelos", TWho::Any, chat::ShareLos},
    {".forcecd", TWho::Local, chat::ForceCD},
    {".fixfacexps", TWho::Local, chat::FixFactoryExplosions},
    {".protectdt", TWho::Local, chat::ProtectDT},
    {".sharemappos", TWho::Local, chat::ShareMapPos},
    {".lockon", TWho::Local, chat::LockOn},
    {".createtxt", TWho::Local, chat::CreateTxt},
    {".logpl", TWho::Local, chat::LogPl},
    {".plfrom", TWho::Local, chat::PlFrom},
    {".fixoff", TWho::Any, chat::FixOff},
    {".ehaoff", TWho::Any, chat::EhaOff},
    {".tahookoff", TWho::Any, chat::TAHookOff},
    {".f1off", TWho::Host, chat::F1Off},
    {".cmdwarp", TWho::Host, chat::CmdWarp},
    {".fixall", TWho::Local, chat::FixAll},
    {".report", TWho::Any, chat::Report},
    {".ehareport", TWho::Any, chat::EhaReport},
    {".date", TWho::Local, chat::Date},
    {".status", TWho::Any, chat::Status},
    {".marrowbeck", TWho::Local, chat::Marrowbeck},
    {nullptr, TWho::Local, chat::NameEcho},
    {".stoplog", TWho::Local, chat::StopLog},
    {".units", TWho::Local, chat::Units},
    {".take", TWho::Local, chat::TakeLocal},
    {".take", TWho::Any, chat::TakeRemote},  // the handler acts for remote senders only
    {".votego", TWho::Any, chat::VoteGo},
    {".give", TWho::Any, chat::Give},
    {".base", TWho::LocalHost, chat::Base},
    {".dobase", TWho::Any, chat::DoBase},
    {".pltest", TWho::Local, chat::PlTest},
    {".plresults", TWho::Local, chat::PlResults},
    {".baseoff", TWho::Any, chat::BaseOff},
    {".time", TWho::Local, chat::Time},
    {".syncoff", TWho::Host, chat::SyncOff},
    {".syncon", TWho::Host, chat::SyncOn},
    {".randmap", TWho::Local, chat::RandMap},
    {".crash", TWho::Local, chat::Crash},
    {".panic", TWho::Local, chat::Panic},
    {".about", TWho::Local, chat::About},
    {".norecord", TWho::Local, chat::NoRecord},
    {".staton", TWho::Local, chat::StatOn},
    {".hookreport", TWho::Any, chat::HookReport},
};

// Bytes up to 0x20 count as blank, so zero padding and control characters are trimmed too; the
// unsigned cast keeps bytes 0x80 and above from counting as blank.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool Allowed(TWho who, const TChatContext& c) {
  switch (who) {
    case TWho::Local: return c.Local;
    case TWho::Host: return c.Host;
    case TWho::LocalHost: return c.Local && c.Host;
    case TWho::Any: return true;
  }
  // Reached only for a value outside the enumeration, and such an entry is never allowed.
  return false;
}

// The local player's own line goes to the outside program when its text area is free.
void HandToOutsideProgram(TSharedBlock* shared, const std::string& line) {
  // A nonzero flag means the outside program has not taken the previous line yet, so this line is
  // dropped rather than written over it.
  if (shared == nullptr || shared->Word(block::kTextFlag) != 0) return;
  shared->SetBytes(block::kText, line + std::string(1, '\0'));
  shared->SetWord(block::kTextFlag, 2);  // the text is complete before the flag says so
}

void AddToChatLog(TDPlay& proxy, TSessionState& s, const std::string& line, bool leftOut) {
  const std::string text = TrimmedChatLine(line);
  std::string entry;
  // During play each entry is time-stamped and ends in CR LF; outside play a line left out of the
  // packet is not logged, and any other line ends in a lone CR.
  if (s.Phase == kPlaying) entry = proxy.Library().Services().DateTime.TimeText() + ": " + text + "\r\n";
  else if (!leftOut) entry = text + "\r";
  // An entry that would push the log past kMaxChatLog is dropped whole and never cut.
  if (!entry.empty() && s.ChatLog.size() + entry.size() <= kMaxChatLog) s.ChatLog += entry;
}

}  // namespace

std::string RecordFlags(const TSessionState& s) {
  // Recording is on for a named demo other than "none", or for no name when AutoRecord is set; the
  // name "none" always gives '-'.
  const bool records = (!s.DemoName.empty() && s.DemoName != "none") || (s.DemoName.empty() && s.Settings.AutoRecord);
  std::string flags;
  flags += records ? 'T' : '-';
  // Both fix letters also need FixesOn, so after .fixoff they read '-' whatever the fix switches
  // hold.
  flags += s.FixFactoryExplosions && s.FixesOn ? 'T' : '-';
  flags += s.FixMissingDT && s.FixesOn ? 'T' : '-';
  return flags;
}

TChatOutcome ChatCommand(TDPlay& proxy, const std::string& line, dp::DPID sender) {
  TChatOutcome outcome;
  if (line.size() != kLineLength) return outcome;
  TSessionState& s = proxy.State();
  const bool local = proxy.IsLocal(sender);
  // The local line is handed on before any command check, so the outside program gets local lines
  // whether or not they hold a command.
  if (local) HandToOutsideProgram(proxy.Library().SharedBlock(), line);

  const std::size_t mark = line.find('>');
  if (mark == std::string::npos) return outcome;
  // The command starts two bytes after the first '>'. When that lies at or past the end, the
  // command is empty and only the table entry without a word can still run.
  std::string command = mark + 2 < line.size() ? line.substr(mark + 2, kCommandLength) : std::string();

  TChatContext c{proxy, s, std::move(command), sender, proxy.IndexOfPlayer(sender), local, proxy.IsHostPlayer(sender)};
  for (const TCommandEntry& entry : kCommands) {
    // This is a prefix comparison, so a word matches any command that starts with it; ".take" also
    // catches ".takecmd". Every matching, allowed entry runs in table order, and the entry with no
    // word runs for each line that gets this far.
    if (entry.Word != nullptr && c.Command.compare(0, std::strlen(entry.Word), entry.Word) != 0) continue;
    if (!Allowed(entry.Who, c)) continue;
    // Stop ends interpretation at once: later entries, TakeOut and the chat log are all skipped.
    if (entry.Handler(c) == TChatFlow::Stop) return outcome;
  }
  // A line is taken out of the packet only in the battle room; in other phases a handler's
  // LeaveOut changes nothing here but the logging.
  outcome.TakeOut = c.LeaveOut && s.Phase == kBattleRoom;
  AddToChatLog(proxy, s, line, c.LeaveOut);
  return outcome;
}

// ---- the handlers' helpers ----------------------------------------------------------------------

void TChatContext::ToAll(const std::string& text) { Proxy.SayToAll(text); }
void TChatContext::ToLocal(const std::string& text) { Proxy.SayLocal(text); }

bool TChatContext::MayAnswer(int word) {
  const std::uint32_t now = Now();
  auto& marks = State.Chat.ReplyMarks;
  for (TReplyMark& m : marks) {
    if (m.Word != word || m.Sender != Sender) continue;
    // Unsigned subtraction keeps the elapsed time right across a tick wrap. Example: a mark at
    // 5000 with now at 5600 gives 600, so no answer; at 6000 the answer goes out and the mark
    // moves to 6000.
    if (now - m.Tick < kReplyPauseMs) return false;
    m.Tick = now;
    return true;
  }
  // Expired marks are pruned only when no mark exists for this word and sender.
  marks.erase(std::remove_if(marks.begin(), marks.end(), [&](const TReplyMark& m) { return now - m.Tick >= kReplyPauseMs; }),
              marks.end());
  if (marks.size() >= kMaxReplyMarks) return false;  // that many senders within one second: the rest wait
  marks.push_back({word, Sender, now});
  return true;
}

std::string TChatContext::ArgumentAt(std::size_t offset) const {
  // An offset at or past the end of the command gives an empty argument.
  if (offset >= Command.size()) return {};
  const std::size_t end = Command.find('\0', offset);
  return Command.substr(offset, end == std::string::npos ? std::string::npos : end - offset);
}

std::string TChatContext::TrimmedArgumentAt(std::size_t offset) const {
  const std::string argument = ArgumentAt(offset);
  std::size_t b = 0, e = argument.size();
  while (b < e && Blank(argument[b])) ++b;
  while (e > b && Blank(argument[e - 1])) --e;
  return argument.substr(b, e - b);
}

bool TChatContext::Names(std::size_t offset, const std::string& name) const {
  // The name must fit wholly within the command from the offset. Only the name's own length is
  // compared, so text after it does not matter: "Bob" names ".give Bobby".
  if (name.empty() || offset > Command.size() || Command.size() - offset < name.size()) return false;
  // Only a-z are folded to upper case; every other byte, those above 0x7F included, must match
  // exactly.
  auto upper = [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; };
  for (std::size_t i = 0; i < name.size(); ++i)
    if (upper(Command[offset + i]) != upper(name[i])) return false;
  return true;
}

std::uint32_t TChatContext::Now() const { return Proxy.Library().Services().Clock.TickCount(); }
TSharedBlock* TChatContext::Block() const { return Proxy.Library().SharedBlock(); }
std::string TChatContext::LocalName() const { return PlayerName(1); }
std::string TChatContext::PlayerName(int i) const {
  // An index outside 1..kMaxPlayers, such as 0 for a sender who is not in the table, gives an
  // empty name.
  return i >= 1 && i <= kMaxPlayers ? ForeignText(State.Players[static_cast<std::size_t>(i)].Name) : std::string();
}

}  // namespace kvx::recorder
