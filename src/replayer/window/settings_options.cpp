// Loading and saving the replayer's settings record.
#include "replayer/window/settings_options.h"

#include "wire/textdata.h"

namespace kvx {

namespace {

// Reads `name` with `fallback` as the default and also returns `fallback` when the value lies
// outside low..high; it does not clamp, so a stored "sync" of 25 gives 10, not 20, and an
// "interval" of -5 gives 90.
std::int32_t ReadInRange(TSettingsStore& store, const char* name, std::int32_t fallback, std::int32_t low,
                         std::int32_t high) {
  const std::int32_t value = store.ReadInteger(name, fallback);
  return value < low || value > high ? fallback : value;
}

}  // namespace

TOptions LoadOptions(TSettingsStore& store) {
  TOptions o;
  o.TADir = store.ReadString("TADir", o.TADir);
  o.UseDir = ReadInRange(store, "usedir", o.UseDir, 0, 1);
  o.DefDir = store.ReadString("defdir", o.DefDir);
  o.LastDir = store.ReadString("lastdir", o.LastDir);
  o.Sync = ReadInRange(store, "sync", o.Sync, kSyncMin, kSyncMax);
  o.Interval = ReadInRange(store, "interval", o.Interval, kIntervalMin, kIntervalMax);
  o.Smooth = ReadInRange(store, "smooth", o.Smooth, kSmoothMin, kSmoothMax);
  // Any index below -1 means no provider, as -1 does.
  o.LastProt = store.ReadInteger("lastprot", o.LastProt);
  // Unlike the ranged values, this one is pulled up rather than reset, so -7 becomes -1; no upper
  // bound is checked here, so any index at or above 0 passes through as stored.
  if (o.LastProt < -1) o.LastProt = -1;
  o.UseComp = store.ReadBool("usecomp", o.UseComp);
  o.NewTime = store.ReadBool("newtimer", o.NewTime);
  o.NewTime = store.ReadBool("newtime", true);  // read last, with its own default, so it decides
  o.FixAll = store.ReadBool("fixall", o.FixAll);
  o.AutoRec = store.ReadBool("autorec", o.AutoRec);
  o.PlayerNames = store.ReadBool("playernames", o.PlayerNames);
  o.SkipPause = store.ReadBool("skippause", o.SkipPause);
  o.CreateTxt = store.ReadBool("createtxt", o.CreateTxt);
  o.SharePos = store.ReadBool("sharepos", o.SharePos);
  return o;
}

bool WriteServerDir(TSettingsStore& store, const std::string& programDirectory) {
  return store.WriteString("serverdir", AddTrailingBackslash(programDirectory));
}

// `ok &=` evaluates every write, so one failed value does not stop the rest from being stored; the
// result is false if any write returned false.
bool SaveOptions(TSettingsStore& store, const TOptions& o, const std::string& lastDir) {
  bool ok = true;
  ok &= store.WriteString("TADir", o.TADir);
  ok &= store.WriteInteger("usedir", o.UseDir);
  ok &= store.WriteString("defdir", o.DefDir);
  // Written from the parameter, not from o.LastDir, so the caller decides which directory is
  // remembered.
  ok &= store.WriteString("lastdir", lastDir);
  ok &= store.WriteInteger("sync", o.Sync);
  ok &= store.WriteInteger("interval", o.Interval);
  ok &= store.WriteInteger("smooth", o.Smooth);
  ok &= store.WriteInteger("lastprot", o.LastProt);
  ok &= store.WriteBool("usecomp", o.UseComp);
  // The one NewTime value goes under both names, so "newtimer" and "newtime" agree on the next
  // load.
  ok &= store.WriteBool("newtimer", o.NewTime);
  ok &= store.WriteBool("newtime", o.NewTime);
  ok &= store.WriteBool("fixall", o.FixAll);
  ok &= store.WriteBool("autorec", o.AutoRec);
  ok &= store.WriteBool("playernames", o.PlayerNames);
  ok &= store.WriteBool("skippause", o.SkipPause);
  ok &= store.WriteBool("createtxt", o.CreateTxt);
  ok &= store.WriteBool("sharepos", o.SharePos);
  return ok;
}

// Copies only the six fields the engine reads; the directories, recorder flags, LastProt and
// TickBase are not carried over.
TServerSettings ServerSettingsOf(const TOptions& o) {
  TServerSettings s;
  s.Interval = o.Interval;
  s.Sync = o.Sync;
  s.Smooth = o.Smooth;
  s.SkipPause = o.SkipPause;
  s.NewTime = o.NewTime;
  s.UseComp = o.UseComp;
  return s;
}

// Goes through LoadOptions, so a stored value outside its range gives the engine the same default
// the Options page would show.
TServerSettings ReadServerSettings(TSettingsStore& store) { return ServerSettingsOf(LoadOptions(store)); }

}  // namespace kvx
