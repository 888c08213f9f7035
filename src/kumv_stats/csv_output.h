// The CSV format: a header, then one row per input, group and field, tidy
// enough to load as it is into a spreadsheet, pandas or DuckDB.
#pragma once

#include <string>
#include <string_view>

#include "kumv_stats/report.h"

namespace kumv::stats {

std::string csvOutput(const Report& report);

// A field quoted as RFC 4180 asks when it holds a comma, a quote or a line
// end (or starts or ends with a space); quotes inside are doubled.
std::string csvField(std::string_view text);

}  // namespace kumv::stats
