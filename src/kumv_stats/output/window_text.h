// The windows of --interval as the text format shows them.
#pragma once

#include <string>

#include "kumv_stats/model/summary.h"
#include "kumv_stats/stats_options.h"

namespace kumv::stats {

// Appends the windows table of a summary, with its heading; nothing
// without --interval.
void appendWindowsText(std::string& text, const Summary& summary, const StatsOptions& options);

}  // namespace kumv::stats
