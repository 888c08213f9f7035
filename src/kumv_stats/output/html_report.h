// kumv-stats' report as one self-contained HTML page: the inputs, and for
// each field a histogram, a percentile spectrum and the tables of the text
// format, with inline SVG and CSS and nothing to fetch or run.
#pragma once

#include <chrono>
#include <string>

#include "kumv_stats/model/report.h"

namespace kumv::stats {

struct HtmlSettings {
  // When the page was made, as utcTimestamp gives it; empty keeps the time
  // off the page, so that the same inputs always give the same bytes.
  std::string madeAt;
};

std::string htmlReport(const Report& report, const HtmlSettings& settings = {});

// "2026-01-31 23:59:59 UTC".
std::string utcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace kumv::stats
