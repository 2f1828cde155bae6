// Adds a comment to a demo file. The file is rewritten through a copy named after it with
// ".tmp" appended, and the copy then replaces the demo in one step, so a failure at any
// point leaves the original demo as it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace kvx {

// A comment record's 16-bit length holds 6 bytes of its own besides the text.
inline constexpr std::size_t kMaxCommentLength = 65529;

// The comment cannot be stored (too long); the demo file is left unchanged.
class ECommentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends a comment record (kind 1) after the existing extra header records; a version-4
// file becomes version 5. Returns 0 when the comment was written, otherwise the reader's
// status value of the problem found (1 unreadable header, 2 version below 4, 3 bad magic,
// 4 version above 5), with the demo file unchanged.
// Throws ECommentError for a text longer than kMaxCommentLength, the file stream's
// exceptions when the demo cannot be opened or the copy cannot be created, and
// EFCreateError when the copy cannot be put in the demo's place (the demo is then intact).
std::uint8_t AddComment(const std::string& text, const std::string& fileName);

}  // namespace kvx
