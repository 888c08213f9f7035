#include "analysis/percentile_change.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "analysis/binomial_distribution.h"
#include "analysis/hypergeometric_distribution.h"
#include "analysis/normal_distribution.h"
#include "analysis/student_t.h"
#include "analysis/wide_unsigned.h"

namespace kumv {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr std::uint32_t kOpenHigh = std::numeric_limits<std::uint32_t>::max();
// A time of 0 counts as half a unit on the log scale.
constexpr double kSmallestTime = 0.5;
// Fraction digits kept of a percentile: its proportion's denominator, a
// power of ten, must fit in 64 bits.
constexpr std::size_t kFractionDigits = 17;

PercentileChange openChange(double pValue) {
  return {-kInfinity, kInfinity, -kInfinity, kInfinity, false, pValue};
}

// The percentile as a proportion, p / 100 exactly, rounded half up after
// kFractionDigits digits; for a text that isPercentile accepts.
Proportion proportionOf(std::string_view percentile) {
  const std::size_t point = percentile.find('.');
  const std::string_view whole = percentile.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view{} : percentile.substr(point + 1);
  const std::size_t digits = std::min(fraction.size(), kFractionDigits);
  std::uint64_t numerator = 0;
  for (const char c : whole) numerator = numerator * 10 + static_cast<std::uint64_t>(c - '0');
  std::uint64_t denominator = 100;
  for (std::size_t i = 0; i < digits; ++i) {
    numerator = numerator * 10 + static_cast<std::uint64_t>(fraction[i] - '0');
    denominator *= 10;
  }
  if (fraction.size() > digits && fraction[digits] >= '5') ++numerator;
  // Rounded to nothing, it is still above 0.
  return {std::max<std::uint64_t>(numerator, 1), denominator};
}

struct BucketCount {
  std::uint32_t bucket;
  std::uint64_t count;
};

// A summary's non-empty buckets in ascending order, with what the
// intervals need besides, from one walk over its counters.
struct Counted {
  std::vector<BucketCount> buckets;
  std::uint64_t count = 0;
  std::uint32_t min = 0;
  std::uint32_t max = 0;
};

Counted countedOf(const ValueSummary& values) {
  Counted counted;
  values.forEachBucket([&](std::uint32_t bucket, std::uint64_t n) {
    counted.buckets.push_back({bucket, n});
    counted.count += n;
  });
  counted.min = values.min();
  counted.max = values.max();
  return counted;
}

// Calls f(bucket, countA, countB) for every bucket non-empty on either
// side, in ascending order.
template <class F>
void forEachPooledBucket(const std::vector<BucketCount>& a, const std::vector<BucketCount>& b,
                         F f) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].bucket < b[j].bucket)) {
      f(a[i].bucket, a[i].count, std::uint64_t{0});
      ++i;
    } else if (i == a.size() || b[j].bucket < a[i].bucket) {
      f(b[j].bucket, std::uint64_t{0}, b[j].count);
      ++j;
    } else {
      f(a[i].bucket, a[i].count, b[j].count);
      ++i;
      ++j;
    }
  }
}

// floor and ceil of total * p, for any total below 2^65, without overflow.
UInt128 floorShare(UInt128 total, Proportion p) {
  return total / p.denominator * p.numerator + total % p.denominator * p.numerator / p.denominator;
}

UInt128 ceilingShare(UInt128 total, Proportion p) {
  const UInt128 part = total % p.denominator * p.numerator;
  return total / p.denominator * p.numerator + (part + p.denominator - 1) / p.denominator;
}

// The pooled-percentile test: the events of both sides are split at an
// end of the bucket that holds the pooled sample's nearest rank ceil(p N);
// under one distribution the number of after's events among the K above
// the split is hypergeometric. The split is taken at the end that leaves a
// share above nearest to 1 - p, but never with nothing above: when that
// bucket is the last, its lower end. Both choices depend on the pooled
// counts alone, so the test stays exact; the second keeps a change between
// two single values from going unseen.
double pooledPercentilePValue(const std::vector<BucketCount>& after,
                              const std::vector<BucketCount>& before, std::uint64_t afterCount,
                              std::uint64_t beforeCount, Proportion p) {
  const UInt128 total = UInt128{afterCount} + beforeCount;
  const UInt128 rank = std::max<UInt128>(1, ceilingShare(total, p));
  UInt128 seen = 0;
  std::uint64_t afterBelow = 0;  // below the bucket of the rank
  std::uint64_t beforeBelow = 0;
  std::uint64_t afterIn = 0;  // in it
  std::uint64_t beforeIn = 0;
  bool found = false;
  forEachPooledBucket(after, before, [&](std::uint32_t, std::uint64_t a, std::uint64_t b) {
    if (found) return;
    seen += UInt128{a} + b;
    found = seen >= rank;
    if (found) {
      afterIn = a;
      beforeIn = b;
    } else {
      afterBelow += a;
      beforeBelow += b;
    }
  });
  const std::uint64_t afterAbove = afterCount - afterBelow - afterIn;
  const std::uint64_t beforeAbove = beforeCount - beforeBelow - beforeIn;
  const UInt128 above = UInt128{afterAbove} + beforeAbove;
  const UInt128 atOrAbove = above + afterIn + beforeIn;
  const UInt128 target = total - floorShare(total, p);  // N (1 - p), rounded up
  const auto distance = [&](UInt128 k) { return k > target ? k - target : target - k; };
  const bool lowerEnd = above == 0 || distance(atOrAbove) < distance(above);
  const std::uint64_t a = lowerEnd ? afterAbove + afterIn : afterAbove;
  const UInt128 k = lowerEnd ? atOrAbove : above;
  return hypergeometricPValue(total, k, afterCount, a);
}

double logTime(double x) { return std::log(std::max(x, kSmallestTime)); }

// An estimate with the standard errors of its interval's two halves, as if
// each were half of a normal interval of the interval's coverage. Halves
// kept apart follow a skewed sampling distribution: where the percentile
// sits in a gap (a body and far outliers) the estimate lies near one end
// and a symmetric error would miss the other.
struct Spread {
  double centre;
  double below;
  double above;
};

template <class Scale>
Spread spreadOf(const PercentileInterval& interval, Scale scale) {
  // Coverage near 1 would make z, and so the interval, meaningless; a few
  // ranks from the ends never get that close.
  const double z = normalQuantile((1 + std::min(interval.coverage, 1 - 1e-12)) / 2);
  const double centre = scale(static_cast<double>(interval.estimate));
  const double low = scale(static_cast<double>(interval.low));
  const double high = scale(static_cast<double>(interval.high));
  if (!(z > 0)) return {centre, kInfinity, kInfinity};
  return {centre, (centre - low) / z, (high - centre) / z};
}

struct SampleMoments {
  double mean = 0;
  double variance = 0;  // with n - 1
};

template <class Transform>
SampleMoments momentsOf(const std::vector<std::uint32_t>& values, Transform transform) {
  SampleMoments m;
  for (const std::uint32_t v : values) m.mean += transform(v);
  m.mean /= static_cast<double>(values.size());
  for (const std::uint32_t v : values) {
    const double d = transform(v) - m.mean;
    m.variance += d * d;
  }
  m.variance /= static_cast<double>(values.size() - 1);
  return m;
}

// 2 / C(na + nb, na): the chance that, of na + nb values in random order,
// the first na are all above the rest or all below.
double apartPValue(std::size_t na, std::size_t nb) {
  double arrangements = 1;  // C(larger + i, i) after step i
  for (std::size_t i = 1; i <= std::min(na, nb); ++i) {
    arrangements =
        arrangements * static_cast<double>(std::max(na, nb) + i) / static_cast<double>(i);
  }
  return std::min(1.0, 2 / arrangements);
}

// Welch's interval for the difference of two means: its half width, and
// the two-sided p-value of no difference. Both variances 0: a point,
// p = 1 if the means agree, else that of the exact rank-sum test of two
// samples wholly apart, 2 / C(na + nb, na). Runs read as whole numbers
// often agree exactly (a median on the edge of two values), so runs alike
// on each side are no proof on their own: 2 and 2 runs give 1/3, 5 and 5
// give 2/252.
struct WelchResult {
  double difference;
  double halfWidth;
  double pValue;
};

WelchResult welch(const SampleMoments& a, std::size_t na, const SampleMoments& b, std::size_t nb,
                  double level) {
  const double va = a.variance / static_cast<double>(na);
  const double vb = b.variance / static_cast<double>(nb);
  const double difference = a.mean - b.mean;
  const double se2 = va + vb;
  if (!(se2 > 0)) return {difference, 0, difference == 0 ? 1.0 : apartPValue(na, nb)};
  const double degrees =
      se2 * se2 / (va * va / static_cast<double>(na - 1) + vb * vb / static_cast<double>(nb - 1));
  const double se = std::sqrt(se2);
  const double t = studentTQuantile((1 + level) / 2, degrees);
  const double p = 2 * studentTUpperTail(std::fabs(difference) / se, degrees);
  return {difference, t * se, std::min(1.0, p)};
}

// A level outside (0, 1) leaves an interval nothing to say: it stays open.
bool usableLevel(double level) { return level > 0 && level < 1; }

// percentileInterval of a non-empty summary, `rank` its nearest rank of the
// percentile.
PercentileInterval intervalOf(const Counted& values, std::uint64_t rank,
                              std::string_view percentile, double level) {
  PercentileInterval interval;
  interval.high = kOpenHigh;
  const std::uint64_t n = values.count;
  // The estimate as valueAtRank reads it, in the same walk as the ranks.
  interval.estimate = rank <= 1 ? values.min : values.max;
  BinomialRanks ranks;
  if (level < 1) {
    const double tail = level > 0 ? (1 - level) / 2 : 0.5;
    ranks = binomialRanks(n, proportionOf(percentile), tail);
    interval.coverage = ranks.coverage;
    interval.lowBounded = ranks.lower >= 1;
    interval.highBounded = !ranks.upperBeyond;
  }
  // The values at the two ranks, from their buckets' outer bounds.
  std::uint64_t seen = 0;
  for (const auto& [bucket, count] : values.buckets) {
    const std::uint64_t before = seen;
    seen += count;
    const auto holds = [&](std::uint64_t r) { return before < r && r <= seen; };
    if (interval.lowBounded && holds(ranks.lower)) interval.low = ValueSummary::bucketLow(bucket);
    if (interval.highBounded && holds(ranks.upper)) {
      interval.high = ValueSummary::bucketHigh(bucket);
    }
    if (rank > 1 && rank < n && holds(rank)) {
      const std::uint32_t middle =
          ValueSummary::bucketLow(bucket) + ValueSummary::bucketWidth(bucket) / 2;
      interval.estimate = std::clamp(middle, values.min, values.max);
    }
    if (seen >= ranks.upper && seen >= rank && (seen >= ranks.lower)) break;
  }
  if (interval.lowBounded) interval.low = std::max(interval.low, values.min);
  if (interval.highBounded) interval.high = std::min(interval.high, values.max);
  return interval;
}

// comparePercentile of two non-empty summaries, given their counts.
PercentileChange compareCounted(const ValueSummary& after, const Counted& afterCounted,
                                const ValueSummary& before, const Counted& beforeCounted,
                                std::string_view percentile, double level) {
  if (!ValueSummary::isPercentile(percentile)) return openChange(1);
  const double pValue =
      pooledPercentilePValue(afterCounted.buckets, beforeCounted.buckets, afterCounted.count,
                             beforeCounted.count, proportionOf(percentile));
  if (!usableLevel(level)) return openChange(pValue);
  const PercentileInterval a =
      intervalOf(afterCounted, after.rankOf(percentile), percentile, level);
  const PercentileInterval b =
      intervalOf(beforeCounted, before.rankOf(percentile), percentile, level);
  if (!a.lowBounded || !a.highBounded || !b.lowBounded || !b.highBounded) return openChange(pValue);
  // Each side's spread from its own interval: the log scale for the ratio,
  // the plain one for the difference.
  const double z = normalQuantile((1 + level) / 2);
  const Spread logA = spreadOf(a, logTime);
  const Spread logB = spreadOf(b, logTime);
  const Spread plainA = spreadOf(a, [](double x) { return x; });
  const Spread plainB = spreadOf(b, [](double x) { return x; });
  const double logChange = logA.centre - logB.centre;
  const double difference = plainA.centre - plainB.centre;
  PercentileChange change;
  change.low = difference - z * std::hypot(plainA.below, plainB.above);
  change.high = difference + z * std::hypot(plainA.above, plainB.below);
  change.lowPercent = std::expm1(logChange - z * std::hypot(logA.below, logB.above)) * 100;
  change.highPercent = std::expm1(logChange + z * std::hypot(logA.above, logB.below)) * 100;
  change.bounded = std::isfinite(change.low) && std::isfinite(change.high) &&
                   std::isfinite(change.lowPercent) && std::isfinite(change.highPercent);
  change.pValue = pValue;
  return change;
}

}  // namespace

PercentileInterval percentileInterval(const ValueSummary& values, std::string_view percentile,
                                      double level) {
  if (values.empty() || !ValueSummary::isPercentile(percentile)) {
    PercentileInterval open;
    open.estimate = values.valueAtPercentile(percentile);
    open.high = kOpenHigh;
    return open;
  }
  return intervalOf(countedOf(values), values.rankOf(percentile), percentile, level);
}

PercentileChange comparePercentile(const ValueSummary& after, const ValueSummary& before,
                                   std::string_view percentile, double level) {
  if (after.empty() || before.empty()) return openChange(1);
  return compareCounted(after, countedOf(after), before, countedOf(before), percentile, level);
}

std::vector<PercentileChange> comparePercentiles(const ValueSummary& after,
                                                 const ValueSummary& before,
                                                 const std::vector<std::string>& percentiles,
                                                 double level) {
  std::vector<PercentileChange> changes;
  changes.reserve(percentiles.size());
  if (after.empty() || before.empty()) {
    changes.assign(percentiles.size(), openChange(1));
    return changes;
  }
  const Counted afterCounted = countedOf(after);
  const Counted beforeCounted = countedOf(before);
  for (const std::string& percentile : percentiles) {
    changes.push_back(
        compareCounted(after, afterCounted, before, beforeCounted, percentile, level));
  }
  return changes;
}

PercentileChange compareRunPercentiles(const std::vector<std::uint32_t>& after,
                                       const std::vector<std::uint32_t>& before, double level) {
  if (after.size() < 2 || before.size() < 2) return openChange(1);
  const auto plain = [](std::uint32_t v) { return static_cast<double>(v); };
  const auto logarithm = [](std::uint32_t v) { return logTime(v); };
  const WelchResult ratio = welch(momentsOf(after, logarithm), after.size(),
                                  momentsOf(before, logarithm), before.size(), level);
  const WelchResult difference =
      welch(momentsOf(after, plain), after.size(), momentsOf(before, plain), before.size(), level);
  PercentileChange change;
  change.low = difference.difference - difference.halfWidth;
  change.high = difference.difference + difference.halfWidth;
  change.lowPercent = std::expm1(ratio.difference - ratio.halfWidth) * 100;
  change.highPercent = std::expm1(ratio.difference + ratio.halfWidth) * 100;
  change.bounded = std::isfinite(change.low) && std::isfinite(change.high) &&
                   std::isfinite(change.lowPercent) && std::isfinite(change.highPercent);
  if (!change.bounded || !usableLevel(level)) return openChange(ratio.pValue);
  change.pValue = ratio.pValue;
  return change;
}

RankSum rankSumTest(const ValueSummary& after, const ValueSummary& before) {
  RankSum result;
  if (after.empty() || before.empty()) return result;
  const std::uint64_t na = after.count();
  const std::uint64_t nb = before.count();
  const UInt128 pairs = UInt128{na} * nb;
  // Pairs by bucket: after's events against before's in lower buckets are
  // slower, in higher ones faster, in the same one tied. Sides whose exact
  // ranges do not overlap are ordered pair by pair, even within a bucket.
  const bool afterAbove = after.min() > before.max();
  const bool afterBelow = after.max() < before.min();
  UInt128 slower = 0;
  UInt128 faster = 0;
  UInt128 tied = 0;
  // Sum over groups of tied values of t^3 - t, for the variance.
  double tieTerm = 0;
  const auto ties = [&tieTerm](std::uint64_t t) {
    const double x = static_cast<double>(t);
    tieTerm += (x - 1) * x * (x + 1);
  };
  const std::vector<BucketCount> afterBuckets = countedOf(after).buckets;
  const std::vector<BucketCount> beforeBuckets = countedOf(before).buckets;
  if (afterAbove || afterBelow) {
    (afterAbove ? slower : faster) = pairs;
    for (const BucketCount& c : afterBuckets) ties(c.count);
    for (const BucketCount& c : beforeBuckets) ties(c.count);
  } else {
    UInt128 afterBelowSoFar = 0;
    UInt128 beforeBelowSoFar = 0;
    forEachPooledBucket(afterBuckets, beforeBuckets,
                        [&](std::uint32_t, std::uint64_t a, std::uint64_t b) {
                          slower += UInt128{a} * beforeBelowSoFar;
                          faster += UInt128{b} * afterBelowSoFar;
                          tied += UInt128{a} * b;
                          afterBelowSoFar += a;
                          beforeBelowSoFar += b;
                          ties(a + b);
                        });
  }
  const double all = static_cast<double>(pairs);
  result.slower = static_cast<double>(slower) / all;
  result.faster = static_cast<double>(faster) / all;
  result.tied = static_cast<double>(tied) / all;
  // U - E[U] = (slower - faster) / 2; its variance with the tie correction
  // n_a n_b / 12 ((N + 1) - sum(t^3 - t) / (N (N - 1))).
  const double excess = (slower >= faster ? static_cast<double>(slower - faster)
                                          : -static_cast<double>(faster - slower)) /
                        2;
  const double total = static_cast<double>(na) + static_cast<double>(nb);
  const double variance = static_cast<double>(na) * static_cast<double>(nb) / 12 *
                          ((total + 1) - (total > 1 ? tieTerm / (total * (total - 1)) : 0));
  if (!(variance > 0)) return result;
  const double z = std::max(0.0, std::fabs(excess) - 0.5) / std::sqrt(variance);
  result.pValue = std::min(1.0, 2 * normalUpperTail(z));
  return result;
}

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
