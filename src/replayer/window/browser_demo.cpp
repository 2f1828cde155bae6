// The demo browser's file work and its texts.
#include "replayer/window/browser_demo.h"

#include <exception>

#include "demo/add_comment.h"
#include "units/demo_info.h"

namespace kvx {

// A file whose constructor throws reads as unreadable; one that opens but is not valid gets the
// lines for its own status; only a valid one gets the information lines and Valid set.
TDemoText DemoText(const std::string& path, const std::string& listedName, const TUnitIds* unitIds) {
  TDemoText text;
  std::unique_ptr<TSaveFile> demo;
  try {
    demo = std::make_unique<TSaveFile>(path, true);
  } catch (const std::exception&) {
    text.Lines = InvalidDemoLines(kStatusUnreadable);
    return text;
  }
  if (demo->Status != kStatusValid) {
    text.Lines = InvalidDemoLines(demo->Status);
    return text;
  }
  text.Lines = DemoInfoLines(*demo, listedName, unitIds);
  text.Valid = true;
  return text;
}

// Unlike DemoText, the file is opened with false, and a valid file is still refused when it has no
// Loader.
std::unique_ptr<TSaveFile> LoadForReplay(const std::string& path) {
  std::unique_ptr<TSaveFile> demo;
  try {
    demo = std::make_unique<TSaveFile>(path, false);
  } catch (const std::exception&) {
    return nullptr;
  }
  if (demo->Status != kStatusValid || !demo->Loader) return nullptr;
  return demo;
}

std::string DeleteQuestion(const std::string& name) { return "Are you sure you want to delete " + name + "?"; }

std::optional<int> SelectionAfterDelete(int deletedIndex, int remaining) {
  if (remaining <= 0) return std::nullopt;
  // The entry before the deleted one, clamped into the list: deleting index 0 with 3 left selects
  // 0, deleting index 5 with 2 left selects 1.
  int index = deletedIndex - 1;
  if (index < 0) index = 0;
  if (index >= remaining) index = remaining - 1;
  return index;
}

TCommentSession::TOpenResult TCommentSession::Open(const std::string& path) {
  // Whatever was open is released first, so a failed open leaves the session closed.
  Cancel();
  std::unique_ptr<TSaveFile> demo;
  try {
    demo = std::make_unique<TSaveFile>(path, true);
  } catch (const std::exception&) {
    return TOpenResult::Invalid;
  }
  if (demo->Status != kStatusValid) return TOpenResult::Invalid;
  if (demo->Version < 4) return TOpenResult::TooOld;
  FDemo = std::move(demo);
  FPath = path;
  return TOpenResult::Opened;
}

std::string CommentNotAddedText(const std::string& reason) { return "The comment could not be added: " + reason; }

std::optional<std::string> TCommentSession::Add(const std::string& text) {
  if (!FDemo) return CommentNotAddedText("no demo is open for comments");
  TCommentResult result;
  try {
    result = AddComment(text, FPath, TCommentOptions{});
  } catch (const std::exception& e) {
    return CommentNotAddedText(e.what());
  }
  if (result.Status == kStatusTooOld) return std::string(kCommentsTooOldText);
  if (result.Status != kStatusValid) {
    // When the result carries no detail, the last line of the invalid-demo text for its status
    // stands as the reason.
    const std::string reason = !result.Detail.empty() ? result.Detail : InvalidDemoLines(result.Status).back();
    return CommentNotAddedText(reason);
  }
  // Only a written comment closes the session; on any failure above it stays open.
  Cancel();
  return std::nullopt;
}

void TCommentSession::Cancel() {
  FDemo.reset();
  FPath.clear();
}

}  // namespace kvx
