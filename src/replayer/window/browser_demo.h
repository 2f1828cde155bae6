// The demo browser's work that does not need a window: the information text of a selected
// file, loading it for a replay, the selection after a delete, and the comment flow (open,
// add, cancel) with the texts the window shows.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo/savefile.h"

namespace kvx {

class TUnitIds;

inline constexpr char kInvalidFileSelectedText[] = "Invalid file selected";
inline constexpr char kCommentsTooOldText[] = "Comments can only be added to version 0.81a-files or newer";
inline constexpr char kProcessingDemoText[] = "Processing demo file, this might take a few minutes";

struct TDemoText {
  std::vector<std::string> Lines;
  bool Valid = false;  // Play and Comments are enabled only for a valid demo
};

// The information lines of the file at `path`, listed as `listedName`. A file that cannot
// be opened reads as an invalid demo of unknown error.
TDemoText DemoText(const std::string& path, const std::string& listedName, const TUnitIds* unitIds);

// The whole file read for a replay; null when it is not a valid demo or cannot be read.
std::unique_ptr<TSaveFile> LoadForReplay(const std::string& path);

// "Are you sure you want to delete <name>?"
std::string DeleteQuestion(const std::string& name);

// After the entry at `deletedIndex` went, the entry to select among the `remaining` ones:
// the one before it (the first when the first went); nothing when the list is empty.
std::optional<int> SelectionAfterDelete(int deletedIndex, int remaining);

// The Comments page's hold on one demo: opened by the Comments button, released by Add
// (when written) or Cancel.
class TCommentSession {
 public:
  enum class TOpenResult { Opened, Invalid, TooOld };

  // Reads the header; only a valid demo of version 4 or later stays open.
  TOpenResult Open(const std::string& path);
  bool IsOpen() const { return static_cast<bool>(FDemo); }
  // The comments already stored ("Earlier comments").
  std::string EarlierComments() const { return FDemo ? FDemo->CommentText : std::string(); }
  const std::string& Path() const { return FPath; }

  // Adds `text` (lines joined by CR LF). Nothing when written (the session is closed);
  // otherwise the reason to show, and the session stays open so the text can be kept.
  std::optional<std::string> Add(const std::string& text);
  // Frees what Open took; the file is not changed.
  void Cancel();

 private:
  std::unique_ptr<TSaveFile> FDemo;
  std::string FPath;
};

// The text of the error box when a comment cannot be added.
std::string CommentNotAddedText(const std::string& reason);

}  // namespace kvx
