// A statistics plug-in for the tests: it exports the five entry points with the platform's
// calling convention for library functions and keeps one line per call, which the test program
// reads back through KvxTestCalls.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string gCalls;

void Add(const char* name, std::initializer_list<std::uint32_t> values, const char* tail = "") {
  gCalls += name;
  char part[16];
  bool first = true;
  for (std::uint32_t v : values) {
    std::snprintf(part, sizeof part, first ? " %u" : ",%u", static_cast<unsigned>(v));
    gCalls += part;
    first = false;
  }
  gCalls += tail;
  gCalls += '\n';
}

}  // namespace

extern "C" {

__declspec(dllexport) void WINAPI NewUnit(std::uint32_t unit, std::uint32_t type, std::uint32_t tick) {
  Add("NewUnit", {unit, type, tick});
}
__declspec(dllexport) void WINAPI UnitFinished(std::uint32_t unit, std::uint32_t tick) { Add("UnitFinished", {unit, tick}); }
__declspec(dllexport) void WINAPI Damage(std::uint32_t unit, std::uint32_t a, std::uint32_t b, std::uint32_t tick) {
  Add("Damage", {unit, a, b, tick});
}
__declspec(dllexport) void WINAPI Kill(std::uint32_t unit, std::uint32_t a, std::uint32_t tick) { Add("Kill", {unit, a, tick}); }
__declspec(dllexport) void WINAPI Income(std::uint32_t player, std::uint32_t s18, std::uint32_t s22, std::uint32_t s26,
                                         std::uint32_t s30, float metal, float energy, std::uint32_t tick) {
  char tail[64];
  std::snprintf(tail, sizeof tail, " %.2f %.2f %u", static_cast<double>(metal), static_cast<double>(energy),
                static_cast<unsigned>(tick));
  Add("Income", {player, s18, s22, s26, s30}, tail);
}
__declspec(dllexport) const char* KvxTestCalls() { return gCalls.c_str(); }

}  // extern "C"
