// The CSV format: a header, then one row per input, group and field, tidy
// enough to load as it is into a spreadsheet, pandas or DuckDB.
#pragma once

#include <string>
#include <string_view>

#include "kumv_stats/model/report.h"

namespace kumv::stats {

std::string csvOutput(const Report& report);

}  // namespace kumv::stats
