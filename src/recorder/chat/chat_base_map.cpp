// The chat commands of the quick base and the random map. Their files are looked for in the
// recorder's directory only: an argument is a plain file name, never a path.
#include "recorder/chat/chat_context.h"
#include "recorder/chat/quick_base.h"
#include "recorder/chat/random_map.h"
#include "recorder/core/recorder_library.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/tdplay.h"

namespace kvx::recorder::chat {

namespace {

constexpr std::size_t kBaseArgument = 6;
constexpr std::size_t kRandMapArgument = 9;
constexpr std::size_t kMaxArgument = 300;
const std::string kDefaultMapList = "maps.txt";

// The directory the map list and base files live in: the replayer's, else the game's.
std::string FileDirectory(TChatContext& c) {
  if (!c.State.Settings.ServerDir.empty()) return c.State.Settings.ServerDir;
  return DirectoryWithSeparator(c.Proxy.Library().Services().GameDirectory);
}

// A plain file name: no directory part, no drive, not "." or "..".
bool PlainFileName(const std::string& name) {
  return name.find_first_of("\\/:") == std::string::npos && name != "." && name != "..";
}

}  // namespace

TChatFlow Base(TChatContext& c) {
  if (c.State.Phase != kBattleRoom || !c.State.Chat.QuickBaseAllowed) return TChatFlow::Continue;
  const std::string name = c.TrimmedArgumentAt(kBaseArgument).substr(0, kMaxArgument);
  if (name.empty()) {
    ChooseQuickBase(c.Proxy, {});
  } else if (!PlainFileName(name)) {
    c.ToAll("Unable to open file " + ForeignText(name));
  } else {
    ChooseQuickBase(c.Proxy, FileDirectory(c) + name);
  }
  return TChatFlow::Continue;
}

TChatFlow DoBase(TChatContext& c) {
  TSessionState& s = c.State;
  if (s.Phase != kPlaying || !s.IsHost || !s.Chat.QuickBaseAllowed || c.Index <= 0) return TChatFlow::Continue;
  TPlayerEntry& p = s.Players[static_cast<std::size_t>(c.Index)];
  if (!p.QuickBase) return TChatFlow::Continue;
  if (s.Game[static_cast<std::size_t>(c.Index)].StartX == 0) {
    c.ToAllLimited(kWordDoBase, "Please build a building to mark the centre of your base");
  } else if (s.Game[1].UnitBase == kUnknownUnitBase || s.Game[2].UnitBase == kUnknownUnitBase) {
    c.ToAllLimited(kWordDoBase, c.PlayerName(c.Index) + " please wait for sync");
  } else {
    p.QuickBase = false;
    BuildBase(c.Proxy, c.Sender);
  }
  return TChatFlow::Continue;
}

TChatFlow BaseOff(TChatContext& c) {
  c.State.Chat.QuickBaseAllowed = false;
  for (TPlayerEntry& p : c.State.Players) p.QuickBase = false;
  c.ToAllLimited(kWordBaseOff, "Quick base disabled");
  return TChatFlow::Continue;
}

TChatFlow RandMap(TChatContext& c) {
  std::string name = c.TrimmedArgumentAt(kRandMapArgument).substr(0, kMaxArgument);
  if (name.empty()) name = kDefaultMapList;
  if (!PlainFileName(name)) c.ToAll("Unable to open file " + ForeignText(name));
  else RandomMap(c.Proxy, FileDirectory(c) + name);
  return TChatFlow::Continue;
}

}  // namespace kvx::recorder::chat
