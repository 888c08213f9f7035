// The windows of --interval on kumv-stats' HTML page.
#pragma once

#include <string>

#include "kumv_stats/model/report.h"

namespace kumv::stats {

// The figure of one field over the recording, for the merged summary: the
// percentiles and the maximum of each window against its start (with
// --by, each group's highest percentile); "" without windows.
std::string windowsHtml(const Report& report, bool dwell);

}  // namespace kumv::stats
