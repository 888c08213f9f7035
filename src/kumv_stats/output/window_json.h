// The windows of --interval in the JSON summary, written and read back.
#pragma once

#include <string>
#include <vector>

#include "kumv_stats/model/group_key.h"
#include "kumv_stats/model/window_series.h"

namespace kumv::stats {

// Appends ,"windows":{...} to a summary object being written; nothing for a
// summary without windows.
void appendWindowsJson(std::string& out, const WindowSeries& series, const Grouping& grouping,
                       const std::vector<std::string>& percentiles);

}  // namespace kumv::stats
