// The statistics report on the dwell-time and mill-time distributions.
#pragma once

#include "analysis/auto_range_histogram.h"

namespace kumv {

// Writes the bin table, the summary line and the held outliers of each
// histogram of 100 bins, dwell times first. Reading settles the histograms.
void reportStatistics(AutoRangeHistogram& dwellTimes, AutoRangeHistogram& millTimes);

}  // namespace kumv
