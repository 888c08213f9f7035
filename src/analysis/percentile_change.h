// How a percentile changed between two distributions, and whether the
// change is more than chance: intervals from the order statistics, a test
// of the counts above the pooled percentile, the rank-sum test of the whole
// distribution, and the same for percentiles measured once per run.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/value_summary.h"

namespace kumv {

// A distribution-free interval for one percentile of the distribution a
// summary's values were drawn from: the values at the two ranks that
// bracket the percentile with at least the asked-for probability (by the
// binomial distribution of the number of values below it), read from their
// buckets outwards and kept within [min, max].
struct PercentileInterval {
  std::uint32_t estimate = 0;  // the value the tables show
  std::uint32_t low = 0;
  std::uint32_t high = 0;
  // False on a side where the values are too few for the level: that end
  // is open (low is then 0, high then 2^32 - 1).
  bool lowBounded = false;
  bool highBounded = false;
  double coverage = 0;  // the exact probability that the ranks bracket it
};

// `level` is in (0, 1), e.g. 0.95; `percentile` a text ValueSummary reads.
PercentileInterval percentileInterval(const ValueSummary& values, std::string_view percentile,
                                      double level);

// The change of a percentile from `before` to `after`.
struct PercentileChange {
  // The interval of after - before in the field's units, and of
  // after / before - 1 in percent; -inf / +inf on a side left open.
  double low = 0;
  double high = 0;
  double lowPercent = 0;
  double highPercent = 0;
  bool bounded = false;  // both ends finite
  // Two-sided p-value of the hypothesis that both were drawn from one
  // distribution, by a test that looks at this percentile; 1 when a side
  // is empty.
  double pValue = 1;
};

PercentileChange comparePercentile(const ValueSummary& after, const ValueSummary& before,
                                   std::string_view percentile, double level);

// The same from one value of the percentile per run on each side (at
// least two a side, else the interval is open and the p-value 1).
PercentileChange compareRunPercentiles(const std::vector<std::uint32_t>& after,
                                       const std::vector<std::uint32_t>& before, double level);

// The rank-sum (Mann-Whitney U) comparison of two summaries, values in one
// bucket counting as ties.
struct RankSum {
  // Shares of all pairs (one event of each side) in which after's event is
  // slower, faster, or tied with before's; they add up to 1. All 0 when a
  // side is empty.
  double slower = 0;
  double faster = 0;
  double tied = 0;
  double pValue = 1;  // two-sided, normal approximation with the tie correction
};

RankSum rankSumTest(const ValueSummary& after, const ValueSummary& before);

// Holm's step-down adjustment: each p-value raised so that rejecting those
// at or below a level keeps the chance of any false rejection among all of
// them at or below that level. Same order as given.
std::vector<double> holmAdjusted(const std::vector<double>& pValues);

}  // namespace kumv
