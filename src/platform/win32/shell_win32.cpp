/*
 * Implements the shell service with ShellExecuteA's "open" verb, passing file, arguments and
 * directory separately; empty arguments or an empty directory are passed as null, and an empty
 * file fails at once.
 */
#include <windows.h>

#include <shellapi.h>

#include "platform/win32/services.h"

namespace kvx {

bool TWin32Shell::Open(const std::string& file, const std::string& arguments, const std::string& directory) {
  if (file.empty()) return false;
  HINSTANCE result = ShellExecuteA(nullptr, "open", file.c_str(), arguments.empty() ? nullptr : arguments.c_str(),
                                   directory.empty() ? nullptr : directory.c_str(), SW_SHOWNORMAL);
  // Values above 32 mean the shell started it.
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace kvx
