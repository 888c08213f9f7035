// The windows of --interval in the CSV format.
#pragma once

#include <string>

#include "kumv_stats/model/report.h"

namespace kumv::stats {

// Appends the columns window_start and window_end to every row of the table
// `csv` (header first, rows ended by line ends), then the rows of scope
// `window` (each input's), `window_merged` and `window_baseline`, whose
// figures go in the count, max and percentile columns. Nothing without
// --interval.
void addWindowRows(std::string& csv, const Report& report, bool baselineColumns);

}  // namespace kumv::stats
