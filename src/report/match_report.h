// The match report: one self-contained HTML page for a demo (browser information, game length,
// per player resources, units and activity over game time, pauses, speed changes and the play
// chat), with its charting library inline so that it opens offline and fetches nothing.
#pragma once
#include <cstddef>
#include <string>

#include "stats/demo_figures.h"

namespace kvx {
class TSaveFile;
class TUnitIds;
}  // namespace kvx

namespace kvx::report {

// How long series are thinned for the page: every chart shares one time axis whose buckets
// start one second of game time wide (or the figures' own bucket width) and double until the
// game fits in at most MaxPoints buckets.
struct TReportOptions {
  std::size_t MaxPoints = 500;
  std::size_t MaxChatLines = 2000;  // play chat lines listed; the rest are counted
};

// Bucket width, in game ticks, of the page's time axis for these figures.
std::uint32_t PageBucketTicks(const stats::TDemoFigures& figures, std::size_t maxPoints);

// The page for `demo` (read header-only; an invalid one gives a page that says why) and its
// figures. `listedName` is the file name shown; `unitIds` may be null (no unit sets listed).
std::string MatchReportHtml(const TSaveFile& demo, const stats::TDemoFigures& figures, const std::string& listedName,
                            const TUnitIds* unitIds, const TReportOptions& options = {});

}  // namespace kvx::report
