// The numbers kumv-stats reports for one field of one group, the same in
// every format, and how they compare with a baseline.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/value_summary.h"

namespace kumv::stats {

struct FieldStatistics {
  std::uint64_t count = 0;
  // The rest is meaningful when count > 0.
  std::uint32_t min = 0;
  std::uint32_t max = 0;
  double mean = 0;
  std::string meanText;     // exact, rounded to kMeanDecimals, for people
  std::string meanPrecise;  // exact, rounded to kPreciseDecimals, for programs
  double standardDeviation = 0;
  std::string standardDeviationText;       // exact, rounded to kMeanDecimals, for people
  std::string standardDeviationPrecise;    // exact, rounded to kPreciseDecimals, for programs
  std::vector<std::uint32_t> percentiles;  // in the order asked for
};

inline constexpr int kMeanDecimals = 3;
inline constexpr int kPreciseDecimals = 6;

FieldStatistics statisticsOf(const ValueSummary& values,
                             const std::vector<std::string>& percentiles);

// The statistics by name, in report order: count, min, max, mean, stddev,
// then "p" and each percentile.
std::vector<std::string> statisticNames(const std::vector<std::string>& percentiles);
// The value of statistic `index` (in statisticNames order) as a number.
double statisticValue(const FieldStatistics& statistics, std::size_t index);

}  // namespace kumv::stats
