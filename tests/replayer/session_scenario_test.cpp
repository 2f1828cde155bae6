// Whole replays through the scenario runner: a demo written with the recorder's writer,
// played to one, two and three scripted watchers, from joining to the end of the game.
#include "session_fixture.h"

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

// The runner lives in its own library; the tool kvx-scenario is its command line.
#include "scenario/scenario.h"
#include "scenario/scenario_runner.h"

namespace kvx::session_test {
namespace {

using nlohmann::json;

std::string ChatSub(const std::string& text) {
  std::string sub(65, '\0');
  sub[0] = 0x05;
  sub.replace(1, text.size(), text);
  return sub;
}

// Three fixed bytes, then the tick as a 32-bit value at offset 3, where the checks read it back
// with GetU32, then four more fixed bytes.
std::string UnitStateSub(std::uint32_t tick) {
  std::string sub("\x2C\x0B\x00", 3);
  AppendU32(sub, tick);
  sub.append("\xFF\xFF\x01\x00", 4);
  return sub;
}

// The recorded ids do not follow list order: Birch's 0x100 is smallest, then Cedar's 0x200, then
// Ash's 0x300. Sixty records are dealt round-robin, so each player gets 20, the count the tick
// check expects per sender.
TDemoSpec ThreePlayerDemo() {
  TDemoSpec spec;
  spec.Players = {{"Ash", 0x300}, {"Birch", 0x100}, {"Cedar", 0x200}};
  for (int i = 0; i < 60; ++i) {
    const int k = i % 3;
    const std::string name = spec.Players[static_cast<std::size_t>(k)].Name;
    spec.Records.push_back({static_cast<std::uint16_t>(k == 0 ? 100 : 5), static_cast<std::uint8_t>(k + 1),
                            UnitStateSub(100 + static_cast<std::uint32_t>(i)) + ChatSub("<" + name + "> line " + std::to_string(i))});
  }
  return spec;
}

// Parses the scenario text, resolving demo paths against directory, runs it, and splits the
// runner's output into one parsed JSON value per line. A line that is not JSON makes json::parse
// throw. The run summary comes back through the out parameter.
std::vector<json> RunScenarioText(const std::string& scenarioText, const std::string& directory, scenario::TRunSummary& summary) {
  std::ostringstream out;
  summary = scenario::RunScenario(scenario::ParseScenario(scenarioText, directory), out);
  std::vector<json> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

std::string Unhex(const std::string& hex) {
  std::string bytes;
  // Two hex digits per byte, so "2c0b" gives 0x2C 0x0B. A trailing odd digit is dropped, and a
  // pair that is not hex makes std::stoi throw.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

TEST(SessionScenario, ReplaysToOneTwoAndThreeWatchers) {
  reader_test::TTempDir dir("scenario");
  WriteDemo(dir, ThreePlayerDemo(), "three.kvx");
  // The same demo is replayed to one, two and three watchers, each count as a separate run built
  // from scratch.
  for (int count = 1; count <= 3; ++count) {
    SCOPED_TRACE(count);
    json scenarioJson{{"demo", "three.kvx"},
                      {"settings", {{"timemode", false}, {"sync", 10}}},
                      {"duration_ms", 200000},
                      {"watchers", json::array()}};
    // Watchers join 250 ms apart and each reports loaded 800 ms after launch. W2 also claims one
    // missing unit and W3 one unit with a wrong CRC, which should bring their extra warnings
    // checked below.
    for (int i = 0; i < count; ++i) {
      json w{{"name", "W" + std::to_string(i + 1)},
             {"join_ms", i * 250},
             {"actions", {{{"after_launch_ms", 800}, {"loaded", true}}}}};
      if (i == 1) w["missing_units"] = {"0x5A000002"};
      if (i == 2) w["wrong_crc"] = {{{"id", "0x5A000003"}, {"crc", 7}}};
      scenarioJson["watchers"].push_back(w);
    }
    scenario::TRunSummary summary;
    const auto lines = RunScenarioText(scenarioJson.dump(), dir.Path().string(), summary);
    EXPECT_TRUE(summary.PlaybackOver);
    EXPECT_EQ(summary.Errors, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["events"].back(), "Playback is complete.");

    for (int i = 0; i < count; ++i) {
      const std::string name = "W" + std::to_string(i + 1);
      std::vector<std::string> chats;
      std::map<std::string, std::set<std::uint32_t>> sendersByName;
      std::map<std::uint32_t, std::vector<std::uint32_t>> ticksBySender;
      bool gameEnd = false;
      for (const json& line : lines) {
        // Only this watcher's lines that carry sub-packets are examined; lines for other watchers
        // or without sub-packets are skipped.
        if (line.value("watcher", "") != name || !line.contains("subpackets")) continue;
        for (const auto& hex : line["subpackets"]) {
          const std::string sub = Unhex(hex.get<std::string>());
          if (sub.empty()) continue;
          if (sub[0] == 0x05) {
            const std::string text = ChatText(sub);
            chats.push_back(text);
            if (text.size() > 1 && text[0] == '<') sendersByName[text.substr(1, text.find('>') - 1)].insert(line["from"].get<std::uint32_t>());
          }
          // Only playback-phase packets count, so a 0x2C sub-packet seen in any other phase adds
          // nothing to the per-sender tick lists.
          if (static_cast<std::uint8_t>(sub[0]) == 0x2C && line["phase"] == "playback")
            ticksBySender[line["from"].get<std::uint32_t>()].push_back(GetU32(sub, 3));
          if (sub == std::string("\x29\x01\x01", 3)) gameEnd = true;
        }
      }
      EXPECT_NE(std::find(chats.begin(), chats.end(), "*** Unit sync is complete"), chats.end()) << name;
      EXPECT_NE(std::find(chats.begin(), chats.end(), "Game over man.. Game over.."), chats.end()) << name;
      EXPECT_TRUE(gameEnd) << name;
      if (i == 1) {
        EXPECT_NE(std::find(chats.begin(), chats.end(), "*** You are missing 1 of 4 units!"), chats.end());
      }
      if (i == 2) {
        EXPECT_NE(std::find(chats.begin(), chats.end(), "*** You have CRC errors on 1 units!"), chats.end());
      }
      // Every recorded line, in order, each player's from one live id of its own.
      std::vector<std::string> recorded;
      for (const std::string& c : chats)
        if (c.find("> line ") != std::string::npos) recorded.push_back(c);
      // All sixty lines must arrive and in recorded order: the r-th one seen ends with "line r".
      ASSERT_EQ(recorded.size(), 60u) << name;
      for (std::size_t r = 0; r < recorded.size(); ++r)
        EXPECT_EQ(recorded[r].substr(recorded[r].find("line ")), "line " + std::to_string(r));
      // Three names, each heard from exactly one sender id, and three distinct ids: no player
      // shares or switches its live id.
      ASSERT_EQ(sendersByName.size(), 3u);
      std::set<std::uint32_t> ids;
      for (const auto& [player, senders] : sendersByName) {
        EXPECT_EQ(senders.size(), 1u) << player;
        ids.insert(*senders.begin());
      }
      EXPECT_EQ(ids.size(), 3u);
      // Birch has the smallest recorded id, so the smallest live id.
      EXPECT_LT(*sendersByName["Birch"].begin(), *sendersByName["Cedar"].begin());
      // Cedar's recorded 0x200 is below Ash's 0x300, so its live id must be too.
      EXPECT_LT(*sendersByName["Cedar"].begin(), *sendersByName["Ash"].begin());
      // The ticks restored from the stored form, in recorded order per player.
      for (const auto& [sender, ticks] : ticksBySender) {
        // Twenty ticks per sender, one per record of that player, and sorted because the recorded
        // ticks rise with i.
        EXPECT_EQ(ticks.size(), 20u);
        EXPECT_TRUE(std::is_sorted(ticks.begin(), ticks.end()));
      }
    }
  }
}

TEST(SessionScenario, BadScenariosAreRefusedWithTheirFault) {
  struct Case {
    const char* Name;
    const char* Text;
    const char* Fault;
  };
  const Case cases[] = {
      {"not JSON", "{", "not JSON"},
      {"no demo", "{}", "demo: missing"},
      {"sync out of range", R"({"demo":"x","settings":{"sync":0}})", "settings.sync"},
      {"action without time", R"({"demo":"x","watchers":[{"actions":[{"chat":"hi"}]}]})", "at_ms or after_launch_ms"},
      {"unknown operator action", R"({"demo":"x","operator":[{"at_ms":1,"dance":true}]})", "unknown action"},
      {"unit id not a number", R"({"demo":"x","watchers":[{"missing_units":["zz"]}]})", "not a number"},
  };
  // Every case must be refused with EScenarioError whose text contains the expected fault; a text
  // that is accepted fails the case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      // An empty directory is passed; parsing alone must raise the error.
      scenario::ParseScenario(c.Text, "");
      FAIL() << "accepted";
    } catch (const scenario::EScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(c.Fault), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kvx::session_test
