// --format hgrm: the percentile distribution in the column layout that
// HdrHistogram's tools write and its plotters read, one block per field and
// group.
#pragma once

#include <string>

#include "analysis/value_summary.h"
#include "kumv_stats/model/report.h"

namespace kumv::stats {

// The ticks per halving of the distance to 100 %, as those tools write by
// default: 0, 10, ..., 50, then 55, ..., 75, then 77.5, ...
inline constexpr unsigned kHgrmTicksPerHalf = 5;

// One block: the column heads, a row per percentile tick up to the one that
// reaches the maximum, the row of 100 %, and the footer. Values in our own
// units (no scaling), each the value at the tick's rank as the percentile
// tables give it; TotalCount the events in the buckets up to and including
// that value's.
std::string hgrmBlock(const ValueSummary& values);

// Every block of the report: for each group of the merged inputs, dwell then
// mill; then the same of the baseline's merge, when there is one. A comment
// line before each block names the field, the group and the inputs.
std::string hgrmOutput(const Report& report);

}  // namespace kumv::stats
