#include "replayer/taserver_settings.h"

namespace kvx {

namespace {

std::int32_t ReadInRange(TSettingsStore& store, const char* name, std::int32_t fallback, std::int32_t low,
                         std::int32_t high) {
  const std::int32_t value = store.ReadInteger(name, fallback);
  return value < low || value > high ? fallback : value;
}

}  // namespace

TServerSettings ReadServerSettings(TSettingsStore& store) {
  TServerSettings s;
  s.Interval = ReadInRange(store, "interval", s.Interval, 0, 200);
  s.Sync = ReadInRange(store, "sync", s.Sync, 1, 20);
  s.Smooth = ReadInRange(store, "smooth", s.Smooth, 1, 10);
  s.SkipPause = store.ReadBool("skippause", s.SkipPause);
  // "newtime" is read after "newtimer" and so decides.
  s.NewTime = store.ReadBool("newtimer", s.NewTime);
  s.NewTime = store.ReadBool("newtime", true);
  s.UseComp = store.ReadBool("usecomp", s.UseComp);
  return s;
}

}  // namespace kvx
