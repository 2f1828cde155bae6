// Plays a scripted game behind the recorder and writes the recording player's demo, for the
// report's browser test: make_scripted_demo OUT.kvx [--no-statistics] [--ticks N] [--hostile]
// (--hostile: a player name and chat lines that would break a page not escaping them;
// --many-marks: 15 pauses and 30 speed changes, whose labels cannot all stand side by side).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "stats/scripted_demo.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_scripted_demo OUT.kvx [--no-statistics] [--ticks N] [--hostile] [--many-marks]\n");
    return 2;
  }
  kvx::statstest::TScriptedDemoOptions options;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-statistics") == 0) {
      options.Statistics = false;
    } else if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
      options.Ticks = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    } else if (std::strcmp(argv[i], "--hostile") == 0) {
      options.Names = {"Alpha", "Bravo", "<b>Zed</b>"};
      kvx::sim::TPlayAction chat;
      chat.Kind = kvx::sim::TPlayActionKind::Chat;
      chat.Player = 1;
      chat.Tick = 200;
      chat.Text = "</script><b id=pwn>x</b>";
      options.Play.push_back(chat);
      chat.Tick = 230;
      chat.Text = "\xE4 caf\xE9 & <!-- -->";
      options.Play.push_back(chat);
    } else if (std::strcmp(argv[i], "--many-marks") == 0) {
      for (std::uint32_t k = 0; k < 45; ++k) {
        kvx::sim::TPlayAction mark;
        mark.Player = static_cast<int>(k % 2);
        mark.Tick = 400 + k * 50;
        if (k % 3 == 0) {
          mark.Kind = kvx::sim::TPlayActionKind::Pause;
          mark.DurationMs = 1000;
        } else {
          mark.Kind = kvx::sim::TPlayActionKind::Speed;
          mark.Value = static_cast<std::uint8_t>(k % 2 == 0 ? 12 : 10);
        }
        options.Play.push_back(mark);
      }
      options.Ticks = std::max<std::uint32_t>(options.Ticks, 2700);
    } else {
      std::fprintf(stderr, "make_scripted_demo: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  try {
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    const std::filesystem::path work = out.parent_path() / (out.filename().string() + ".work");
    std::filesystem::create_directories(work);
    kvx::statstest::PlayScriptedDemo(work, out.string(), options);
    std::filesystem::remove_all(work);
    if (!std::filesystem::exists(out)) {
      std::fprintf(stderr, "make_scripted_demo: the recorder wrote no demo\n");
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_scripted_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
