// Feeds arbitrary bytes, as a demo file, to the figures reader (with small limits, so thinning
// and the caps are reached) and to the match report made from them: no exception but the
// file's own, every bound kept, every player's activity as long as the shared axis, and no
// text from the file able to close one of the page's scripts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "demo/savefile.h"
#include "report/match_report.h"
#include "stats/demo_figures.h"

namespace {

const std::string& TempFile() {
  static const std::string path = [] {
    std::string pattern = std::string(::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/kvx_fuzz_fig_XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return pattern;
  }();
  return path;
}

void Fail(const char* what) {
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}
#define Check(condition) ((condition) ? void() : Fail(#condition))

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(TempFile(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  kvx::stats::TFigureLimits limits;
  limits.ResourcePoints = 8;
  limits.ActivityBuckets = 16;
  limits.ChatLines = 4;
  limits.Shares = 4;
  limits.Pauses = 4;
  limits.SpeedChanges = 4;
  const kvx::stats::TDemoFigures figures = kvx::stats::ReadDemoFigures(TempFile(), limits);

  if (!figures.Valid()) {
    Check(figures.Players.empty() && figures.Records == 0);
  } else {
    Check(figures.Players.size() <= kvx::TSaveFile::kMaxPlayers);
    Check(figures.Buckets() <= limits.ActivityBuckets);
    Check(figures.Chat.size() <= limits.ChatLines && figures.Shares.size() <= limits.Shares);
    Check(figures.Pauses.size() <= limits.Pauses && figures.SpeedChanges.size() <= limits.SpeedChanges);
    Check(!figures.HasTicks || figures.LastTick >= figures.FirstTick);
    for (std::size_t i = 0; i < figures.Players.size(); ++i) {
      const kvx::stats::TPlayerFigures& p = figures.Players[i];
      Check(p.Position == i + 1);
      Check(p.Activity.size() == figures.Buckets());
      Check(p.Resources.size() <= limits.ResourcePoints);
    }
  }

  const kvx::TSaveFile demo(TempFile(), true);
  kvx::report::TReportOptions options;
  options.MaxPoints = 20;
  options.MaxChatLines = 3;
  const std::string page = kvx::report::MatchReportHtml(demo, figures, "fuzz.kvx", nullptr, options);
  Check(!page.empty());
  Check(Count(page, "<script") == Count(page, "</script"));
  return 0;
}
