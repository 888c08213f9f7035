// The windows of --interval in the CSV format.
#pragma once

#include <string>

#include "kumv_stats/model/report.h"
#include "kumv_stats/output/csv_columns.h"

namespace kumv::stats {

// The rows of scope `window` (each input's), `window_merged` and
// `window_baseline`, whose figures go in the count, max and percentile
// columns and whose bounds in window_start and window_end. Nothing without
// --interval.
void addWindowRows(std::string& out, const CsvColumns& columns, const Report& report);

}  // namespace kumv::stats
