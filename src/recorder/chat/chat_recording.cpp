// The chat commands that choose, start and stop the recording and say what goes into it.
#include "recorder/chat/chat_context.h"
#include "recorder/core/recorder_text.h"
#include "recorder/core/tdplay.h"

namespace kvx::recorder::chat {

namespace {

const std::string kRefusedName = "none";
constexpr std::size_t kRecordArgument = 8;

// A name without an extension (no "." after the last "\", "/" or ":") gets the demo extension.
std::string WithExtension(const std::string& name) {
  if (name.empty() || name == kRefusedName) return name;
  const std::size_t lastDirectory = name.find_last_of("\\/:");
  const std::size_t dot = name.find('.', lastDirectory == std::string::npos ? 0 : lastDirectory + 1);
  return dot == std::string::npos ? name + ".kvx" : name;
}

}  // namespace

TChatFlow Record(TChatContext& c) {
  TSessionState& s = c.State;
  const std::string given = c.ArgumentAt(kRecordArgument);
  if (s.Phase == kBattleRoom) {
    s.DemoName = WithExtension(given);
    if (s.DemoName == kRefusedName) c.ToAll("Recording disabled");
    else c.ToAll("Recording to " + ForeignText(s.DemoName));
    if (!s.CustomAI.empty()) c.ToAll("Warning: A custom AI (" + ForeignText(s.CustomAI) + ") is enabled");
    return TChatFlow::Continue;
  }
  // Loading or play: the header is complete, so a demo can be opened at once. Success is only
  // ever reported for a demo that is open.
  if (given == kRefusedName) {
    s.Recording = false;
    c.ToAll("Recording disabled");
    return TChatFlow::Continue;
  }
  if (!c.Proxy.HasOpenDemo()) {
    std::string name = given.empty() ? s.DemoName : WithExtension(given);
    if (name == kRefusedName || name.empty()) return TChatFlow::Continue;
    if (s.NoRecord) {
      c.ToAll("Ok, you will not be able to record");
      return TChatFlow::Continue;
    }
    s.DemoName = DemoFileNamePart(name);
    c.Proxy.OpenDemo();  // says why when it cannot
    if (!c.Proxy.HasOpenDemo()) return TChatFlow::Continue;
  }
  s.Recording = true;
  s.LastRecordTick = c.Now();
  c.ToAll("Recording to " + ForeignText(c.Proxy.DemoFileName()));
  return TChatFlow::Continue;
}

TChatFlow OnlyUnits(TChatContext& c) {
  c.State.OnlyUnits = !c.State.OnlyUnits;
  c.ToAll(c.State.OnlyUnits ? "Only the units will be recorded" : "All packets recorded");
  return TChatFlow::Continue;
}

TChatFlow CreateTxt(TChatContext& c) {
  c.State.Settings.CreateTxt = !c.State.Settings.CreateTxt;
  c.ToAll(c.State.Settings.CreateTxt ? "Will create a txt file with game info" : "Not creating a txt file");
  return TChatFlow::Continue;
}

TChatFlow StopLog(TChatContext& c) {
  c.State.Recording = false;  // the file stays open; ".record" writes on
  c.ToAll("logging halted");
  return TChatFlow::Continue;
}

TChatFlow NoRecord(TChatContext& c) {
  if (c.State.Phase != kBattleRoom) return TChatFlow::Continue;
  c.State.NoRecord = true;
  c.ToAll("Ok, you will not be able to record");
  c.ToAll("Restart TA if you change your mind");
  return TChatFlow::Continue;
}

}  // namespace kvx::recorder::chat
