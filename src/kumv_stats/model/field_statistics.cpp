/*
 * Derives the shown figures of one field from its ValueSummary, and indexes them in a fixed order:
 * count, min, max, mean, stddev, then each percentile. statisticNames and statisticValue share
 * this order, so name i describes value i; comparisonJson walks both by that index.
 */
#include "kumv_stats/model/field_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kumv::stats {

FieldStatistics statisticsOf(const ValueSummary& values,
                             const std::vector<std::string>& percentiles) {
  FieldStatistics statistics;
  statistics.count = values.count();
  // With no values, only the count is set; the other figures keep their defaults and the
  // percentile list stays empty.
  if (statistics.count == 0) return statistics;
  statistics.min = values.min();
  statistics.max = values.max();
  statistics.mean = values.mean();
  statistics.meanText = values.meanText(kMeanDecimals);
  statistics.meanPrecise = values.meanText(kPreciseDecimals);
  statistics.standardDeviation = values.standardDeviation();
  statistics.standardDeviationText = values.standardDeviationText(kMeanDecimals);
  statistics.standardDeviationPrecise = values.standardDeviationText(kPreciseDecimals);
  for (const std::string& percentile : percentiles) {
    // Each percentile text is turned into a rank, and the rank into a value, in the order the
    // percentiles were given.
    statistics.percentiles.push_back(values.valueAtRank(values.rankOf(percentile)));
  }
  return statistics;
}

std::vector<std::string> statisticNames(const std::vector<std::string>& percentiles) {
  std::vector<std::string> names{"count", "min", "max", "mean", "stddev"};
  for (const std::string& percentile : percentiles) names.push_back("p" + percentile);
  return names;
}

double statisticValue(const FieldStatistics& statistics, std::size_t index) {
  switch (index) {
    case 0:
      return static_cast<double>(statistics.count);
    case 1:
      return statistics.min;
    case 2:
      return statistics.max;
    case 3:
      return statistics.mean;
    case 4:
      return statistics.standardDeviation;
    default:
      // Index 5 and above selects percentile index - 5; this needs statistics built with at least
      // that many percentiles.
      return statistics.percentiles[index - 5];
  }
}

}  // namespace kumv::stats
