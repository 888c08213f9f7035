/*
 * Checks ValueSummary against a brute-force Reference that keeps every value sorted and sums them
 * exactly in 128 bits. Each generated distribution goes through summaryOf and is compared on
 * count, extremes, mean and its text, standard deviation, percentiles (exact below 2048, within
 * 0.1 % above), bucket counts, merges of its slices and state round trips. Huge counts are built
 * as states through scaledState and loaded with fromState, since adding that many values is too
 * slow. The file also covers bucket arithmetic, percentile parsing, ValueTally, rejected states,
 * memory, moves, the Kolmogorov-Smirnov comparison and the wide-integer helpers.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "analysis/distribution_difference.h"
#include "analysis/value_summary.h"
#include "analysis/value_tally.h"
#include "analysis/wide_unsigned.h"
#include "test_names.h"

namespace kumv {
namespace {

using Values = std::vector<std::uint32_t>;
using BucketCounts = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
using State = ValueSummary::State;
// The top of the 32-bit value range, which the last bucket must end on.
constexpr std::uint32_t kLargest = std::numeric_limits<std::uint32_t>::max();
// The largest count a summary can hold; merges that would pass it must fail.
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// Adds the values one at a time, in order. Its state is the yardstick for every other way of
// building a summary: merges, the tally, addRepeated and loaded states.
ValueSummary summaryOf(const Values& values) {
  ValueSummary summary;
  for (std::uint32_t v : values) summary.add(v);
  return summary;
}

// Collects (bucket, count) pairs in the order forEachBucket reports them. BucketCountsExact
// compares this list with a std::map, so the summary must report exactly the non-empty buckets, in
// ascending order.
BucketCounts bucketsOf(const ValueSummary& summary) {
  BucketCounts buckets;
  summary.forEachBucket(
      [&buckets](std::uint32_t bucket, std::uint64_t n) { buckets.emplace_back(bucket, n); });
  return buckets;
}

// ---------------------------------------------------------------------------
// Generated distributions

Values repeat(std::uint32_t value, std::size_t times) { return Values(times, value); }

// The seed fixes the sequence, so each case sees the same values on every run. Draws are clamped
// at 4e9 before the cast, which keeps them below 2^32; fractions are truncated.
Values lognormal(std::size_t count, double median, double sigma, unsigned seed) {
  std::mt19937_64 random(seed);
  std::lognormal_distribution<double> shape(std::log(median), sigma);
  Values values(count);
  for (auto& v : values) v = static_cast<std::uint32_t>(std::min(shape(random), 4e9));
  return values;
}

// Raw mt19937 outputs cover the whole 32-bit range. Positions count / 3 and count / 2 are then
// forced to 0 and kLargest, so both extremes are present. For count 20000 these are positions 6666
// and 10000.
Values uniform(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  Values values(count);
  for (auto& v : values) v = static_cast<std::uint32_t>(random());
  values[count / 3] = 0;
  values[count / 2] = kLargest;
  return values;
}

// 1001 values in which i = 0, 3, 6, ... give 4e9, so there are 334 of 4e9 and 667 of 5.
Values twoValues() {
  Values values;
  for (int i = 0; i < 1001; ++i) values.push_back(i % 3 == 0 ? 4000000000u : 5u);
  return values;
}

// 500 zeros and 500 of kLargest, alternating, so the mean is 2147483647.5.
Values twoExtremes() {
  Values values;
  for (int i = 0; i < 1000; ++i) values.push_back(i % 2 == 0 ? 0u : kLargest);
  return values;
}

// 20000 draws near 800, then 25 values from 3900000000 up to 3900296280 inserted every 797 places,
// then a trailing 1 that becomes the minimum. That makes 20026 values. Every insert position, up
// to 24 * 797 = 19128, lies inside the vector.
Values farOutliers() {
  Values values = lognormal(20000, 800, 0.6, 7);
  for (int i = 0; i < 25; ++i) values.insert(values.begin() + i * 797, 3900000000u + 12345u * i);
  values.push_back(1);
  return values;
}

// 1990 to 2109 three times over, 360 values in all, straddling 2048. There the buckets stop
// holding one value each (see the BucketOf examples).
Values aroundExactLimit() {
  Values values;
  for (int round = 0; round < 3; ++round) {
    for (std::uint32_t v = 1990; v < 2110; ++v) values.push_back(v);
  }
  return values;
}

// Each power of two from 2^0 to 2^31 with its neighbours on either side, plus kLargest: 97 values.
// For e = 0 these are 0, 1 and 2, and 2^31 + 1 still fits in 32 bits.
Values powersOfTwo() {
  Values values;
  for (int e = 0; e < 32; ++e) {
    const std::uint32_t power = std::uint32_t{1} << e;
    values.push_back(power - 1);
    values.push_back(power);
    values.push_back(power + 1);
  }
  values.push_back(kLargest);
  return values;
}

// The top and bottom value of every 37th bucket, so both edges of exact and wide buckets are seen.
Values bucketEdges() {
  Values values;
  for (std::uint32_t b = 0; b < ValueSummary::kBucketCount; b += 37) {
    values.push_back(ValueSummary::bucketHigh(b));
    values.push_back(ValueSummary::bucketLow(b));
  }
  return values;
}

// Every value below 2048, each repeated v % 3 + 1 times, so all the one-value buckets are filled
// with differing counts.
Values everySmallValue() {
  Values values;
  for (std::uint32_t v = 0; v < 2048; ++v) {
    for (std::uint32_t k = 0; k <= v % 3; ++k) values.push_back(v);
  }
  return values;
}

// Enough of two values that their 16-bit counters wrap, twice for one.
Values wrappingCounters() {
  Values values;
  for (int i = 0; i < 70000; ++i) values.insert(values.end(), {5, 3000, 3000});
  return values;
}

// Counters that wrap to exactly 0: at the minimum, at the maximum below
// 2048 and in a wide bucket.
Values countersWrappedToZero(std::uint32_t wide) {
  // Four copies per round for 65536 rounds gives 65536 each of 2000 and 3 and 131072 of `wide`.
  // Both counts are multiples of 65536, so a 16-bit counter for each reads 0 although values are
  // present. The five 100s are the only value whose count is not such a multiple.
  Values values;
  for (int i = 0; i < 65536; ++i) values.insert(values.end(), {2000, 3, wide, wide});
  for (int i = 0; i < 5; ++i) values.push_back(100);
  return values;
}

// Steps down by 400000 from kLargest. The last of the 10000 values is 4294967295 - 9999 * 400000 =
// 295367295, so the loop never wraps below 0.
Values descending() {
  Values values;
  for (std::uint32_t i = 0; i < 10000; ++i) values.push_back(kLargest - i * 400000u);
  return values;
}

// One low value far below a tight high cluster: the variance is tiny next
// to the squares of the values.
Values lowOutlierTightCluster() {
  // A single 0 below 5000 values from 4000000000 to 4000000006.
  Values values = {0};
  for (std::uint32_t i = 0; i < 5000; ++i) values.push_back(4000000000u + i % 7);
  return values;
}

// The generator is called afresh by each test, so tests share no values.
struct DistributionCase {
  const char* name;
  std::function<Values()> make;
};

// Prints only the name, so gtest failure messages show the case and not the bytes of the
// std::function.
void PrintTo(const DistributionCase& c, std::ostream* out) { *out << c.name; }

// Each entry runs through every Distributions test below, named through caseName.
const DistributionCase kDistributions[] = {
    {"None", [] { return Values{}; }},
    {"OneZero", [] { return Values{0}; }},
    {"OneLargest", [] { return Values{kLargest}; }},
    {"ConstantSmall", [] { return repeat(7, 1000); }},
    {"ConstantLarge", [] { return repeat(1234567891, 1000); }},
    {"TwoValues", twoValues},
    {"TwoExtremes", twoExtremes},
    {"WholeRange", [] { return uniform(20000, 3); }},
    {"LatencyLike", [] { return lognormal(50000, 1000, 0.5, 1); }},
    {"LatencyLikeWide", [] { return lognormal(30000, 20000, 1.5, 2); }},
    {"FarOutliers", farOutliers},
    {"AroundExactLimit", aroundExactLimit},
    {"PowersOfTwo", powersOfTwo},
    {"BucketEdges", bucketEdges},
    {"EverySmallValue", everySmallValue},
    {"WrappingCounters", wrappingCounters},
    {"CountersWrappedToZero", [] { return countersWrappedToZero(1000); }},
    {"CountersWrappedToZeroWide", [] { return countersWrappedToZero(5000); }},
    {"Descending", descending},
    {"LowOutlierTightCluster", lowOutlierTightCluster},
    // Up to kFewValues values are kept one by one, the next spills them
    // into counters; parts of these merge in both forms.
    {"FewMixed", [] { return Values{5, 70000, 5, 2047, 2048, kLargest, 0, 1234567}; }},
    {"FewWideInOneBucket",
     [] {
       // Two of the three values are equal, and all three lie far above 2048.
       return Values{4000000000, 4000000001, 4000000000};
     }},
    {"OneMoreThanFew", [] { return Values{9, 3000, 1, 3000, 2, 9, 100000, 7, 2049}; }},
    {"TwentyMixed", [] { return lognormal(20, 2000, 1.5, 4); }},
};

// ---------------------------------------------------------------------------
// Brute-force reference: all values sorted, exact sums.

struct Reference {
  // Ascending copy of the input; atRank indexes it.
  Values sorted;
  // Exact total: even 2^32 times a 64-bit count fits in 128 bits.
  UInt128 total = 0;

  // Takes the values by copy and sorts that copy, so the caller's order is untouched.
  explicit Reference(Values values) : sorted(std::move(values)) {
    std::sort(sorted.begin(), sorted.end());
    for (std::uint32_t v : sorted) total += v;
  }
  std::uint64_t count() const { return sorted.size(); }

  // floor(mean * 10^decimals + 1/2), formatted.
  std::string meanText(int decimals) const {
    // Rounds half up in integers. For {0, 0, 1} with 4 decimals: scale 10000, (2 * 1 * 10000 + 3)
    // / 6 = 3333, giving "0" + "." + "3333". A fraction shorter than `decimals` is padded with
    // leading zeros: 5 at 3 decimals becomes "005". Zero or negative decimals give the integer
    // part alone. An empty reference would divide by zero, so only non-empty inputs call it.
    UInt128 scale = 1;
    for (int i = 0; i < decimals; ++i) scale *= 10;
    const UInt128 rounded = (2 * total * scale + count()) / (2 * UInt128{count()});
    std::string text = std::to_string(static_cast<std::uint64_t>(rounded / scale));
    if (decimals > 0) {
      std::string fraction = std::to_string(static_cast<std::uint64_t>(rounded % scale));
      text +=
          "." + std::string(static_cast<std::size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return text;
  }

  // Two passes in long double, the squares summed with compensation.
  long double standardDeviation() const {
    // Population deviation, divided by count and not count - 1. The mean comes first; the squared
    // deviations are then summed while the low bits each addition drops build up in
    // `compensation`. The branch picks the order that recovers those bits, depending on which of
    // `sum` and `term` is larger.
    const long double mean = static_cast<long double>(total) / static_cast<long double>(count());
    long double sum = 0;
    long double compensation = 0;
    for (std::uint32_t v : sorted) {
      const long double d = static_cast<long double>(v) - mean;
      const long double term = d * d;
      const long double next = sum + term;
      compensation += std::fabs(sum) >= term ? (sum - next) + term : (term - next) + sum;
      sum = next;
    }
    return std::sqrt((sum + compensation) / static_cast<long double>(count()));
  }

  // Ranks count from 1: rank 1 is the smallest value and rank count() the largest. Callers keep
  // the rank within 1..count.
  std::uint32_t atRank(std::uint64_t rank) const { return sorted[rank - 1]; }
};

// Whether m is a double nearest to total / count: |m * count - total| <= count / 2.
bool isNearestDouble(double m, UInt128 total, std::uint64_t count) {
  if (m == 0.0) return total == 0;
  int exponent = 0;
  const double fraction = std::frexp(m, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int down = 53 - exponent;  // m = mantissa * 2^-down, down > 0 here
  const UInt128 scaledProduct = UInt128{mantissa} * count;
  const UInt128 scaledTotal = total << down;
  const UInt128 gap =
      scaledProduct > scaledTotal ? scaledProduct - scaledTotal : scaledTotal - scaledProduct;
  return 2 * gap <= (UInt128{count} << down);
}

// Values below 2048 must be exact. Above that a gap of up to a thousandth of the exact value
// passes: for an exact value of 1000000, up to 1000 either side.
bool withinBound(std::uint32_t value, std::uint32_t exact) {
  if (exact < 2048) return value == exact;
  const std::uint64_t gap = value > exact ? value - exact : exact - value;
  return 1000 * gap <= exact;  // within 0.1 %
}

// Kept as text, since rankOf and valueAtPercentile parse strings.
const char* const kPercentiles[] = {"0.001", "1",  "10",   "25",    "50",     "75",
                                    "90",    "99", "99.9", "99.99", "99.999", "100"};

// ceil(p / 100 * count) for a percentile of up to 3 decimals, at least 1.
std::uint64_t referenceRank(const char* percentile, std::uint64_t count) {
  const double p = std::stod(percentile);
  const auto thousandths = static_cast<UInt128>(std::llround(p * 1000));
  const UInt128 rank = (thousandths * count + 100000 - 1) / 100000;
  return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rank));
}

// Ranks to check: all of them for short inputs, a spread of them otherwise.
std::vector<std::uint64_t> ranksToCheck(std::uint64_t count) {
  std::vector<std::uint64_t> ranks;
  if (count <= 2500) {
    for (std::uint64_t r = 1; r <= count; ++r) ranks.push_back(r);
  } else {
    for (std::uint64_t k = 0; k <= 400; ++k)
      ranks.push_back(std::max<std::uint64_t>(1, k * count / 400));
  }
  return ranks;
}

// Parameterised over kDistributions.
class Distributions : public ::testing::TestWithParam<DistributionCase> {};

// The mean must be a double nearest the exact mean, and its text must match the integer rounding
// of Reference at every precision tried. An empty summary reports 0 and "0.00".
TEST_P(Distributions, CountMinMaxMeanExact) {
  const Values values = GetParam().make();
  const ValueSummary summary = summaryOf(values);
  const Reference reference(values);
  ASSERT_EQ(summary.count(), reference.count());
  if (values.empty()) {
    EXPECT_EQ(summary.mean(), 0.0);
    EXPECT_EQ(summary.meanText(2), "0.00");
    return;
  }
  EXPECT_EQ(summary.min(), reference.sorted.front());
  EXPECT_EQ(summary.max(), reference.sorted.back());
  EXPECT_TRUE(isNearestDouble(summary.mean(), reference.total, reference.count()))
      << summary.mean();
  for (int decimals : {0, 1, 3, 6}) {
    EXPECT_EQ(summary.meanText(decimals), reference.meanText(decimals)) << decimals;
  }
}

// The double deviation must be within a relative 1e-15 of the long-double reference. For constant
// inputs that bound is 0, so the result must be exactly 0. The text is compared through
// fixedPointText of the reference rounded half up, but it is skipped when the scaled reference
// lies within 1e-6 of a half, where the reference itself could round either way.
TEST_P(Distributions, StandardDeviationExact) {
  const Values values = GetParam().make();
  const ValueSummary summary = summaryOf(values);
  if (values.empty()) {
    EXPECT_EQ(summary.standardDeviation(), 0.0);
    EXPECT_EQ(summary.standardDeviationText(1), "0.0");
    return;
  }
  const long double exact = Reference(values).standardDeviation();
  const long double got = summary.standardDeviation();
  EXPECT_LE(std::fabs(got - exact), 1e-15L * exact) << got << " against " << exact;
  // The text, wherever the reference is not too close to a tie to tell.
  for (int decimals : {0, 2, 4}) {
    const long double scaled = exact * std::pow(10.0L, decimals);
    const long double fraction = scaled - std::floor(scaled);
    if (std::fabs(fraction - 0.5L) < 1e-6L) continue;
    const auto rounded = static_cast<std::uint64_t>(std::floor(scaled + 0.5L));
    EXPECT_EQ(summary.standardDeviationText(decimals), fixedPointText(rounded, decimals));
  }
}

// rankOf must match the ceiling rank exactly, and the value there must lie within bound of the
// true value at that rank. Ranks 1 and count must give the exact minimum and maximum even inside a
// wide bucket. An empty summary gives rank 0 and value 0.
TEST_P(Distributions, PercentilesWithinBound) {
  const Values values = GetParam().make();
  const ValueSummary summary = summaryOf(values);
  const Reference reference(values);
  if (values.empty()) {
    EXPECT_EQ(summary.rankOf("50"), 0u);
    EXPECT_EQ(summary.valueAtRank(1), 0u);
    return;
  }
  for (const char* percentile : kPercentiles) {
    const std::uint64_t rank = summary.rankOf(percentile);
    EXPECT_EQ(rank, referenceRank(percentile, reference.count())) << percentile;
    const std::uint32_t exact = reference.atRank(rank);
    EXPECT_TRUE(withinBound(summary.valueAtPercentile(percentile), exact))
        << percentile << ": " << summary.valueAtPercentile(percentile) << " against " << exact;
  }
  for (std::uint64_t rank : ranksToCheck(reference.count())) {
    const std::uint32_t exact = reference.atRank(rank);
    EXPECT_TRUE(withinBound(summary.valueAtRank(rank), exact))
        << "rank " << rank << ": " << summary.valueAtRank(rank) << " against " << exact;
  }
  EXPECT_EQ(summary.valueAtRank(1), reference.sorted.front());
  EXPECT_EQ(summary.valueAtRank(reference.count()), reference.sorted.back());
  // All at once, out of order, as one by one.
  std::vector<std::string> several(std::rbegin(kPercentiles), std::rend(kPercentiles));
  several.insert(several.begin() + 3, "50");
  std::vector<std::uint32_t> got(several.size());
  // The batch call must agree with the one-by-one call for every entry, duplicate included.
  summary.valuesAtPercentiles(several.data(), several.size(), got.data());
  for (std::size_t i = 0; i < several.size(); ++i) {
    EXPECT_EQ(got[i], summary.valueAtPercentile(several[i])) << several[i];
  }
}

// Counts above 65535, as in the wrapping cases, must come back whole and not reduced modulo 2^16.
TEST_P(Distributions, BucketCountsExact) {
  const Values values = GetParam().make();
  const ValueSummary summary = summaryOf(values);
  std::map<std::uint32_t, std::uint64_t> expected;
  for (std::uint32_t v : values) ++expected[ValueSummary::bucketOf(v)];
  EXPECT_EQ(bucketsOf(summary), BucketCounts(expected.begin(), expected.end()));
  for (const auto& [bucket, n] : expected) EXPECT_EQ(summary.bucketCount(bucket), n);
}

// Slices run from i * size / parts to (i + 1) * size / parts. For 9 values in 7 parts the cuts
// fall at 0, 1, 2, 3, 5, 6, 7 and 9. Short inputs give empty slices: one value in 7 parts leaves
// six of them empty. Merging in either order must give the whole's state and bit-identical
// statistics, since the doubles are compared with EXPECT_EQ.
TEST_P(Distributions, MergedPartsEqualTheWhole) {
  const Values values = GetParam().make();
  const ValueSummary whole = summaryOf(values);
  for (std::size_t parts : {2, 3, 7}) {
    std::vector<ValueSummary> summaries;
    for (std::size_t i = 0; i < parts; ++i) {
      const auto first = values.begin() + static_cast<std::ptrdiff_t>(i * values.size() / parts);
      const auto last =
          values.begin() + static_cast<std::ptrdiff_t>((i + 1) * values.size() / parts);
      summaries.push_back(summaryOf(Values(first, last)));
    }
    ValueSummary inOrder;
    for (const ValueSummary& part : summaries) ASSERT_TRUE(inOrder.merge(part));
    ValueSummary reversed;
    for (auto part = summaries.rbegin(); part != summaries.rend(); ++part) {
      ASSERT_TRUE(reversed.merge(*part));
    }
    EXPECT_EQ(inOrder.state(), whole.state()) << parts << " parts";
    EXPECT_EQ(reversed.state(), whole.state()) << parts << " parts";
    for (const ValueSummary* merged : {&inOrder, &reversed}) {
      EXPECT_EQ(merged->count(), whole.count());
      EXPECT_EQ(merged->min(), whole.min());
      EXPECT_EQ(merged->max(), whole.max());
      EXPECT_EQ(merged->mean(), whole.mean());
      EXPECT_EQ(merged->meanText(6), whole.meanText(6));
      EXPECT_EQ(merged->standardDeviation(), whole.standardDeviation());
      EXPECT_EQ(merged->standardDeviationText(6), whole.standardDeviationText(6));
      EXPECT_EQ(bucketsOf(*merged), bucketsOf(whole));
      for (const char* percentile : kPercentiles) {
        EXPECT_EQ(merged->valueAtPercentile(percentile), whole.valueAtPercentile(percentile));
      }
    }
  }
}

// fromState of a saved state must load without error and save back the same state, with the same
// derived values.
TEST_P(Distributions, StateRoundTrips) {
  const ValueSummary summary = summaryOf(GetParam().make());
  ValueSummary loaded;
  std::string error;
  ASSERT_TRUE(ValueSummary::fromState(summary.state(), loaded, error)) << error;
  EXPECT_EQ(loaded.state(), summary.state());
  EXPECT_EQ(loaded.mean(), summary.mean());
  EXPECT_EQ(loaded.standardDeviation(), summary.standardDeviation());
  EXPECT_EQ(loaded.valueAtPercentile("99.9"), summary.valueAtPercentile("99.9"));
}

// Holds for the empty case too, where there is nothing to compare.
TEST_P(Distributions, CompareWithItselfIsNoDifference) {
  const ValueSummary summary = summaryOf(GetParam().make());
  const DistributionDifference difference = compareDistributions(summary, summary);
  EXPECT_EQ(difference.distance, 0.0);
  EXPECT_EQ(difference.pValue, 1.0);
}

// Each case is named after its `name` field through caseName.
INSTANTIATE_TEST_SUITE_P(Generated, Distributions, ::testing::ValuesIn(kDistributions),
                         testing::caseName);

// ---------------------------------------------------------------------------
// Bucket arithmetic

TEST(ValueSummaryBuckets, TileTheWholeRange) {
  // Together these checks make the buckets tile 0..kLargest with no gap or overlap. Bucket 0
  // starts at 0, the last bucket ends at kLargest, each bucket's ends map back to it, and each
  // bucket starts one above the previous bucket's top.
  EXPECT_EQ(ValueSummary::bucketLow(0), 0u);
  EXPECT_EQ(ValueSummary::bucketHigh(ValueSummary::kBucketCount - 1), kLargest);
  for (std::uint32_t b = 0; b < ValueSummary::kBucketCount; ++b) {
    const std::uint32_t low = ValueSummary::bucketLow(b);
    const std::uint32_t high = ValueSummary::bucketHigh(b);
    ASSERT_EQ(ValueSummary::bucketOf(low), b);
    ASSERT_EQ(ValueSummary::bucketOf(high), b);
    if (b + 1 < ValueSummary::kBucketCount) {
      ASSERT_EQ(ValueSummary::bucketLow(b + 1), high + 1);
    }
    // The midpoint stands for every value in the bucket within 1/1024.
    const std::uint32_t middle = low + ValueSummary::bucketWidth(b) / 2;
    if (b < 2048) {
      ASSERT_EQ(middle, low);
    } else {
      ASSERT_LE(std::uint64_t{middle - low} * 1024, low) << b;
    }
  }
}

// One value and the bucket index bucketOf must give it.
struct BucketCase {
  const char* name;
  std::uint32_t value;
  std::uint32_t bucket;
};

void PrintTo(const BucketCase& c, std::ostream* out) { *out << c.name; }

class BucketOf : public ::testing::TestWithParam<BucketCase> {};

TEST_P(BucketOf, IsTheIndex) {
  EXPECT_EQ(ValueSummary::bucketOf(GetParam().value), GetParam().bucket);
}

// From 2048 on, the examples put 512 buckets in each doubling: 2048 to 4095 are buckets 2048 to
// 2559, each 4 wide. For 1000000, which lies between 2^19 and 2^20, the base is 2048 + 8 * 512 =
// 6144 and the width is 2^19 / 512 = 1024. (1000000 - 524288) / 1024 = 464.6, so the bucket is
// 6608. Twenty-one doublings make 2048 + 21 * 512 = 12800 buckets, the last of which holds
// kLargest.
INSTANTIATE_TEST_SUITE_P(
    Examples, BucketOf,
    ::testing::Values(BucketCase{"Zero", 0, 0}, BucketCase{"LastExact", 2047, 2047},
                      BucketCase{"FirstWide", 2048, 2048}, BucketCase{"FirstWideTop", 2051, 2048},
                      BucketCase{"SecondWide", 2052, 2049},
                      BucketCase{"OctaveTwelveEnd", 4095, 2559},
                      BucketCase{"OctaveThirteenStart", 4096, 2560},
                      BucketCase{"Million", 1000000, 6608}, BucketCase{"Largest", kLargest, 12799}),
    testing::caseName);

// ---------------------------------------------------------------------------
// Percentile texts and ranks

// A summary of `count` copies of 7, made from a state so counts can be huge.
ValueSummary copiesOfSeven(std::uint64_t count) {
  // Every value equals the shift, so every offset is 0 and the sums can stay as State leaves them.
  // EXPECT_TRUE, not ASSERT_TRUE, because gtest's ASSERT needs a function that returns void.
  ValueSummary::State state;
  state.count = count;
  state.min = state.max = state.shift = 7;
  state.buckets = {{7, count}};
  ValueSummary summary;
  std::string error;
  EXPECT_TRUE(ValueSummary::fromState(state, summary, error)) << error;
  return summary;
}

// The count the rank is taken over, and the percentile text.
struct RankCase {
  const char* name;
  std::uint64_t count;
  const char* percentile;
  std::uint64_t rank;  // 0: not a percentile
};

void PrintTo(const RankCase& c, std::ostream* out) { *out << c.name; }

class RankOf : public ::testing::TestWithParam<RankCase> {};

// With identical values only the parsing and the rank arithmetic matter. A percentile rejected by
// isPercentile must also give rank 0.
TEST_P(RankOf, IsTheNearestRank) {
  const RankCase& c = GetParam();
  EXPECT_EQ(ValueSummary::isPercentile(c.percentile), c.rank != 0);
  EXPECT_EQ(copiesOfSeven(c.count).rankOf(c.percentile), c.rank);
}

// The ranks are ceilings of p / 100 * count taken exactly, not through a double. "55" of 10 is
// 5.5, so rank 6. The long strings just above 50 % and just above a third must round up, while
// 33.3333333333 % of 3 stays at 1. Half of 2^64 - 1 is 2^63 - 0.5, which rounds up to 2^63. Zero,
// anything above 100, signs, exponents, spaces and malformed points are all refused.
INSTANTIATE_TEST_SUITE_P(
    Examples, RankOf,
    ::testing::Values(
        RankCase{"TinyOfOne", 1, "0.001", 1}, RankCase{"HalfOfTen", 10, "50", 5},
        RankCase{"AboveHalfOfTen", 10, "55", 6}, RankCase{"Hundred", 10, "100", 10},
        RankCase{"HundredWithZeros", 10, "100.000", 10}, RankCase{"LeadingZeros", 10, "0050", 5},
        RankCase{"NoIntegerDigits", 1000, ".5", 5}, RankCase{"TrailingPoint", 10, "50.", 5},
        RankCase{"JustAboveHalf", 10, "50.0000000000000000000000000000000000000001", 6},
        RankCase{"FourNinesOfHundred", 100, "99.99", 100},
        RankCase{"FourNinesOfTenThousand", 10000, "99.99", 9999},
        RankCase{"ThirdBelow", 3, "33.3333333333", 1},
        RankCase{"ThirdAbove", 3, "33.33333333333333333333333333333333333333334", 2},
        RankCase{"HalfOfLargestCount", kMaxCount, "50", std::uint64_t{1} << 63},
        RankCase{"AllOfLargestCount", kMaxCount, "100", kMaxCount},
        RankCase{"NinesOfLargestCount", kMaxCount, "99.999999999999999", 18446744073709551431u},
        RankCase{"Zero", 10, "0", 0}, RankCase{"ZeroWithPoint", 10, "0.000", 0},
        RankCase{"AboveHundred", 10, "100.01", 0}, RankCase{"FarAboveHundred", 10, "10000", 0},
        RankCase{"Negative", 10, "-5", 0}, RankCase{"Plus", 10, "+5", 0},
        RankCase{"Exponent", 10, "1e2", 0}, RankCase{"Empty", 10, "", 0},
        RankCase{"PointAlone", 10, ".", 0}, RankCase{"TwoPoints", 10, "5.5.5", 0},
        RankCase{"Space", 10, " 5", 0}),
    testing::caseName);

// Rank 0 answers with the minimum and a rank past the count with the maximum, so neither indexes
// out of range.
TEST(ValueSummaryRanks, OutOfRangeRanksComeInside) {
  const ValueSummary summary = summaryOf({10, 20, 30});
  EXPECT_EQ(summary.valueAtRank(0), 10u);
  EXPECT_EQ(summary.valueAtRank(2), 20u);
  EXPECT_EQ(summary.valueAtRank(99), 30u);
}

// ---------------------------------------------------------------------------
// Huge counts through states

// The state of `values` with every count times `factor`.
ValueSummary::State scaledState(const Values& values, std::uint64_t factor) {
  ValueSummary::State state = summaryOf(values).state();
  Int128 sum1 = 0;
  UInt128 sum2 = 0;
  for (std::uint32_t v : values) {
    const std::int64_t d = std::int64_t{v} - state.shift;
    sum1 += d;
    sum2 += static_cast<UInt128>(Int128{d} * d);
  }
  sum1 *= static_cast<Int128>(factor);
  sum2 *= factor;
  state.count *= factor;
  state.sum1 = (sum1 < 0 ? "-" : "") +
               decimalText(sum1 < 0 ? 0 - static_cast<UInt128>(sum1) : static_cast<UInt128>(sum1));
  state.sum2 = decimalText(sum2);
  for (auto& bucket : state.buckets) bucket.second *= factor;
  return state;
}

// Scaling every count by the same factor keeps the proportions, so mean and deviation must come
// out as the same doubles and texts. 65536 scales every 16-bit counter to a multiple of 2^16.
TEST(ValueSummaryHugeCounts, ScaledCountsKeepEveryStatistic) {
  const Values values = farOutliers();
  const ValueSummary original = summaryOf(values);
  for (std::uint64_t factor :
       {std::uint64_t{65536}, std::uint64_t{1} << 40, std::uint64_t{800000000000001}}) {
    ValueSummary scaled;
    std::string error;
    const ValueSummary::State state = scaledState(values, factor);
    ASSERT_TRUE(ValueSummary::fromState(state, scaled, error)) << error;
    EXPECT_EQ(scaled.state(), state);
    EXPECT_EQ(scaled.count(), values.size() * factor);
    EXPECT_EQ(scaled.mean(), original.mean());
    EXPECT_EQ(scaled.meanText(9), original.meanText(9));
    EXPECT_EQ(scaled.standardDeviation(), original.standardDeviation());
    EXPECT_EQ(scaled.standardDeviationText(9), original.standardDeviationText(9));
    for (const char* percentile : kPercentiles) {
      // The same bucket; the last rank of the original may give its exact
      // maximum where the scaled one gives the midpoint.
      EXPECT_EQ(ValueSummary::bucketOf(scaled.valueAtPercentile(percentile)),
                ValueSummary::bucketOf(original.valueAtPercentile(percentile)))
          << percentile;
    }
  }
}

// n copies at once leave the state that n adds leave: every kind of bucket,
// counters that wrap, and chunk sums that pass 2^64.
TEST(ValueSummaryRepeated, EqualsTheValueAddedThatManyTimes) {
  const Values values = {0, 1, 2047, 2048, 5000, 123456789, kLargest};
  for (const std::uint64_t n :
       {std::uint64_t{1}, std::uint64_t{7}, std::uint64_t{8}, std::uint64_t{65535},
        std::uint64_t{65536}, std::uint64_t{200001}}) {
    ValueSummary repeated;
    ValueSummary added;
    for (const std::uint32_t v : values) {
      repeated.addRepeated(v, n);
      for (std::uint64_t i = 0; i < n; ++i) added.add(v);
    }
    EXPECT_EQ(repeated.state(), added.state()) << n;
  }
  for (const std::uint64_t factor : {std::uint64_t{1} << 40, std::uint64_t{800000000000001}}) {
    ValueSummary repeated;
    for (const std::uint32_t v : values) repeated.addRepeated(v, factor);
    EXPECT_EQ(repeated.state(), scaledState(values, factor)) << factor;
  }
}

// Through the tally the summary ends as it would by plain adds, whether the
// values went directly (no table left in the budget), through the table,
// past its limit, or wrapped a counter, and however they came in batches.
TEST(ValueTallyTest, LeavesTheSummaryOfPlainAdds) {
  std::mt19937_64 random(2026);
  const std::vector<Values> streams = {
      lognormal(1000, 200, 0.5, 3),
      lognormal(300000, 2000, 1.2, 4),  // past the table for some values
      Values(200000, 65535),            // wraps the last counter again and again
      Values(70000, 65536),             // the first value past the largest table
      farOutliers(),
  };
  struct Setting {
    std::uint32_t limit;
    std::size_t tables;
  };
  for (const Setting setting : {Setting{ValueTally::kLargestLimit, 1}, Setting{1001, 1},
                                Setting{ValueTally::kLargestLimit, 0}}) {
    for (std::size_t s = 0; s < streams.size(); ++s) {
      const Values& values = streams[s];
      ValueSummary tallied;
      ValueTally::Budget budget{setting.tables};
      ValueTally tally(setting.limit, budget);
      for (std::size_t at = 0; at < values.size();) {
        // Between 1 and 300 values, and never more than remain.
        const std::size_t n = std::min<std::size_t>(values.size() - at, 1 + random() % 300);
        if (n == 1) {
          tally.add(values[at], tallied);
        } else {
          tally.add(std::span<const std::uint32_t>(values).subspan(at, n), tallied);
        }
        at += n;
      }
      tally.flush(tallied);
      tally.flush(tallied);  // nothing left to hand over
      EXPECT_EQ(tallied.state(), summaryOf(values).state())
          << "stream " << s << ", limit " << setting.limit << ", tables " << setting.tables;
    }
  }
}

// 2^62 copies each of 0 and kLargest: 2^63 values. Two equal halves at the ends give a deviation
// of half the range, 2147483647.5. The 50th percentile is rank 2^62, the last zero. Just above it
// is rank 2^62 + 1, the first kLargest, which lies in a wide bucket and so only needs to be within
// bound.
TEST(ValueSummaryHugeCounts, ExtremesAtTheLargestCounts) {
  ValueSummary half;
  std::string error;
  ASSERT_TRUE(
      ValueSummary::fromState(scaledState({0, kLargest}, std::uint64_t{1} << 62), half, error))
      << error;
  EXPECT_EQ(half.mean(), 2147483647.5);
  EXPECT_EQ(half.meanText(0), "2147483648");
  EXPECT_EQ(half.meanText(2), "2147483647.50");
  EXPECT_EQ(half.standardDeviation(), 2147483647.5);
  EXPECT_EQ(half.standardDeviationText(1), "2147483647.5");
  EXPECT_EQ(half.valueAtPercentile("50"), 0u);
  EXPECT_TRUE(withinBound(half.valueAtPercentile("50.000000000000000001"), kLargest));
  EXPECT_EQ(half.valueAtPercentile("100"), kLargest);

  // 2^63 + 2^63 values are one too many.
  ValueSummary copy = half;
  EXPECT_FALSE(copy.merge(copy));
  EXPECT_FALSE(copy.merge(half));
  EXPECT_EQ(copy.state(), half.state());

  // kMaxCount copies of one value: full, so even one more value is refused, while an empty summary
  // still merges.
  ValueSummary top;
  ASSERT_TRUE(ValueSummary::fromState(scaledState({kLargest}, kMaxCount), top, error)) << error;
  EXPECT_EQ(top.mean(), 4294967295.0);
  EXPECT_EQ(top.meanText(3), "4294967295.000");
  EXPECT_EQ(top.standardDeviation(), 0.0);
  EXPECT_EQ(top.standardDeviationText(0), "0");
  EXPECT_FALSE(top.merge(summaryOf({1})));
  EXPECT_TRUE(top.merge(ValueSummary{}));
}

// A mean of .5 rounds up to "1", and 0.25 at one decimal gives 2.5, which rounds up to "0.3".
// Negative decimals act as 0, and 40 decimals give only the 18 shown.
TEST(ValueSummaryTexts, RoundHalfUp) {
  EXPECT_EQ(summaryOf({0, 1}).meanText(0), "1");
  EXPECT_EQ(summaryOf({0, 1}).meanText(1), "0.5");
  EXPECT_EQ(summaryOf({0, 1}).standardDeviationText(0), "1");
  EXPECT_EQ(summaryOf({0, 1}).standardDeviationText(2), "0.50");
  EXPECT_EQ(summaryOf({1, 2, 3, 4}).standardDeviationText(3), "1.118");  // sqrt(1.25)
  EXPECT_EQ(summaryOf({0, 0, 1}).meanText(4), "0.3333");
  EXPECT_EQ(summaryOf({0, 1, 1}).meanText(4), "0.6667");
  EXPECT_EQ(summaryOf({0, 0, 0, 1}).meanText(1), "0.3");  // 0.25
  EXPECT_EQ(summaryOf({7}).meanText(-3), "7");
  EXPECT_EQ(summaryOf({7}).meanText(40), "7.000000000000000000");
}

// Merging a summary into itself must read all of it before changing it: the result equals the
// values added twice.
TEST(ValueSummaryMerge, WithItselfDoubles) {
  const Values values = lognormal(3000, 5000, 1.0, 9);
  ValueSummary summary = summaryOf(values);
  ASSERT_TRUE(summary.merge(summary));
  Values twice = values;
  twice.insert(twice.end(), values.begin(), values.end());
  EXPECT_EQ(summary.state(), summaryOf(twice).state());
}

// Empty summaries on either side of a merge leave the state as plain adds leave it.
TEST(ValueSummaryMerge, EmptyPartsChangeNothing) {
  const Values values = {5, 3000000, 17};
  ValueSummary merged;
  ASSERT_TRUE(merged.merge(ValueSummary{}));
  ASSERT_TRUE(merged.merge(summaryOf(values)));
  ASSERT_TRUE(merged.merge(ValueSummary{}));
  EXPECT_EQ(merged.state(), summaryOf(values).state());
}

// Doubling 40 times takes the chunks' 64-bit offset sums and the 16-bit
// counters through many wraps; the result is the state of 2^40 copies.
TEST(ValueSummaryMerge, RepeatedDoublingStaysExact) {
  const Values values = {4294967295u, 4290000000u, 4280000000u, 3000000000u, 2047, 5};
  ValueSummary doubled = summaryOf(values);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(doubled.merge(doubled));
  ValueSummary expected;
  std::string error;
  ASSERT_TRUE(ValueSummary::fromState(scaledState(values, std::uint64_t{1} << 40), expected, error))
      << error;
  EXPECT_EQ(doubled.state(), expected.state());
  EXPECT_EQ(doubled.standardDeviation(), summaryOf(values).standardDeviation());
}

// Sums about any shift load to the same summary.
TEST(ValueSummaryStates, AnyShiftLoadsTheSame) {
  const Values values = lognormal(500, 3000, 1.0, 4);
  const State canonical = summaryOf(values).state();
  EXPECT_EQ(canonical.shift, canonical.min);
  for (std::uint32_t shift : {0u, canonical.max, 2500u, kLargest}) {
    State state = canonical;
    state.shift = shift;
    Int128 sum1 = 0;
    UInt128 sum2 = 0;
    for (std::uint32_t v : values) {
      const std::int64_t d = std::int64_t{v} - shift;
      sum1 += d;
      sum2 += static_cast<UInt128>(Int128{d} * d);
    }
    state.sum1 = (sum1 < 0 ? "-" : "") + decimalText(sum1 < 0 ? 0 - static_cast<UInt128>(sum1)
                                                              : static_cast<UInt128>(sum1));
    state.sum2 = decimalText(sum2);
    ValueSummary loaded;
    std::string error;
    ASSERT_TRUE(ValueSummary::fromState(state, loaded, error)) << shift << ": " << error;
    EXPECT_EQ(loaded.state(), canonical) << shift;
  }
}

// ---------------------------------------------------------------------------
// Malformed states

ValueSummary::State validState() { return summaryOf({10, 20, 300, 300, 2000, 5000000}).state(); }

// A name and a change that makes a valid state invalid.
struct MalformedCase {
  const char* name;
  std::function<void(ValueSummary::State&)> damage;
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class MalformedStates : public ::testing::TestWithParam<MalformedCase> {};

// `out` starts non-empty, so a rejected load must leave it as it was and fill in `error`.
TEST_P(MalformedStates, AreRejectedAndChangeNothing) {
  ValueSummary::State state = validState();
  GetParam().damage(state);
  ValueSummary out = summaryOf({1, 2, 3});
  const ValueSummary::State before = out.state();
  std::string error;
  EXPECT_FALSE(ValueSummary::fromState(state, out, error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(out.state(), before);
}

// Bucket 12800 is one past the last, and 11 is not in the one-value bucket 10. Moving the shift
// without recomputing the sums leaves them inconsistent with the buckets. NegativeVariance asks
// three values to have offsets summing to 3000 with squares summing to 0. Sum2Beyond128Bits is one
// more than the largest UInt128 that decimalText prints below.
INSTANTIATE_TEST_SUITE_P(
    Examples, MalformedStates,
    ::testing::Values(
        MalformedCase{"BucketIndexTooLarge", [](State& s) { s.buckets.back().first = 12800; }},
        MalformedCase{"BucketIndexLargest", [](State& s) { s.buckets.back().first = 0xFFFFFFFF; }},
        MalformedCase{"BucketsDescending",
                      [](State& s) { std::swap(s.buckets[1], s.buckets[2]); }},
        MalformedCase{"BucketRepeated", [](State& s) { s.buckets[1].first = s.buckets[0].first; }},
        MalformedCase{"ZeroCount",
                      [](State& s) { s.buckets.insert(s.buckets.begin() + 1, {15, 0}); }},
        MalformedCase{"CountsAboveCount", [](State& s) { s.buckets[0].second += 1; }},
        MalformedCase{"CountsBelowCount", [](State& s) { s.count += 1; }},
        MalformedCase{"CountsWrapAround", [](State& s) { s.buckets[0].second = kMaxCount; }},
        MalformedCase{"NoBuckets", [](State& s) { s.buckets.clear(); }},
        MalformedCase{"MinAboveMax", [](State& s) { s.min = s.max + 1; }},
        MalformedCase{"MinNotInFirstBucket", [](State& s) { s.min = 11; }},
        MalformedCase{"MaxNotInLastBucket", [](State& s) { s.max = 4000000; }},
        MalformedCase{"ShiftMovedDown", [](State& s) { s.shift = 9; }},
        MalformedCase{"ShiftMovedUp", [](State& s) { s.shift = 15; }},
        MalformedCase{"Sum1FarBelow", [](State& s) { s.sum1 = "-" + std::string(29, '9'); }},
        MalformedCase{"Sum1NotANumber", [](State& s) { s.sum1 = "12a"; }},
        MalformedCase{"Sum1Empty", [](State& s) { s.sum1 = ""; }},
        MalformedCase{"Sum1MinusAlone", [](State& s) { s.sum1 = "-"; }},
        MalformedCase{"Sum1MinusZero", [](State& s) { s.sum1 = "-0"; }},
        MalformedCase{"Sum1LeadingZero", [](State& s) { s.sum1 = "0" + s.sum1; }},
        MalformedCase{"Sum1Plus", [](State& s) { s.sum1 = "+" + s.sum1; }},
        MalformedCase{"Sum1TooLong", [](State& s) { s.sum1 = std::string(45, '9'); }},
        MalformedCase{"Sum1OutOfRange", [](State& s) { s.sum1 = "1" + std::string(30, '0'); }},
        MalformedCase{"Sum1AboveTheBuckets",
                      [](State& s) { s.sum1 = std::to_string(std::stoll(s.sum1) + 1); }},
        MalformedCase{"Sum2Negative", [](State& s) { s.sum2 = "-1"; }},
        MalformedCase{"Sum2Beyond128Bits",
                      [](State& s) { s.sum2 = "340282366920938463463374607431768211456"; }},
        MalformedCase{"Sum2TooLarge", [](State& s) { s.sum2 = "1" + std::string(37, '0'); }},
        MalformedCase{"Sum2Zero", [](State& s) { s.sum2 = "0"; }},
        MalformedCase{"NegativeVariance",
                      [](State& s) {
                        // Three values whose offsets sum to 3000 cannot have squares summing to 0.
                        s = {};
                        s.count = 3;
                        s.min = s.shift = 4000000000u;
                        s.max = 4000001000u;
                        s.buckets = {{ValueSummary::bucketOf(4000000000u), 3}};
                        s.sum1 = "3000";
                        s.sum2 = "0";
                      }},
        MalformedCase{"OneValueTwoEnds",
                      [](State& s) {
                        // One value cannot have a minimum and a maximum that differ.
                        s = {};
                        s.count = 1;
                        s.min = s.shift = 2048;
                        s.max = 2050;
                        s.buckets = {{2048, 1}};
                      }},
        MalformedCase{"EmptyWithBuckets",
                      [](State& s) {
                        // An empty summary may carry no bucket.
                        s = {};
                        s.buckets = {{3, 1}};
                      }},
        MalformedCase{"EmptyWithMin",
                      [](State& s) {
                        // Nor a minimum.
                        s = {};
                        s.min = 5;
                      }},
        MalformedCase{"EmptyWithSum", [](State& s) {
                        // Nor a sum.
                        s = {};
                        s.sum2 = "1";
                      }}),
    testing::caseName);

// Below 2048 the buckets pin the values, so the sums allow no slack at all.
TEST(ValueSummaryStates, ExactBucketsPinTheSums) {
  const State valid = summaryOf({3, 5, 5, 2000}).state();
  ValueSummary out;
  std::string error;
  ASSERT_TRUE(ValueSummary::fromState(valid, out, error)) << error;
  for (int delta : {-1, 1}) {
    State state = valid;
    state.sum1 = std::to_string(std::stoll(state.sum1) + delta);
    EXPECT_FALSE(ValueSummary::fromState(state, out, error)) << state.sum1;
    state = valid;
    state.sum2 = std::to_string(std::stoll(state.sum2) + delta);
    EXPECT_FALSE(ValueSummary::fromState(state, out, error)) << state.sum2;
  }
}

// Random damage to real states: whatever fromState accepts must give sane
// statistics (and nothing may crash or overflow, which the sanitizers see).
TEST(ValueSummaryStates, RandomDamageIsSafe) {
  std::mt19937_64 random(11);
  const State sources[] = {summaryOf(farOutliers()).state(), summaryOf(twoExtremes()).state(),
                           summaryOf({4, 4, 9}).state()};
  const auto pick = [&random](std::uint64_t below) { return random() % below; };
  const std::uint64_t interesting[] = {0,     1,     2,        2047,      2048,
                                       65535, 65536, kLargest, kMaxCount, kMaxCount / 2};
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    State state = sources[pick(std::size(sources))];
    for (int damage = 0; damage < 1 + static_cast<int>(pick(3)); ++damage) {
      // Half the time an edge value, otherwise any 64-bit number.
      const std::uint64_t some =
          pick(2) == 0 ? interesting[pick(std::size(interesting))] : random();
      // Drawn before the change; the refill below keeps the bucket list non-empty, so `at` is
      // always a valid index.
      const std::size_t at = pick(state.buckets.size());
      switch (pick(9)) {
        case 0:
          state.count = some;
          break;
        case 1:
          state.min = static_cast<std::uint32_t>(some);
          break;
        case 2:
          state.max = static_cast<std::uint32_t>(some);
          break;
        case 3:
          state.shift = static_cast<std::uint32_t>(some);
          break;
        case 4:
          // Read as signed, so large draws give negative sums.
          state.sum1 = std::to_string(static_cast<std::int64_t>(some));
          break;
        case 5:
          state.sum2 = std::to_string(some);
          break;
        case 6:
          // Modulo 13000, so some indices land past the last bucket, 12799.
          state.buckets[at].first = static_cast<std::uint32_t>(some % 13000);
          break;
        case 7:
          state.buckets[at].second = some;
          break;
        default:
          state.buckets.erase(state.buckets.begin() + static_cast<std::ptrdiff_t>(at));
          break;
      }
      // Keeps the next round's `at` within the buckets.
      if (state.buckets.empty()) state.buckets.emplace_back(7, 1);
    }
    ValueSummary out;
    std::string error;
    if (!ValueSummary::fromState(state, out, error)) continue;
    ++accepted;
    const State loaded = out.state();
    EXPECT_EQ(loaded.count, state.count);
    EXPECT_EQ(loaded.buckets, state.buckets);
    ValueSummary again;
    ASSERT_TRUE(ValueSummary::fromState(loaded, again, error)) << error;
    EXPECT_EQ(again.state(), loaded);
    if (out.count() == 0) continue;
    EXPECT_GE(out.mean(), out.min());
    EXPECT_LE(out.mean(), out.max());
    EXPECT_GE(out.standardDeviation(), 0.0);
    // Values confined to [min, max] have a population deviation of at most half that width,
    // reached when half sit at each end.
    EXPECT_LE(out.standardDeviation(),
              (static_cast<double>(out.max()) - out.min()) / 2 * (1 + 1e-15));
    for (const char* percentile : kPercentiles) {
      const std::uint32_t v = out.valueAtPercentile(percentile);
      EXPECT_GE(v, out.min());
      EXPECT_LE(v, out.max());
    }
  }
  EXPECT_GT(accepted, 0);
}

// ---------------------------------------------------------------------------
// Memory

TEST(ValueSummaryMemory, SmallAndBounded) {
  EXPECT_LT(ValueSummary{}.memoryBytes(), 512u);
  // A few values, small and large, allocate nothing; nor do they once saved
  // and loaded, where the state pins each value down.
  const ValueSummary few = summaryOf({3, 2047, 70000, 3, kLargest, 0, 12, 5000});
  EXPECT_EQ(few.memoryBytes(), sizeof(ValueSummary));
  ValueSummary loaded;
  std::string error;
  for (const Values& values :
       {Values{3, 2047, 3, 0}, Values{3, 5000, 70000, 2047}, Values{kLargest, 9000, 4000000000}}) {
    ASSERT_TRUE(ValueSummary::fromState(summaryOf(values).state(), loaded, error)) << error;
    EXPECT_EQ(loaded.memoryBytes(), sizeof(ValueSummary));
    EXPECT_EQ(loaded.state(), summaryOf(values).state());
  }
  const ValueSummary latency = summaryOf(lognormal(50000, 1000, 0.5, 1));
  EXPECT_LT(latency.memoryBytes(), 12u * 1024);
  Values everyBucket;
  for (std::uint32_t b = 0; b < ValueSummary::kBucketCount; ++b)
    everyBucket.push_back(ValueSummary::bucketLow(b));
  EXPECT_LE(summaryOf(everyBucket).memoryBytes(), 29u * 1024);
}

// The moved-to summary keeps the state, both by construction and by assignment. The moved-from one
// is empty, holds no heap and counts new values as a fresh summary would.
TEST(ValueSummaryMove, LeavesAnEmptySummaryThatCountsAfresh) {
  for (const Values& values : {Values{}, Values{1, 2}, lognormal(1000, 50000, 1.0, 5)}) {
    ValueSummary from = summaryOf(values);
    const ValueSummary moved(std::move(from));
    ValueSummary assigned = summaryOf({7});
    ValueSummary source = summaryOf(values);
    assigned = std::move(source);
    EXPECT_EQ(moved.state(), summaryOf(values).state());
    EXPECT_EQ(assigned.state(), summaryOf(values).state());
    for (ValueSummary* left : {&from, &source}) {
      EXPECT_TRUE(left->empty());  // NOLINT(bugprone-use-after-move)
      EXPECT_EQ(left->memoryBytes(), sizeof(ValueSummary));
      const Values fresh = lognormal(100, 60000, 1.0, 6);
      for (std::uint32_t v : fresh) left->add(v);
      EXPECT_EQ(left->state(), summaryOf(fresh).state());
    }
  }
}

// ---------------------------------------------------------------------------
// Kolmogorov-Smirnov

Values range(std::uint32_t first, std::uint32_t count) {
  Values values;
  for (std::uint32_t i = 0; i < count; ++i) values.push_back(first + i);
  return values;
}

// Every value of the first set lies below every value of the second, so the cumulative shares
// differ by 1 after the first set ends.
TEST(DistributionDifferenceTest, DisjointAreApart) {
  const DistributionDifference d =
      compareDistributions(summaryOf(range(0, 1000)), summaryOf(range(5000, 1000)));
  EXPECT_EQ(d.distance, 1.0);
  EXPECT_LT(d.pValue, 1e-12);
}

// Three copies have the same cumulative shares at every bucket, so size alone makes no difference.
TEST(DistributionDifferenceTest, SameShapeOtherSizeIsNoDifference) {
  const Values values = lognormal(2000, 300, 0.4, 5);
  Values thrice = values;
  for (int i = 0; i < 2; ++i) thrice.insert(thrice.end(), values.begin(), values.end());
  const DistributionDifference d = compareDistributions(summaryOf(values), summaryOf(thrice));
  EXPECT_EQ(d.distance, 0.0);
  EXPECT_EQ(d.pValue, 1.0);
}

// All values lie in one-value buckets. Up to value 19 the first set has 20 % of its values and the
// second none; from there to 99 both gain equally, so the gap stays at 0.2. The sizes combine as
// 100 * 100 / 200 = 50. Swapping the arguments must give the same result.
TEST(DistributionDifferenceTest, ShiftedByAFifth) {
  // 100 and 100 values, the second set 20 higher: D = 0.2 after bucket 19.
  const ValueSummary a = summaryOf(range(0, 100));
  const ValueSummary b = summaryOf(range(20, 100));
  const DistributionDifference d = compareDistributions(a, b);
  EXPECT_EQ(d.distance, 0.2);
  // lambda = sqrt(50) * 0.2 = sqrt(2)
  EXPECT_NEAR(d.pValue, 2 * (std::exp(-4.0) - std::exp(-16.0) + std::exp(-36.0)), 1e-12);
  const DistributionDifference back = compareDistributions(b, a);
  EXPECT_EQ(back.distance, d.distance);
  EXPECT_EQ(back.pValue, d.pValue);
}

// An empty side gives distance 0 and p-value 1.
TEST(DistributionDifferenceTest, EmptyIsNoEvidence) {
  const DistributionDifference d = compareDistributions(ValueSummary{}, summaryOf({1, 2}));
  EXPECT_EQ(d.distance, 0.0);
  EXPECT_EQ(d.pValue, 1.0);
}

// Two 50-value samples from one shape with different seeds differ a little but not significantly.
TEST(DistributionDifferenceTest, SmallSamplesDifferByChance) {
  const DistributionDifference d = compareDistributions(summaryOf(lognormal(50, 1000, 0.5, 1)),
                                                        summaryOf(lognormal(50, 1000, 0.5, 2)));
  EXPECT_GT(d.distance, 0.0);
  EXPECT_LT(d.distance, 0.4);
  EXPECT_GT(d.pValue, 0.01);
  EXPECT_LE(d.pValue, 1.0);
}

// The tolerance is how far kolmogorovPValue may be from the tabled p-value.
struct KolmogorovCase {
  const char* name;
  double lambda;
  double pValue;
  double tolerance;
};

void PrintTo(const KolmogorovCase& c, std::ostream* out) { *out << c.name; }

class KolmogorovPValue : public ::testing::TestWithParam<KolmogorovCase> {};

// kolmogorovPValue maps lambda to the probability of a distance at least that large.
TEST_P(KolmogorovPValue, MatchesTheTable) {
  EXPECT_NEAR(kolmogorovPValue(GetParam().lambda), GetParam().pValue, GetParam().tolerance);
}

// Critical values of the Kolmogorov distribution to five digits.
INSTANTIATE_TEST_SUITE_P(Examples, KolmogorovPValue,
                         ::testing::Values(KolmogorovCase{"Zero", 0.0, 1.0, 0.0},
                                           KolmogorovCase{"Tiny", 0.1, 1.0, 0.0},
                                           KolmogorovCase{"Half", 0.5, 0.963945, 2e-6},
                                           KolmogorovCase{"One", 1.0, 0.269999, 2e-6},
                                           KolmogorovCase{"TenPercent", 1.22385, 0.10, 2e-5},
                                           KolmogorovCase{"FivePercent", 1.35810, 0.05, 2e-5},
                                           KolmogorovCase{"OnePercent", 1.62762, 0.01, 2e-5},
                                           KolmogorovCase{"Far", 10.0, 0.0, 1e-80}),
                         testing::caseName);

// Values just either side of 1.18 must agree to 1e-11, and p must never rise as lambda grows from
// 0 to 4.
TEST(KolmogorovPValueSeries, MeetWhereTheyChange) {
  EXPECT_NEAR(kolmogorovPValue(1.18 - 1e-12), kolmogorovPValue(1.18 + 1e-12), 1e-11);
  double previous = 1.0;
  for (double lambda = 0.0; lambda < 4.0; lambda += 0.01) {
    const double p = kolmogorovPValue(lambda);
    EXPECT_LE(p, previous) << lambda;
    previous = p;
  }
}

// ---------------------------------------------------------------------------
// Wide integers

TEST(WideUnsignedTest, SquareRootIsTheFloor) {
  const UInt128 roots[] = {
      0, 1, 2, 3, 4294967295u, (UInt128{1} << 64) - 1, (UInt128{1} << 100) + 12345};
  for (UInt128 root : roots) {
    const WideUnsigned square = multiply(wideOf(root), wideOf(root));
    EXPECT_EQ(squareRoot(square), wideOf(root));
    if (root > 0) {
      EXPECT_EQ(squareRoot(subtract(square, wideOf(1))), wideOf(root - 1));
    }
    EXPECT_EQ(squareRoot(add(square, add(wideOf(root), wideOf(root)))), wideOf(root));
  }
}

// 0x123456789ABCDEF has a top hex digit of 1 followed by 14 digits, so 1 + 56 = 57 bits, or 307
// after the shift. Dividing by the unshifted number leaves 2^250 and remainder 7.
TEST(WideUnsignedTest, DivisionAndShifts) {
  const WideUnsigned big = shiftLeft(wideOf(0x123456789ABCDEFull), 250);
  EXPECT_EQ(shiftRight(big, 250), wideOf(0x123456789ABCDEFull));
  EXPECT_EQ(bitWidth(big), 250 + 57);
  const WideDivision division = divide(add(big, wideOf(7)), wideOf(0x123456789ABCDEFull));
  EXPECT_EQ(division.quotient, shiftLeft(wideOf(1), 250));
  EXPECT_EQ(division.remainder, wideOf(7));
}

// Near 2^63 doubles are 2048 apart, so 1024 above 2^63 is the halfway point and one more rounds up
// to 2^63 + 2048 = 9223372036854777856. At 2^53 the spacing is 2: 2^53 + 1 goes down to the even
// 2^53, and 2^53 + 3 goes up to 2^53 + 4.
TEST(WideUnsignedTest, NearestQuotientRoundsToNearest) {
  EXPECT_EQ(nearestQuotient(wideOf(1), wideOf(3)), 1.0 / 3.0);
  EXPECT_EQ(nearestQuotient(wideOf(2), wideOf(3)), 2.0 / 3.0);
  EXPECT_EQ(nearestQuotient(wideOf(10), wideOf(4)), 2.5);
  // 2^53 + 1 lies halfway between two doubles: ties go to even.
  EXPECT_EQ(nearestQuotient(wideOf((UInt128{1} << 53) + 1), wideOf(1)), 9007199254740992.0);
  EXPECT_EQ(nearestQuotient(wideOf((UInt128{1} << 53) + 3), wideOf(1)), 9007199254740996.0);
  // Just above the halfway point: up.
  EXPECT_EQ(nearestQuotient(wideOf((UInt128{1} << 63) + (UInt128{1} << 10) + 1), wideOf(1)),
            9223372036854777856.0);
}

// fixedPointText places the point `decimals` digits from the right, padding with leading zeros: 5
// at 3 decimals is "0.005".
TEST(WideUnsignedTest, Texts) {
  EXPECT_EQ(decimalText(~UInt128{0}), "340282366920938463463374607431768211455");
  EXPECT_EQ(decimalText(0), "0");
  EXPECT_EQ(fixedPointText(5, 3), "0.005");
  EXPECT_EQ(fixedPointText(12345, 2), "123.45");
  EXPECT_EQ(fixedPointText(12345, 0), "12345");
}

}  // namespace
}  // namespace kumv
