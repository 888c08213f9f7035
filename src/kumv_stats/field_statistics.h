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

// Statistic `index` as the tables show it: the mean and the standard
// deviation from their exact texts, the rest as whole numbers, all with
// thousands separators.
std::string statisticText(const FieldStatistics& statistics, std::size_t index);

// Whole numbers with a comma between thousands: 1,234,567.
std::string withThousands(std::uint64_t value);
// A fixed-point number with thousands separators in its whole part.
std::string fixedWithThousands(double value, int decimals);
// The change from `baseline` to `value` as people read it: "+1,000" with a
// sign, and "+50.00%"; a percentage of a baseline of 0 is "-" (or 0.00%).
std::string changeText(double value, double baseline, int decimals);
std::string percentText(double value, double baseline);
// "-1234567.125" -> "-1,234,567.125".
std::string groupThousands(std::string_view decimalText);

}  // namespace kumv::stats
