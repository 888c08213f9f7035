// How a percentile changed between two distributions, and whether the
// change is more than chance: intervals from the order statistics, a test
// of the counts above the pooled percentile, the rank-sum test of the whole
// distribution, and the same for percentiles measured once per run.
#pragma once

#include <cstdint>
#include <string>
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
  // The probability that the ranks bracket it: exact while the binomial's
  // standard deviation is at most 1000 ranks, by the normal approximation
  // with the skewness correction beyond. 0 for an empty summary.
  double coverage = 0;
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

// The test counts each side's events above the pooled sample's percentile
// (split at a bucket boundary) against the hypergeometric distribution. The
// interval takes each side's percentileInterval at `level` as a normal
// interval of its coverage, one standard error for each of its two halves,
// and combines the two sides' errors (after's lower half with before's
// upper half for the low end): on the log scale for the ratio, a time of 0
// counting as half a unit, and on the plain scale for the difference. An
// end left open on either side leaves the change open on both ends; a
// level outside (0, 1) leaves it open too.
PercentileChange comparePercentile(const ValueSummary& after, const ValueSummary& before,
                                   std::string_view percentile, double level);
// comparePercentile for each of several percentiles, in their order: the
// same results for one walk over each summary's counters instead of one
// per percentile.
std::vector<PercentileChange> comparePercentiles(const ValueSummary& after,
                                                 const ValueSummary& before,
                                                 const std::vector<std::string>& percentiles,
                                                 double level);

// The same from one value of the percentile per run on each side (at
// least two a side, else the interval is open and the p-value 1): Welch's
// t on the logarithms for the ratio and the p-value, on the values for the
// difference. No spread on either side: the interval is the point, and the
// p-value 1 if both sides agree, else 0.
PercentileChange compareRunPercentiles(const std::vector<std::uint32_t>& after,
                                       const std::vector<std::uint32_t>& before, double level);

// The rank-sum (Mann-Whitney U) comparison of two summaries, values in one
// bucket counting as ties, except when the sides' ranges [min, max] do not
// overlap: then every pair is ordered. The pairs are counted exactly.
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
