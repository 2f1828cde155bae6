// Adds a comment to a demo file. The demo is locked against other comments, rewritten into
// a new file beside it (a name nobody else uses), which then takes the demo's place in one
// step, so a failure at any point leaves the original demo as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "demo/file_replace.h"

namespace kvx {

// A comment record's 16-bit length holds 6 bytes of its own besides the text.
inline constexpr std::size_t kMaxCommentLength = 65529;

// The comment cannot be stored (too long, a demo the user may not write, an owner that
// would change, ...); the demo file is left unchanged.
class ECommentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The comment was interrupted (TCommentOptions::Cancelled); the demo is unchanged and the
// copy removed.
class ECommentCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TCommentOptions {
  // Polled while waiting for another comment on the same demo and while copying.
  TCancelCheck Cancelled;
  // Runs once when another comment on the same demo is being written and this one waits.
  std::function<void()> OnWait;
  // A demo with several names (hard links) is refused unless this is set: the comment
  // would go to this name only.
  bool SplitHardLinks = false;
};

struct TCommentResult {
  std::uint8_t Status = 0;  // 0 written, otherwise the reader's status of the problem found
  std::string Detail;       // the reader's reason in words, when refused
};

// Appends a comment record (kind 1) after the existing extra header records; a version-4
// file becomes version 5 and keeps its version text in a version record. A demo the reader
// refuses, or a version-3 demo, is left unchanged and its status returned.
// A symbolic link is followed: the file it points at gets the comment. Permissions and
// owner are kept.
// Throws ECommentError for a text longer than kMaxCommentLength and for demos that cannot
// be rewritten as they are, ECommentCancelled, EFOpenError when the demo cannot be opened
// and EFCreateError when the copy cannot be made or put in the demo's place (the demo is
// then intact).
TCommentResult AddComment(const std::string& text, const std::string& fileName, const TCommentOptions& options);

// The same with default options; returns only the status.
std::uint8_t AddComment(const std::string& text, const std::string& fileName);

}  // namespace kvx
