// A text bar chart of a histogram of 100 bins: 100 columns, 50 rows.
#pragma once

#include <string_view>

#include "analysis/auto_range_histogram.h"

namespace kumv {

// Writes the 56 lines of the chart titled `title`. Reading settles the histogram.
void drawFrequencyChart(AutoRangeHistogram& histogram, std::string_view title);

}  // namespace kumv
