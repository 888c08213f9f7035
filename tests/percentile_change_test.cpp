// The statistics of a comparison: exact small cases worked by hand, huge
// counts, and calibration of the intervals and tests on seeded samples.
#include "analysis/percentile_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "analysis/binomial_distribution.h"
#include "analysis/hypergeometric_distribution.h"
#include "analysis/normal_distribution.h"
#include "analysis/student_t.h"
#include "analysis/value_summary.h"
#include "prng.h"
#include "value_distribution.h"

namespace kumv {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

ValueSummary summaryOf(std::initializer_list<std::uint32_t> values) {
  ValueSummary summary;
  for (const std::uint32_t v : values) summary.add(v);
  return summary;
}

// A summary of `count` copies of each value, however large the counts.
ValueSummary repeated(std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> values) {
  ValueSummary summary;
  for (const auto& [value, count] : values) {
    ValueSummary part;
    ValueSummary::State state;
    state.count = count;
    state.min = state.max = state.shift = value;
    state.buckets = {{ValueSummary::bucketOf(value), count}};
    std::string error;
    EXPECT_TRUE(ValueSummary::fromState(state, part, error)) << error;
    EXPECT_TRUE(summary.merge(part));
  }
  return summary;
}

Proportion proportion(std::uint64_t numerator, std::uint64_t denominator) {
  return {numerator, denominator};
}

TEST(BinomialRanks, SmallSamplesMatchHandComputation) {
  struct Case {
    std::uint64_t n;
    Proportion p;
    double level;
    std::uint64_t lower;
    std::uint64_t upper;  // n + 1 for an open high end
    double coverage;
  };
  const Case cases[] = {
      {5, proportion(50, 100), 0.95, 0, 6, 1.0},  // both ends open
      {10, proportion(50, 100), 0.95, 2, 9, 0.978515625},
      {20, proportion(50, 100), 0.95, 6, 15, 0.9586105346679688},
      {100, proportion(99, 100), 0.95, 97, 101, 0.9816259635553504},
      {1000, proportion(99, 100), 0.95, 983, 997, 0.9760947634979771},
      {300, proportion(999, 1000), 0.95, 298, 301, 0.9964288279552861},
      {50, proportion(90, 100), 0.99, 39, 51, 0.99678007886409},
      {7, proportion(25, 100), 0.5, 1, 3, 0.6229248046875},
      {10, proportion(90, 100), 0.5, 8, 11, 0.9298091736},
      {10, proportion(10, 100), 0.95, 0, 4, 0.9872048016},
      {10, proportion(100, 100), 0.95, 10, 11, 1.0},  // the maximum: no rank above it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n " << c.n << " p " << c.p.numerator << "/"
                                    << c.p.denominator << " level " << c.level);
    const BinomialRanks ranks = binomialRanks(c.n, c.p, (1 - c.level) / 2);
    EXPECT_EQ(ranks.lower, c.lower);
    EXPECT_EQ(ranks.upperBeyond, c.upper == c.n + 1);
    if (!ranks.upperBeyond) {
      EXPECT_EQ(ranks.upper, c.upper);
    }
    EXPECT_NEAR(ranks.coverage, c.coverage, 1e-12);
  }
}

TEST(BinomialRanks, HugeCountsGiveRanksAroundTheMean) {
  const std::uint64_t counts[] = {1'000'000'000, std::uint64_t{1} << 63,
                                  std::numeric_limits<std::uint64_t>::max()};
  const Proportion ps[] = {proportion(50, 100), proportion(99, 100), proportion(999, 1000),
                           proportion(99999, 100000), proportion(1, 1000000)};
  for (const std::uint64_t n : counts) {
    for (const Proportion p : ps) {
      const double q = static_cast<double>(p.numerator) / static_cast<double>(p.denominator);
      // n p exactly: a double would be hundreds of ranks off.
      const UInt128 meanWhole = UInt128{n} * p.numerator / p.denominator;
      const double sd = std::sqrt(static_cast<double>(n) * q * (1 - q));
      const BinomialRanks ranks = binomialRanks(n, p, 0.025);
      SCOPED_TRACE(testing::Message() << "n " << n << " p " << q);
      ASSERT_FALSE(ranks.upperBeyond);
      // Mean +- 1.96 sd, to a rank or two.
      EXPECT_NEAR(static_cast<double>(meanWhole - ranks.lower), 1.959964 * sd, 2 + 1e-6 * sd);
      EXPECT_NEAR(static_cast<double>(ranks.upper - meanWhole), 1.959964 * sd, 2 + 1e-6 * sd);
      EXPECT_GE(ranks.coverage, 0.9499);
      EXPECT_LE(ranks.coverage, 0.96);
    }
  }
}

// Where the exact method hands over to the normal one, both agree: the
// ranks differ by at most one, and rarely at all.
TEST(BinomialRanks, ApproximationAgreesWithExactWhereTheyMeet) {
  gen::Prng random(7);
  int differing = 0;
  constexpr int kTrials = 200;
  for (int i = 0; i < kTrials; ++i) {
    const Proportion p = proportion(1 + random.below(999), 1000);
    const double q = static_cast<double>(p.numerator) / 1000;
    const double sd = kExactBinomialSd * (1 + 0.2 * random.unit());
    const auto n = static_cast<std::uint64_t>(sd * sd / (q * (1 - q)));
    const double tail = random.below(2) == 0 ? 0.025 : 0.005;
    const BinomialRanks exact = exactBinomialRanks(n, p, tail);
    const BinomialRanks approximate = approximateBinomialRanks(n, p, tail);
    SCOPED_TRACE(testing::Message() << "n " << n << " p " << q << " tail " << tail);
    EXPECT_LE(std::max(exact.lower, approximate.lower) - std::min(exact.lower, approximate.lower),
              1u);
    EXPECT_LE(std::max(exact.upper, approximate.upper) - std::min(exact.upper, approximate.upper),
              1u);
    EXPECT_NEAR(exact.coverage, approximate.coverage, 1e-4);
    differing += exact.lower != approximate.lower || exact.upper != approximate.upper;
  }
  EXPECT_LE(differing, kTrials / 20);
}

TEST(PercentileInterval, ReadsTheRanksFromTheirBucketsOutwards) {
  struct Case {
    ValueSummary values;
    const char* percentile;
    double level;
    std::uint32_t low;   // 0 when open
    std::uint32_t high;  // 2^32 - 1 when open
    double coverage;
  };
  const std::uint32_t open = std::numeric_limits<std::uint32_t>::max();
  const Case cases[] = {
      {summaryOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "50", 0.95, 2, 9, 0.978515625},
      {summaryOf({1, 2, 3, 4, 5}), "50", 0.95, 0, open, 1.0},
      // Buckets 4 wide from 2048: ranks 2 and 9 are 3101 and 3801.
      {summaryOf({3001, 3101, 3201, 3301, 3401, 3501, 3601, 3701, 3801, 3901}), "50", 0.95, 3100,
       3803, 0.978515625},
      // One value many times: the clamp to [min, max] makes it exact.
      {repeated({{5001, 100}}), "50", 0.95, 5001, 5001, 0},
      {repeated({{0, 1000}}), "99.9", 0.95, 0, open, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p" << c.percentile << " of " << c.values.count());
    const PercentileInterval interval = percentileInterval(c.values, c.percentile, c.level);
    EXPECT_EQ(interval.estimate, c.values.valueAtPercentile(c.percentile));
    EXPECT_EQ(interval.lowBounded, c.low != 0 || c.values.min() == 0);
    EXPECT_EQ(interval.highBounded, c.high != open);
    EXPECT_EQ(interval.low, c.low);
    EXPECT_EQ(interval.high, c.high);
    if (c.coverage > 0) {
      EXPECT_NEAR(interval.coverage, c.coverage, 1e-12);
    }
  }
  const PercentileInterval none = percentileInterval(ValueSummary{}, "50", 0.95);
  EXPECT_FALSE(none.lowBounded || none.highBounded);
}

TEST(Hypergeometric, TwoSidedPValuesMatchHandComputation) {
  // 10 items, 4 marked, 5 drawn, 4 of them marked: 2 * C(4,4) C(6,1) / C(10,5).
  EXPECT_NEAR(hypergeometricPValue(10, 4, 5, 4), 12.0 / 252, 1e-15);
  EXPECT_NEAR(hypergeometricPValue(10, 5, 5, 4), 52.0 / 252, 1e-15);
  EXPECT_DOUBLE_EQ(hypergeometricPValue(10, 0, 5, 0), 1.0);
  EXPECT_DOUBLE_EQ(hypergeometricPValue(10, 10, 5, 5), 1.0);
  // 57 of the 81 events above the pooled p99 are after's, of 2454 + 2475.
  EXPECT_NEAR(hypergeometricPValue(4929, 81, 2454, 57), 2.4418784850552315e-4, 1e-12);
  EXPECT_NEAR(hypergeometricPValue(4929, 81, 2454, 24), 3.2846404049321121e-4, 1e-12);
}

TEST(ComparePercentile, PooledPercentileTestCountsEventsAboveThePooledRank) {
  // Pooled: 1 2 3 4 5 | 6 7 8 9 10; rank 5 is 5; above it after has 4 of 5.
  const ValueSummary after = summaryOf({1, 6, 7, 8, 9});
  const ValueSummary before = summaryOf({2, 3, 4, 5, 10});
  EXPECT_NEAR(comparePercentile(after, before, "50", 0.95).pValue, 52.0 / 252, 1e-15);
  EXPECT_NEAR(comparePercentile(before, after, "50", 0.95).pValue, 52.0 / 252, 1e-15);
  EXPECT_DOUBLE_EQ(comparePercentile(after, after, "50", 0.95).pValue, 1.0);
  EXPECT_DOUBLE_EQ(comparePercentile(after, ValueSummary{}, "50", 0.95).pValue, 1.0);
}

TEST(ComparePercentile, IntervalOfTheChange) {
  // Points on both sides: the change is a point.
  const PercentileChange point =
      comparePercentile(repeated({{1100, 500}}), repeated({{1000, 400}}), "99", 0.95);
  EXPECT_TRUE(point.bounded);
  EXPECT_DOUBLE_EQ(point.low, 100);
  EXPECT_DOUBLE_EQ(point.high, 100);
  EXPECT_NEAR(point.lowPercent, 10, 1e-12);
  EXPECT_NEAR(point.highPercent, 10, 1e-12);
  EXPECT_LT(point.pValue, 1e-100);

  // 1..10 against 1..10 at p50: both intervals [2, 9] at coverage
  // 0.978515625 (z_c = 2.2952...), estimates 5: half width
  // 1.96 * sqrt(2) * 7 / (2 z_c) in units, the same of ln 9 - ln 2 in logs.
  const ValueSummary ten = summaryOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const PercentileChange same = comparePercentile(ten, ten, "50", 0.95);
  const double zc = normalQuantile((1 + 0.978515625) / 2);
  const double half = normalQuantile(0.975) * std::sqrt(2.0) * 7 / (2 * zc);
  const double logHalf = normalQuantile(0.975) * std::sqrt(2.0) * std::log(4.5) / (2 * zc);
  EXPECT_TRUE(same.bounded);
  EXPECT_NEAR(same.low, -half, 1e-12);
  EXPECT_NEAR(same.high, half, 1e-12);
  EXPECT_NEAR(same.lowPercent, std::expm1(-logHalf) * 100, 1e-10);
  EXPECT_NEAR(same.highPercent, std::expm1(logHalf) * 100, 1e-10);

  // Too few for p99 on one side: open on both ends, the test still runs.
  const PercentileChange open = comparePercentile(ten, repeated({{5, 1000}}), "99", 0.95);
  EXPECT_FALSE(open.bounded);
  EXPECT_EQ(open.low, -kInfinity);
  EXPECT_EQ(open.high, kInfinity);
  EXPECT_EQ(open.lowPercent, -kInfinity);
  EXPECT_EQ(open.highPercent, kInfinity);
  EXPECT_LT(open.pValue, 1e-6);
}

TEST(CompareRunPercentiles, WelchAsWorkedOut) {
  struct Case {
    std::vector<std::uint32_t> after;
    std::vector<std::uint32_t> before;
    double low;
    double high;
    double lowPercent;
    double highPercent;
    double pValue;
  };
  const Case cases[] = {
      {{10, 12, 14},
       {10, 11, 12},
       -3.15539950318250441,
       5.15539950318250441,
       -23.3895128767701826,
       53.2975956085351881,
       0.518599422940814774},
      // A time of 0 counts as half a unit on the log scale.
      {{0, 1, 3, 7},
       {2, 2, 5},
       -5.05388576283088853,
       4.55388576283088853,
       -88.697795464806963,
       289.115164779696223,
       0.564133820867169002},
      {{7, 7}, {7, 7, 7}, 0, 0, 0, 0, 1},
      {{8, 8}, {4, 4}, 4, 4, 100, 100, 0},
  };
  for (const Case& c : cases) {
    const PercentileChange change = compareRunPercentiles(c.after, c.before, 0.95);
    EXPECT_TRUE(change.bounded);
    EXPECT_NEAR(change.low, c.low, 1e-9);
    EXPECT_NEAR(change.high, c.high, 1e-9);
    EXPECT_NEAR(change.lowPercent, c.lowPercent, 1e-8);
    EXPECT_NEAR(change.highPercent, c.highPercent, 1e-8);
    EXPECT_NEAR(change.pValue, c.pValue, 1e-10);
  }
  for (const auto& [after, before] :
       {std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>>{{5}, {4, 6}},
        {{4, 6}, {}}}) {
    const PercentileChange change = compareRunPercentiles(after, before, 0.95);
    EXPECT_FALSE(change.bounded);
    EXPECT_EQ(change.low, -kInfinity);
    EXPECT_EQ(change.highPercent, kInfinity);
    EXPECT_EQ(change.pValue, 1);
  }
}

TEST(StudentT, MatchesReferenceValues) {
  struct Quantile {
    double probability;
    double degrees;
    double t;
  };
  for (const Quantile& q : {Quantile{0.975, 2, 4.3026527297494618},
                            {0.975, 10, 2.2281388519862742},
                            {0.995, 1, 63.656741162871524},
                            {0.999995, 1, 63661.977231105084},
                            {0.975, 2.941176470588235, 3.2187586145328829},
                            {0.75, 3.5, 0.75093702939407866},
                            {0.975, 1e5, 1.9599877075346093},
                            {0.975, 2e6, 1.9599651706763746},
                            {0.025, 10, -2.2281388519862742}}) {
    EXPECT_NEAR(studentTQuantile(q.probability, q.degrees), q.t, 1e-10 * std::fabs(q.t))
        << q.probability << " " << q.degrees;
  }
  struct Tail {
    double t;
    double degrees;
    double upper;
  };
  for (const Tail& t : {Tail{2, 5, 0.050969739414929178},
                        {0.5, 1.5, 0.34028355533497},
                        {10, 3, 0.001064199529207075},
                        {40, 30, 6.8630225972032014e-28},
                        {3, 2e6, 0.0013499146511160679},
                        {-2, 5, 1 - 0.050969739414929178}}) {
    EXPECT_NEAR(studentTUpperTail(t.t, t.degrees), t.upper, 1e-11 * t.upper)
        << t.t << " " << t.degrees;
  }
}

TEST(RankSum, CountsPairsByBucket) {
  struct Case {
    ValueSummary after;
    ValueSummary before;
    double slower;
    double faster;
    double tied;
    double pValue;
  };
  const Case cases[] = {
      // (1,2) f (1,4) f (2,2) t (2,4) f (3,2) s (3,4) f; U = 1.5 of mean 3,
      // variance 6/12 (6 - 6/20).
      {summaryOf({1, 2, 3}), summaryOf({2, 4}), 1.0 / 6, 4.0 / 6, 1.0 / 6, 0.5536169919657804},
      // One bucket (4096..4103) but apart: every pair is ordered; ties only
      // within a side.
      {summaryOf({4100, 4101}), summaryOf({4096, 4097}), 1, 0, 0, 0.19393085228241064},
      // One bucket and overlapping: all tied, no evidence.
      {summaryOf({4096, 4101}), summaryOf({4097, 4100}), 0, 0, 1, 1},
      {summaryOf({5}), ValueSummary{}, 0, 0, 0, 1},
      // 2^63 against 2^63 events: 2^126 pairs, counted exactly.
      {repeated({{3, std::uint64_t{1} << 62}, {7, std::uint64_t{1} << 62}}),
       repeated({{5, std::uint64_t{1} << 63}}), 0.5, 0.5, 0, 1},
      {repeated({{7, std::uint64_t{1} << 63}, {5, 1}}), repeated({{5, std::uint64_t{1} << 63}}), 1,
       0, 0x1p-63, 0},
  };
  for (const Case& c : cases) {
    const RankSum r = rankSumTest(c.after, c.before);
    EXPECT_DOUBLE_EQ(r.slower, c.slower);
    EXPECT_DOUBLE_EQ(r.faster, c.faster);
    EXPECT_DOUBLE_EQ(r.tied, c.tied);
    EXPECT_NEAR(r.pValue, c.pValue, 1e-12);
  }
}

TEST(Holm, AdjustsStepDown) {
  const std::vector<double> adjusted = holmAdjusted({0.01, 0.04, 0.03, 0.5});
  const std::vector<double> expected = {0.04, 0.09, 0.09, 0.5};
  ASSERT_EQ(adjusted.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(adjusted[i], expected[i], 1e-15);
  EXPECT_TRUE(holmAdjusted({}).empty());
}

}  // namespace
}  // namespace kumv
