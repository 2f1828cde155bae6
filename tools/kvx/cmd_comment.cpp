// kvx comment: appends a comment to a demo, as the replayer's Comments page does.
#include <iostream>

#include "demo/add_comment.h"
#include "demo/savefile.h"
#include "wire/logging.h"
#include "tool_support.h"

namespace kvx::tool {

namespace {
// Comments keep CR LF line breaks; a line feed alone, as shells write it, becomes CR LF.
std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
    out.push_back(text[i]);
  }
  return out;
}
}  // namespace

int RunComment(const std::string& file, const std::string& text, const CommentOptions& options) {
  RequireDemoFile(file);
  std::string stored;
#ifdef _WIN32
  std::string problem;
  if (options.Cp1252 || !CommentTextFromCommandLine(text, stored, problem)) stored = text;  // as the ANSI code page gave it
  if (!problem.empty()) throw ToolError(file + ": the comment cannot be stored: " + problem);
#else
  if (options.Cp1252) {
    stored = text;
  } else {
    std::string problem;
    if (!Utf8ToCp1252Exact(text, stored, problem)) throw ToolError(file + ": the comment cannot be stored: " + problem);
  }
#endif
  // An empty comment would be stored but shown nowhere.
  if (stored.empty()) throw ToolError(file + ": the comment is empty");
  stored = WithCrLf(stored);

  TCommentOptions commentOptions;
  commentOptions.SplitHardLinks = options.SplitLinks;
  commentOptions.Cancelled = [] { return InterruptSignal() != 0; };
  commentOptions.OnWait = [&] {
    std::cerr << "kvx: " << file << ": another comment on this demo is being written; waiting for it\n";
  };
  CatchInterrupts();
  TCommentResult result;
  try {
    result = AddComment(stored, file, commentOptions);
  } catch (const ECommentCancelled&) {
    std::cerr << "kvx: " << file << ": interrupted; the demo is unchanged\n";
    DieOfInterrupt();
  } catch (const ECommentError& e) {
    throw ToolError(file + ": " + e.what() + "; the demo is unchanged");
  } catch (const EFOpenError& e) {
    throw ToolError(file + ": cannot open (" + e.what() + ")");
  } catch (const EFCreateError& e) {
    throw ToolError(file + ": cannot write (" + e.what() + "); the demo is unchanged");
  }
  if (result.Status != kStatusValid) {
    // Version-3 files have no room for comments: the replayer refuses them the same way.
    std::string reason = result.Status == kStatusTooOld && result.Detail.find("version 3") != std::string::npos
                             ? std::string("Comments can only be added to version 0.81a-files or newer")
                             : SaveFileStatusText(result.Status);
    if (result.Status == kStatusUnreadable && !result.Detail.empty()) reason = result.Detail;
    else if (!result.Detail.empty() && result.Detail != reason) reason += ": " + result.Detail;
    throw ToolError(file + ": " + reason + "; the demo is unchanged");
  }
  std::cout << "Comment added to " << BaseName(file) << " (" << stored.size() << (stored.size() == 1 ? " byte" : " bytes")
            << ")\n";
  return kExitOk;
}

}  // namespace kvx::tool
