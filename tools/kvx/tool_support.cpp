/*
 * Implements the helpers the kvx sub-commands share: finding the executable's directory, checking
 * and opening demo files, converting text between UTF-8 and code page 1252, escaping control
 * bytes, buffered stdout output and interrupt handling. Each write failure on stdout is funnelled
 * into one file-scope error code, so TOutput::Flush and FinishOutput both report the first cause
 * rather than the latest. FinishOutput closes stdout, so it has to come after all other output.
 * The signal handler only stores the signal number; a command polls InterruptSignal, cleans up its
 * files and then calls DieOfInterrupt.
 */
#include "tool_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "wire/cp1252.h"
#include "wire/logging.h"
#include "demo/contload.h"
#include "demo/savefile.h"

#ifdef _WIN32
#include <stdlib.h>  // _pgmptr
#endif

namespace kvx::tool {

namespace fs = std::filesystem;

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

// The platform's own record of the running binary is tried first; argv0 is made absolute against
// the current directory, and "." is returned when argv0 is null or that fails.
std::string ExecutableDir(const char* argv0) {
  std::error_code error;
#ifdef _WIN32
  if (_pgmptr != nullptr && *_pgmptr != '\0') return fs::path(_pgmptr).parent_path().string();
#else
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error && !self.empty()) return self.parent_path().string();
#endif
  if (argv0 == nullptr) return ".";
  const fs::path given = fs::absolute(fs::path(argv0), error);
  return error ? std::string(".") : given.parent_path().string();
}

void RequireDemoFile(const std::string& path) {
  std::error_code error;
  // With an error code fs::status does not throw; on failure it yields a type that fs::exists
  // rejects, so an unreadable path is also reported as "no such file".
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) throw ToolError(path + ": no such file");
  if (fs::is_directory(status)) throw ToolError(path + ": is a directory");
  // fs::status follows symlinks, so a link to a regular file passes this check.
  if (!fs::is_regular_file(status)) throw ToolError(path + ": not a regular file (kvx reads demo files only)");
}

std::string HexText(std::uint32_t value) {
  char text[9];
  // The nine bytes hold eight digits plus the terminator, so 255 becomes "000000FF".
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

std::uint64_t ScanEnd(const TSaveFile& demo) {
  // The FilePosition of the last block-index entry is used; with no loader or an empty index, the
  // end of the header is returned instead.
  if (demo.Loader && !demo.Loader->BlockIndex().empty()) return demo.Loader->BlockIndex().back().FilePosition;
  return demo.HeaderEnd;
}

std::unique_ptr<TSaveFile> ReadDemo(const std::string& path, bool headerOnly) {
  RequireDemoFile(path);
  try {
    return std::make_unique<TSaveFile>(path, headerOnly);
  } catch (const EFOpenError& e) {
    // Only EFOpenError is turned into a ToolError; other exceptions from the constructor pass
    // through unchanged.
    throw ToolError(path + ": cannot open (" + e.what() + ")");
  }
}

namespace {
std::string HexByte(unsigned char b) {
  static const char digits[] = "0123456789ABCDEF";
  // 0xA7 gives "A7" (high nibble first).
  return {digits[b >> 4], digits[b & 0x0F]};
}

// Next code point of UTF-8 text at `at`; false when the bytes are not well-formed UTF-8.
bool NextCodePoint(const std::string& text, std::size_t& at, std::uint32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  int extra;
  if (lead < 0x80) {
    cp = lead;
    extra = 0;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    cp = lead & 0x1F;
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    cp = lead & 0x0F;
    extra = 2;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    cp = lead & 0x07;
    extra = 3;
  } else {
    return false;
  }
  for (int k = 1; k <= extra; ++k) {
    // A sequence cut short by the end of the text fails instead of reading past it.
    if (at + static_cast<std::size_t>(k) >= text.size()) return false;
    const unsigned char next = byte(at + static_cast<std::size_t>(k));
    if ((next & 0xC0) != 0x80) return false;
    // For E2 82 AC: lead gives 2, then (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
    cp = (cp << 6) | (next & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return false;
  // `at` only moves on success, so a caller's saved start still points at the bad byte.
  at += static_cast<std::size_t>(extra) + 1;
  return true;
}
}  // namespace

std::string Cp1252ToUtf8(const std::string& text) { return wire::Cp1252ToUtf8(text); }

std::string Utf8ToCp1252(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::uint32_t cp = 0;
    // One malformed sequence anywhere discards the converted prefix and returns the whole input as
    // given.
    if (!NextCodePoint(text, at, cp)) return text;
    // ASCII and U+00A0 to U+00FF have the same byte values in code page 1252.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    char mapped = '?';
    // All 32 bytes 0x80 to 0x9F are scanned; if nothing matches, the character stays '?'.
    for (unsigned b = 0x80; b < 0xA0; ++b)
      if (wire::Cp1252CodePoint(static_cast<unsigned char>(b)) == cp) mapped = static_cast<char>(b);
    out.push_back(mapped);
  }
  return out;
}

bool Utf8ToCp1252Exact(const std::string& text, std::string& out, std::string& problem) {
  out.clear();
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    std::uint32_t cp = 0;
    if (!NextCodePoint(text, at, cp)) {
      // The byte position is reported counting from 1.
      problem = "byte " + std::to_string(start + 1) + " (0x" + HexByte(static_cast<unsigned char>(text[start])) +
                ") is not UTF-8; give --cp1252 if the text is code page 1252 bytes";
      return false;
    }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    bool mapped = false;
    for (unsigned b = 0x80; b < 0xA0 && !mapped; ++b) {
      // The five undefined bytes map to C1 controls, which are no characters to store.
      if (wire::Cp1252CodePoint(static_cast<unsigned char>(b)) == cp && cp > 0x9F) {
        out.push_back(static_cast<char>(b));
        mapped = true;
      }
    }
    if (!mapped) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
      // For "Ω" the problem names U+03A9 and quotes the whole UTF-8 sequence.
      problem = "\"" + text.substr(start, at - start) + "\" (" + code + ") is not in code page 1252, which demos store";
      return false;
    }
  }
  return true;
}

std::string EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // ESC (0x1B), for example, is written as "\x1B".
    const bool control = b < 0x20 || b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D;
    if (!control) {
      out.push_back(c);
      continue;
    }
    out += "\\x";
    out += HexByte(b);
  }
  return out;
}

namespace {
int outputError = 0;  // the first reason a write to stdout failed
void NoteOutputError() {
  // EIO stands in when the failing call left errno at zero.
  if (outputError == 0) outputError = errno != 0 ? errno : EIO;
}
}  // namespace

bool TOutput::WriteOut() noexcept {
  bool ok = true;
  // A short write counts as a failure. The buffer is cleared either way, so lost bytes are never
  // retried.
  if (!buffer_.empty()) ok = std::fwrite(buffer_.data(), 1, buffer_.size(), stdout) == buffer_.size();
  if (!ok) NoteOutputError();
  buffer_.clear();
  if (std::fflush(stdout) != 0) {
    NoteOutputError();
    ok = false;
  }
  return ok;
}

std::string FileNameUtf8(const std::string& name) {
  std::size_t at = 0;
  std::uint32_t cp = 0;
  while (at < name.size())
    if (!NextCodePoint(name, at, cp)) return Cp1252ToUtf8(name);
  return name;
}

void TOutput::Flush() {
  // The reason may come from an earlier failed write, because only the first error is kept.
  if (!WriteOut()) throw ToolError(std::string("cannot write the output: ") + std::strerror(outputError));
}

void FinishOutput() {
  // std::cout writes straight into stdout's buffer (synchronised with stdio).
  if (std::fflush(stdout) != 0) NoteOutputError();
  std::cout.flush();
  if (std::cout.fail() || std::ferror(stdout) != 0) NoteOutputError();
  // A write error deferred until close shows up here.
  if (std::fclose(stdout) != 0) NoteOutputError();
  if (outputError != 0) throw ToolError(std::string("cannot write the output: ") + std::strerror(outputError));
}

namespace {
// The handler may only store into a volatile sig_atomic_t.
volatile std::sig_atomic_t caughtSignal = 0;
extern "C" void OnInterrupt(int signal) { caughtSignal = signal; }
}  // namespace

int InterruptSignal() { return caughtSignal; }

void CatchInterrupts() {
#ifdef _WIN32
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
#else
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // sa_flags stays zero, so there is no SA_RESTART, and blocking calls interrupted by these
  // signals return with EINTR.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

void DieOfInterrupt() {
  // Falls back to SIGTERM when no signal was caught.
  const int signal = caughtSignal != 0 ? static_cast<int>(caughtSignal) : SIGTERM;
  std::fflush(stdout);
  // With the default action restored, raise ends the process by that signal. _Exit with 128 plus
  // the signal number covers the case where raise returns.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace kvx::tool
