// A stand-in for the game's program in the window tests: writes the arguments it was started
// with to "arguments.txt" beside itself and ends.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  // The command line after the program's own (possibly quoted) name.
  const char* line = GetCommandLineA();
  if (*line == '"') {
    ++line;
    while (*line && *line != '"') ++line;
    if (*line) ++line;
  } else {
    while (*line && *line != ' ') ++line;
  }
  while (*line == ' ') ++line;
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH - 1);
  std::string out(path);
  out = out.substr(0, out.find_last_of('\\') + 1) + "arguments.txt";
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) return 1;
  std::fputs(line, f);
  std::fclose(f);
  return 0;
}
