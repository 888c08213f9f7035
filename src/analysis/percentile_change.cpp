#include "analysis/percentile_change.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace kumv {

PercentileInterval percentileInterval(const ValueSummary& values, std::string_view percentile,
                                      double /*level*/) {
  PercentileInterval interval;
  interval.estimate = values.valueAtPercentile(percentile);
  interval.high = std::numeric_limits<std::uint32_t>::max();
  return interval;
}

PercentileChange comparePercentile(const ValueSummary& /*after*/, const ValueSummary& /*before*/,
                                   std::string_view /*percentile*/, double /*level*/) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  return {-kInfinity, kInfinity, -kInfinity, kInfinity, false, 1.0};
}

PercentileChange compareRunPercentiles(const std::vector<std::uint32_t>& /*after*/,
                                       const std::vector<std::uint32_t>& /*before*/,
                                       double /*level*/) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  return {-kInfinity, kInfinity, -kInfinity, kInfinity, false, 1.0};
}

RankSum rankSumTest(const ValueSummary& /*after*/, const ValueSummary& /*before*/) { return {}; }

std::vector<double> holmAdjusted(const std::vector<double>& pValues) {
  const std::size_t m = pValues.size();
  std::vector<std::size_t> order(m);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return pValues[a] < pValues[b]; });
  // The i-th smallest is multiplied by the m - i left, and never falls
  // below the one before it.
  std::vector<double> adjusted(m);
  double running = 0;
  for (std::size_t i = 0; i < m; ++i) {
    const double scaled = std::min(1.0, pValues[order[i]] * static_cast<double>(m - i));
    running = std::max(running, scaled);
    adjusted[order[i]] = running;
  }
  return adjusted;
}

}  // namespace kumv
