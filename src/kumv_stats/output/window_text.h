// The windows of --interval as the text format shows them.
#pragma once

#include <string>

#include "kumv_stats/model/summary.h"
#include "kumv_stats/stats_options.h"

namespace kumv::stats {

// The windows table of a summary, with its heading; "" without --interval.
std::string windowsText(const Summary& summary, const StatsOptions& options);

}  // namespace kumv::stats
