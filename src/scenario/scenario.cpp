/*
 * Turns a JSON scenario into a TScenario. The demo path is resolved against the base directory
 * when relative, optional replay settings get defaults and range checks, and there is an optional
 * duration, watcher specs with their units, faults and timed actions, and operator actions. Each
 * action needs a time (at_ms or after_launch_ms) and one kind key, chosen by the first match in a
 * fixed order. Numbers go through one helper that accepts JSON integers or numeric strings.
 * Failures become EScenarioError, with a path such as "watchers[1].actions[0].ticks".
 */
#include "scenario/scenario.h"

#include <filesystem>
#include <nlohmann/json.hpp>

namespace kvx::scenario {

namespace {

using nlohmann::json;

// Numbers may be given as JSON numbers or as texts ("0x5A000001").
std::uint32_t Number(const json& value, const std::string& what) {
  // A negative JSON integer wraps: -1 becomes 0xFFFFFFFF, which callers casting to int read back
  // as -1 before range-checking it.
  if (value.is_number_unsigned()) return value.get<std::uint32_t>();
  if (value.is_number_integer()) return static_cast<std::uint32_t>(value.get<std::int64_t>());
  if (value.is_string()) {
    try {
      std::size_t used = 0;
      // Base 0 reads a "0x" prefix as hex, a leading 0 as octal and anything else as decimal. The
      // whole text must be used, so "12ms" fails; values above 0xFFFFFFFF fail too, and an
      // exception from stoull falls through to the same error.
      const unsigned long long n = std::stoull(value.get<std::string>(), &used, 0);
      if (used == value.get<std::string>().size() && n <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(n);
    } catch (const std::exception&) {
    }
  }
  throw EScenarioError(what + ": not a number");
}

TWhen When(const json& action, const std::string& what) {
  TWhen when;
  // at_ms wins when both keys are present.
  if (action.contains("at_ms")) {
    when.Ms = Number(action["at_ms"], what + ".at_ms");
  } else if (action.contains("after_launch_ms")) {
    when.AfterLaunch = true;
    when.Ms = Number(action["after_launch_ms"], what + ".after_launch_ms");
  } else {
    throw EScenarioError(what + ": needs at_ms or after_launch_ms");
  }
  return when;
}

TWatcherAction WatcherAction(const json& a, const std::string& what) {
  TWatcherAction action;
  action.When = When(a, what);
  // The first key found in this order decides the kind, so an action holding both chat and leave
  // is a chat.
  if (a.contains("chat")) {
    action.Kind = "chat";
    action.Text = a["chat"].get<std::string>();
  } else if (a.contains("loading")) {
    action.Kind = "loading";
    action.Value = static_cast<int>(Number(a["loading"], what + ".loading"));
  } else if (a.contains("loaded")) {
    action.Kind = "loaded";
  } else if (a.contains("ticks")) {
    action.Kind = "ticks";
    action.Value = static_cast<int>(Number(a["ticks"], what + ".ticks"));
    if (action.Value <= 0) throw EScenarioError(what + ".ticks: the period must be above 0 ms");
  } else if (a.contains("pause")) {
    // "pause": false is read as unpause; the value of the unpause key is never read.
    action.Kind = a["pause"].get<bool>() ? "pause" : "unpause";
  } else if (a.contains("unpause")) {
    action.Kind = "unpause";
  } else if (a.contains("leave")) {
    action.Kind = "leave";
  } else {
    throw EScenarioError(what + ": unknown action");
  }
  return action;
}

TOperatorAction OperatorAction(const json& a, const std::string& what) {
  TOperatorAction action;
  action.When = When(a, what);
  if (a.contains("launch")) {
    action.Kind = "launch";
  } else if (a.contains("position")) {
    action.Kind = "position";
    action.Value = static_cast<int>(Number(a["position"], what + ".position"));
  } else if (a.contains("speed")) {
    action.Kind = "speed";
    action.Value = static_cast<int>(Number(a["speed"], what + ".speed"));
    if (action.Value < 0 || action.Value > 995) throw EScenarioError(what + ".speed: the slider runs 0..995");
  } else if (a.contains("timemode")) {
    action.Kind = "timemode";
    action.Flag = a["timemode"].get<bool>();
  } else if (a.contains("compression")) {
    action.Kind = "compression";
    action.Flag = a["compression"].get<bool>();
  } else if (a.contains("chat")) {
    action.Kind = "chat";
    action.Text = a["chat"].get<std::string>();
  } else {
    throw EScenarioError(what + ": unknown action");
  }
  return action;
}

}  // namespace

TScenario ParseScenario(const std::string& jsonText, const std::string& baseDirectory) {
  json root;
  try {
    root = json::parse(jsonText);
  } catch (const json::parse_error& e) {
    throw EScenarioError(std::string("not JSON: ") + e.what());
  }
  try {
    TScenario s;
    if (!root.contains("demo")) throw EScenarioError("demo: missing");
    std::filesystem::path demo = root["demo"].get<std::string>();
    // A relative demo path is joined to baseDirectory, so "demos/a.tad" under base "scen" becomes
    // "scen/demos/a.tad". Absolute paths, and any path when the base is empty, are kept as given.
    if (demo.is_relative() && !baseDirectory.empty()) demo = std::filesystem::path(baseDirectory) / demo;
    s.Demo = demo.string();
    if (root.contains("settings")) {
      const json& st = root["settings"];
      // These defaults apply only when a settings object exists; without one, TScenario's own
      // values stay. All six values are read before any range is checked.
      s.Interval = static_cast<std::int32_t>(Number(st.value("interval", json(90)), "settings.interval"));
      s.Sync = static_cast<std::int32_t>(Number(st.value("sync", json(10)), "settings.sync"));
      s.Smooth = static_cast<std::int32_t>(Number(st.value("smooth", json(3)), "settings.smooth"));
      s.SkipPause = st.value("skippause", true);
      s.TimeMode = st.value("timemode", true);
      s.Compression = st.value("compression", true);
      if (s.Interval < 0 || s.Interval > 200) throw EScenarioError("settings.interval: 0..200");
      if (s.Sync < 1 || s.Sync > 20) throw EScenarioError("settings.sync: 1..20");
      if (s.Smooth < 1 || s.Smooth > 10) throw EScenarioError("settings.smooth: 1..10");
    }
    if (root.contains("duration_ms")) s.DurationMs = Number(root["duration_ms"], "duration_ms");
    if (root.contains("watchers")) {
      int index = 0;
      for (const json& w : root["watchers"]) {
        const std::string what = "watchers[" + std::to_string(index++) + "]";
        TWatcherSpec spec;
        // index has already been incremented, so the first watcher defaults to "Watcher1" while
        // its error path says watchers[0].
        spec.Name = w.value("name", "Watcher" + std::to_string(index));
        if (w.contains("join_ms")) spec.JoinMs = Number(w["join_ms"], what + ".join_ms");
        spec.Watcher = w.value("watcher", true);
        spec.Ready = w.value("ready", true);
        spec.Acks = w.value("acks", true);
        if (w.contains("units")) {
          std::map<std::uint32_t, std::uint32_t> units;
          // A missing id or crc throws from at(), which the outer catch reports as a bad value; a
          // repeated id keeps the last crc.
          for (const json& u : w["units"]) units[Number(u.at("id"), what + ".units.id")] = Number(u.at("crc"), what + ".units.crc");
          spec.Units = units;
        }
        if (w.contains("missing_units"))
          for (const json& u : w["missing_units"]) spec.MissingUnits.push_back(Number(u, what + ".missing_units"));
        if (w.contains("wrong_crc"))
          for (const json& u : w["wrong_crc"])
            spec.WrongCrc[Number(u.at("id"), what + ".wrong_crc.id")] = Number(u.at("crc"), what + ".wrong_crc.crc");
        // deaf needs both from_ms and to_ms.
        if (w.contains("deaf")) {
          spec.DeafFromMs = Number(w["deaf"].at("from_ms"), what + ".deaf.from_ms");
          spec.DeafToMs = Number(w["deaf"].at("to_ms"), what + ".deaf.to_ms");
        }
        int a = 0;
        if (w.contains("actions"))
          for (const json& action : w["actions"])
            spec.Actions.push_back(WatcherAction(action, what + ".actions[" + std::to_string(a++) + "]"));
        s.Watchers.push_back(std::move(spec));
      }
    }
    if (root.contains("operator")) {
      int a = 0;
      for (const json& action : root["operator"])
        s.Operator.push_back(OperatorAction(action, "operator[" + std::to_string(a++) + "]"));
    }
    return s;
  } catch (const json::exception& e) {
    throw EScenarioError(std::string("bad value: ") + e.what());
  }
}

}  // namespace kvx::scenario
