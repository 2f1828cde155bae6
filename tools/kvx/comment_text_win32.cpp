// The comment text on Windows: the program's arguments arrive in the ANSI code page, where
// characters it lacks have already become "?". The text is taken again from the UTF-16
// command line and converted to code page 1252, refusing what that cannot hold.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "tool_support.h"

namespace kvx::tool {

namespace {

std::string Narrow(const wchar_t* text, UINT codePage, bool& lossy) {
  BOOL usedDefault = FALSE;
  const bool exact = codePage != CP_UTF8 && codePage != CP_UTF7;
  const int n = WideCharToMultiByte(codePage, exact ? WC_NO_BEST_FIT_CHARS : 0, text, -1, nullptr, 0, nullptr,
                                    exact ? &usedDefault : nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  WideCharToMultiByte(codePage, exact ? WC_NO_BEST_FIT_CHARS : 0, text, -1, out.data(), n, nullptr,
                      exact ? &usedDefault : nullptr);
  out.resize(out.size() - 1);  // the terminating zero
  lossy = usedDefault != FALSE;
  return out;
}

}  // namespace

bool CommentTextFromCommandLine(const std::string& given, std::string& cp1252, std::string& problem) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return false;
  bool found = false;
  // The argument that, in the ANSI code page, is the text the parser handed over.
  for (int i = count - 1; i >= 1 && !found; --i) {
    bool lossy = false;
    if (Narrow(args[i], CP_ACP, lossy) != given) continue;
    found = true;
    cp1252 = Narrow(args[i], 1252, lossy);
    if (lossy) {
      for (const wchar_t* c = args[i]; *c != 0; ++c) {
        const wchar_t one[2] = {*c, 0};
        bool bad = false;
        Narrow(one, 1252, bad);
        if (!bad) continue;
        bool ignored = false;
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*c));
        problem = "\"" + Narrow(one, CP_UTF8, ignored) + "\" (" + code + ") is not in code page 1252, which demos store";
        break;
      }
      if (problem.empty()) problem = "the text holds characters that code page 1252 cannot store";
    }
  }
  LocalFree(args);
  return found;
}

}  // namespace kvx::tool
#endif
