// kvx comment: appends a comment to a demo, as the replayer's Comments page does.
#include <iostream>

#include "demo/add_comment.h"
#include "wire/logging.h"
#include "demo/savefile.h"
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

int RunComment(const std::string& file, const std::string& text) {
  RequireDemoFile(file);
#ifdef _WIN32
  const std::string stored = WithCrLf(text);  // arguments arrive in the ANSI code page already
#else
  const std::string stored = WithCrLf(Utf8ToCp1252(text));
#endif
  std::uint8_t status;
  try {
    status = AddComment(stored, file);
  } catch (const ECommentError& e) {
    throw ToolError(file + ": " + e.what());
  } catch (const EFOpenError& e) {
    throw ToolError(file + ": cannot open (" + e.what() + ")");
  } catch (const EFCreateError& e) {
    throw ToolError(file + ": cannot write (" + e.what() + "); the demo is unchanged");
  }
  if (status != kStatusValid) {
    // Version-3 files have no room for comments: the replayer refuses them the same way.
    const std::string reason = status == kStatusTooOld ? "Comments can only be added to version 0.81a-files or newer"
                                                       : SaveFileStatusText(status);
    throw ToolError(file + ": " + reason);
  }
  std::cout << "Comment added to " << BaseName(file) << "\n";
  return kExitOk;
}

}  // namespace kvx::tool
