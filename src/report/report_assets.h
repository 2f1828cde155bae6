// The charting library the report page carries inline (uPlot, MIT licence), generated at build
// time from the npm package by report_assets.cmake.
#pragma once
#include <string_view>

namespace kvx::report {

std::string_view ChartScript();  // uPlot.iife.min.js: defines the global uPlot
std::string_view ChartStyle();   // uPlot.min.css

}  // namespace kvx::report
