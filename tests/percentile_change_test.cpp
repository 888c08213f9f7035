// The statistics of a comparison: exact small cases worked by hand, huge
// counts, and calibration of the intervals and tests on seeded samples.
#include "analysis/percentile_change.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <span>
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

// Adds each value once, so the count equals the list's length; enough for hand-worked cases.
ValueSummary summaryOf(std::initializer_list<std::uint32_t> values) {
  ValueSummary summary;
  for (const std::uint32_t v : values) summary.add(v);
  return summary;
}

// A summary of `count` copies of each value, however large the counts.
ValueSummary repeated(std::initializer_list<std::pair<std::uint32_t, std::uint64_t>> values) {
  // Builds each value as a summary of its own from a State holding count copies in the value's
  // bucket, with min, max and shift all equal to the value, then merges; this reaches counts such
  // as 2^63 without adding them one by one.
  ValueSummary summary;
  for (const auto& [value, count] : values) {
    ValueSummary part;
    ValueSummary::State state;
    state.count = count;
    state.min = state.max = state.shift = value;
    state.buckets = {{ValueSummary::bucketOf(value), count}};
    std::string error;
    // A rejected state or merge marks the test failed but lets it go on, returning whatever was
    // merged so far.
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
  // Ranks are 1-based order statistics, and coverage is P(lower <= X <= upper - 1) for X ~
  // Binomial(n, p). For n 10 at p 1/2, P(X <= 1) = P(X >= 9) = 11/1024, so ranks 2 and 9 cover 1 -
  // 22/1024 = 0.978515625.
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
    // Each tail gets half the miss, (1 - level) / 2: 0.025 at 95 %.
    const BinomialRanks ranks = binomialRanks(c.n, c.p, (1 - c.level) / 2);
    EXPECT_EQ(ranks.lower, c.lower);
    // An upper rank of n + 1 means there is none and only the flag is checked; a concrete upper
    // rank is compared only when the flag is clear.
    EXPECT_EQ(ranks.upperBeyond, c.upper == c.n + 1);
    if (!ranks.upperBeyond) {
      EXPECT_EQ(ranks.upper, c.upper);
    }
    EXPECT_NEAR(ranks.coverage, c.coverage, 1e-12);
  }
}

TEST(BinomialRanks, HugeCountsGiveRanksAroundTheMean) {
  // Counts reach 2^64 - 1, the top of std::uint64_t, for proportions down to one in a million.
  const std::uint64_t counts[] = {1'000'000'000, std::uint64_t{1} << 63,
                                  std::numeric_limits<std::uint64_t>::max()};
  const Proportion ps[] = {proportion(50, 100), proportion(99, 100), proportion(999, 1000),
                           proportion(99999, 100000), proportion(1, 1000000)};
  for (const std::uint64_t n : counts) {
    for (const Proportion p : ps) {
      const double q = static_cast<double>(p.numerator) / static_cast<double>(p.denominator);
      // n p exactly: a double would be hundreds of ranks off.
      const UInt128 meanWhole = UInt128{n} * p.numerator / p.denominator;
      // The binomial sd, sqrt(n q (1 - q)): at n 10^9 and q 1/2 it is about 15,811.
      const double sd = std::sqrt(static_cast<double>(n) * q * (1 - q));
      const BinomialRanks ranks = binomialRanks(n, p, 0.025);
      SCOPED_TRACE(testing::Message() << "n " << n << " p " << q);
      // At every one of these sizes an upper rank exists, so the checks below may read it.
      ASSERT_FALSE(ranks.upperBeyond);
      // Mean +- 1.96 sd, to a rank or two.
      EXPECT_NEAR(static_cast<double>(meanWhole - ranks.lower), 1.959964 * sd, 2 + 1e-6 * sd);
      EXPECT_NEAR(static_cast<double>(ranks.upper - meanWhole), 1.959964 * sd, 2 + 1e-6 * sd);
      // Whole ranks move coverage a little off 95 %, so it is held to a band rather than matched.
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
    // The binomial sd is drawn between kExactBinomialSd and 1.2 times it, and n is set so that
    // sd^2 = n q (1 - q), keeping n just around the point kExactBinomialSd marks.
    const double sd = kExactBinomialSd * (1 + 0.2 * random.unit());
    const auto n = static_cast<std::uint64_t>(sd * sd / (q * (1 - q)));
    const double tail = random.below(2) == 0 ? 0.025 : 0.005;
    const BinomialRanks exact = exactBinomialRanks(n, p, tail);
    const BinomialRanks approximate = approximateBinomialRanks(n, p, tail);
    SCOPED_TRACE(testing::Message() << "n " << n << " p " << q << " tail " << tail);
    // The ranks are unsigned, so the gap is taken as max minus min rather than an absolute
    // difference.
    EXPECT_LE(std::max(exact.lower, approximate.lower) - std::min(exact.lower, approximate.lower),
              1u);
    EXPECT_LE(std::max(exact.upper, approximate.upper) - std::min(exact.upper, approximate.upper),
              1u);
    EXPECT_NEAR(exact.coverage, approximate.coverage, 1e-4);
    differing += exact.lower != approximate.lower || exact.upper != approximate.upper;
  }
  // At most one trial in twenty, 10 of 200, may have any rank differ.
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
  // UINT32_MAX marks an open high end in the cases; 0 marks an open low end.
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
    // A low of 0 is an open end except where the data's minimum is 0: the thousand zeros at p99.9
    // have a bounded low of 0.
    EXPECT_EQ(interval.lowBounded, c.low != 0 || c.values.min() == 0);
    EXPECT_EQ(interval.highBounded, c.high != open);
    EXPECT_EQ(interval.low, c.low);
    EXPECT_EQ(interval.high, c.high);
    // A coverage of 0 in a case means it is not checked.
    if (c.coverage > 0) {
      EXPECT_NEAR(interval.coverage, c.coverage, 1e-12);
    }
  }
  // With no values there are no ranks, so neither end is bounded.
  const PercentileInterval none = percentileInterval(ValueSummary{}, "50", 0.95);
  EXPECT_FALSE(none.lowBounded || none.highBounded);
  // The string "50%" yields no bounds, yet the estimate must still equal what valueAtPercentile
  // returns for the same string.
  const PercentileInterval unread = percentileInterval(summaryOf({7, 9}), "50%", 0.95);
  EXPECT_FALSE(unread.lowBounded || unread.highBounded);
  EXPECT_EQ(unread.estimate, summaryOf({7, 9}).valueAtPercentile("50%"));
}

TEST(Hypergeometric, TwoSidedPValuesMatchHandComputation) {
  // 10 items, 4 marked, 5 drawn, 4 of them marked: 2 * C(4,4) C(6,1) / C(10,5).
  EXPECT_NEAR(hypergeometricPValue(10, 4, 5, 4), 12.0 / 252, 1e-15);
  // 5 of 10 marked, 5 drawn, 4 marked: P(X >= 4) = (C(5,4) C(5,1) + C(5,5) C(5,0)) / C(10,5) =
  // 26/252, doubled to 52/252.
  EXPECT_NEAR(hypergeometricPValue(10, 5, 5, 4), 52.0 / 252, 1e-15);
  // With no marked items or all of them marked, only one outcome can occur, so p is 1.
  EXPECT_DOUBLE_EQ(hypergeometricPValue(10, 0, 5, 0), 1.0);
  EXPECT_DOUBLE_EQ(hypergeometricPValue(10, 10, 5, 5), 1.0);
  // 57 of the 81 events above the pooled p99 are after's, of 2454 + 2475.
  EXPECT_NEAR(hypergeometricPValue(4929, 81, 2454, 57), 2.4418784850552315e-4, 1e-12);
  // With the drawn count still 2454, 24 = 81 - 57 is an outcome below the mean of about 40, and
  // its two-sided p-value differs from the 57 case's.
  EXPECT_NEAR(hypergeometricPValue(4929, 81, 2454, 24), 3.2846404049321121e-4, 1e-12);
}

TEST(ComparePercentile, PooledPercentileTestCountsEventsAboveThePooledRank) {
  // Pooled: 1 2 3 4 5 | 6 7 8 9 10; rank 5 is 5; above it after has 4 of 5.
  const ValueSummary after = summaryOf({1, 6, 7, 8, 9});
  const ValueSummary before = summaryOf({2, 3, 4, 5, 10});
  EXPECT_NEAR(comparePercentile(after, before, "50", 0.95).pValue, 52.0 / 252, 1e-15);
  // Swapping the sides turns 4 of 5 above the rank into 1 of 5, the mirror outcome, with the same
  // two-sided p-value.
  EXPECT_NEAR(comparePercentile(before, after, "50", 0.95).pValue, 52.0 / 252, 1e-15);
  // A sample against itself, or against an empty one, gives p 1.
  EXPECT_DOUBLE_EQ(comparePercentile(after, after, "50", 0.95).pValue, 1.0);
  EXPECT_DOUBLE_EQ(comparePercentile(after, ValueSummary{}, "50", 0.95).pValue, 1.0);
}

TEST(ComparePercentile, IntervalOfTheChange) {
  // Points on both sides: the change is a point.
  const PercentileChange point =
      comparePercentile(repeated({{1100, 500}}), repeated({{1000, 400}}), "99", 0.95);
  // All of after is 1100 and all of before 1000, so both percentiles are exact: 100 units and
  // 100/1000 = 10 %.
  EXPECT_TRUE(point.bounded);
  EXPECT_DOUBLE_EQ(point.low, 100);
  EXPECT_DOUBLE_EQ(point.high, 100);
  EXPECT_NEAR(point.lowPercent, 10, 1e-12);
  EXPECT_NEAR(point.highPercent, 10, 1e-12);
  EXPECT_LT(point.pValue, 1e-100);

  // 1..10 against 1..10 at p50: both intervals [2, 9] around 5 at coverage
  // 0.978515625; each half of an interval is taken as half of a normal one
  // of that coverage (z_c = 2.2952...), so the low end combines after's
  // lower half with before's upper half: 3 and 4 units, ln 2.5 and ln 1.8.
  const ValueSummary ten = summaryOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const PercentileChange same = comparePercentile(ten, ten, "50", 0.95);
  // zc is the normal quantile matching the ranks' own coverage, so each half can be rescaled to 95
  // % by z_0.975 / zc.
  const double zc = normalQuantile((1 + 0.978515625) / 2);
  // The 5 is hypot(3, 4): after's lower half 5 - 2 and before's upper half 9 - 5, combined in
  // quadrature.
  const double half = normalQuantile(0.975) * 5 / zc;
  // On the log scale the halves are ln(5/2) and ln(9/5), combined the same way.
  const double logHalf = normalQuantile(0.975) * std::hypot(std::log(2.5), std::log(1.8)) / zc;
  EXPECT_TRUE(same.bounded);
  EXPECT_NEAR(same.low, -half, 1e-12);
  EXPECT_NEAR(same.high, half, 1e-12);
  // expm1 turns the log bound back into a percentage, so the ends are asymmetric around 0 %.
  EXPECT_NEAR(same.lowPercent, std::expm1(-logHalf) * 100, 1e-10);
  EXPECT_NEAR(same.highPercent, std::expm1(logHalf) * 100, 1e-10);

  // Too few for p99 on one side: open on both ends, the test still runs.
  const PercentileChange open = comparePercentile(ten, repeated({{5, 1000}}), "99", 0.95);
  EXPECT_FALSE(open.bounded);
  // Open ends come out as infinities of their sign, in units and in percent alike.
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
  // Expected ends and p-values of Welch's test on the run percentiles, in units and, for the
  // percent ends, on the log scale.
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
      // Runs alike on each side but apart: the exact rank-sum p-value of
      // two samples wholly apart, 2 / C(na + nb, na), not certainty.
      {{8, 8}, {4, 4}, 4, 4, 100, 100, 2.0 / 6},
      {{8, 8, 8}, {4, 4}, 4, 4, 100, 100, 2.0 / 10},
      {{4, 4, 4, 4, 4}, {8, 8, 8, 8, 8}, -4, -4, -50, -50, 2.0 / 252},
  };
  // Where every run on a side is alike, the interval collapses to the point difference, e.g. 8
  // against 4 gives 4 units and 100 %.
  for (const Case& c : cases) {
    const PercentileChange change = compareRunPercentiles(c.after, c.before, 0.95);
    EXPECT_TRUE(change.bounded);
    EXPECT_NEAR(change.low, c.low, 1e-9);
    EXPECT_NEAR(change.high, c.high, 1e-9);
    EXPECT_NEAR(change.lowPercent, c.lowPercent, 1e-8);
    EXPECT_NEAR(change.highPercent, c.highPercent, 1e-8);
    EXPECT_NEAR(change.pValue, c.pValue, 1e-10);
  }
  // A side with one run or none cannot give Welch's test a spread: the change stays open and p is
  // 1.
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
  // Fractional and very large degrees are included; at 10^5 and 2*10^6 the quantile nears the
  // normal 1.959964, and 0.025 gives the negative of the 0.975 value.
  for (const Quantile& q : {Quantile{0.975, 2, 4.3026527297494618},
                            {0.975, 10, 2.2281388519862742},
                            {0.995, 1, 63.656741162871524},
                            {0.999995, 1, 63661.977231105084},
                            {0.975, 2.941176470588235, 3.2187586145328829},
                            {0.75, 3.5, 0.75093702939407866},
                            {0.975, 1e5, 1.9599877075346093},
                            {0.975, 2e6, 1.9599651706763746},
                            {0.025, 10, -2.2281388519862742}}) {
    // The tolerance is relative, 1e-10 of the expected value.
    EXPECT_NEAR(studentTQuantile(q.probability, q.degrees), q.t, 1e-10 * std::fabs(q.t))
        << q.probability << " " << q.degrees;
  }
  struct Tail {
    double t;
    double degrees;
    double upper;
  };
  // Upper tails P(T > t); a negative t must give one minus the tail at -t.
  for (const Tail& t : {Tail{2, 5, 0.050969739414929178},
                        {0.5, 1.5, 0.34028355533497},
                        {10, 3, 0.001064199529207075},
                        {40, 30, 6.8630225972032014e-28},
                        {3, 2e6, 0.0013499146511160679},
                        {-2, 5, 1 - 0.050969739414929178}}) {
    // Relative tolerance again, so the 6.9e-28 tail is checked to its own scale.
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
  // In the last case 2^63 sevens and one 5 meet 2^63 fives: only the single 5's 2^63 pairs tie, a
  // share of 1/(2^63 + 1), which is 0x1p-63 as a double, and the rest are slower.
  for (const Case& c : cases) {
    const RankSum r = rankSumTest(c.after, c.before);
    // Shares are compared as doubles, so exact pair counts must round to the same values.
    EXPECT_DOUBLE_EQ(r.slower, c.slower);
    EXPECT_DOUBLE_EQ(r.faster, c.faster);
    EXPECT_DOUBLE_EQ(r.tied, c.tied);
    EXPECT_NEAR(r.pValue, c.pValue, 1e-12);
  }
}

TEST(Holm, AdjustsStepDown) {
  // Sorted, 0.01, 0.03, 0.04, 0.5 times 4, 3, 2, 1 give 0.04, 0.09, 0.08, 0.5; the running maximum
  // lifts 0.08 to 0.09, and results return in input order.
  const std::vector<double> adjusted = holmAdjusted({0.01, 0.04, 0.03, 0.5});
  const std::vector<double> expected = {0.04, 0.09, 0.09, 0.5};
  ASSERT_EQ(adjusted.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(adjusted[i], expected[i], 1e-15);
  // No p-values give no adjusted ones.
  EXPECT_TRUE(holmAdjusted({}).empty());
}

// Calibration. Each replicate draws three samples of n values: B and C from
// one distribution, A from the same at 1.1 times the scale. B's and C's 95 %
// intervals must cover the true percentile, the interval of A against B the
// true change, and the pooled-percentile test of C against B must raise a
// false alarm (p <= 0.05) no more often than 5 % of the time.
enum class Shape { lognormal, bimodal, longtail, pareto };

struct Family {
  const char* name;
  Shape shape;
};

constexpr Family kFamilies[] = {{"lognormal", Shape::lognormal},
                                {"bimodal", Shape::bimodal},
                                {"longtail", Shape::longtail},
                                {"pareto", Shape::pareto}};
// Every shape is drawn at scale 1000, so a value of 1 on the unit shape becomes about 1000.
constexpr std::uint32_t kScale = 1000;
// Pareto tail exponent: P(Y > y) = y^-1.5 for y >= 1, so the mean is finite but the variance is
// not.
constexpr double kParetoShape = 1.5;

// P(Y <= y) of the continuous shape before rounding, at scale 1.
double cdfOf(Shape shape, double y) {
  if (y <= 0) return 0;
  switch (shape) {
    case Shape::lognormal:
      // Lognormal with log-sd 0.5 and median 1.
      return normalCdf(std::log(y) / 0.5);
    case Shape::bimodal:
      // 70 % near 1 and 30 % near 10, each lognormal with log-sd 0.2.
      return 0.7 * normalCdf(std::log(y) / 0.2) + 0.3 * normalCdf(std::log(y / 10) / 0.2);
    case Shape::longtail:
      // 99 % lognormal with log-sd 1, and 1 % spread evenly from 1000 to 100,000.
      return 0.99 * normalCdf(std::log(y)) + 0.01 * std::clamp((y - 1000) / 99000, 0.0, 1.0);
    case Shape::pareto:
      return y < 1 ? 0 : 1 - std::pow(y, -kParetoShape);
  }
  return 0;
}

// The true percentile of the drawn (rounded) values at a scale: the
// smallest integer x with P(Y < x + 1/2) >= p is ceil(Q_Y(p) - 1/2).
double truePercentile(Shape shape, double p, double scale) {
  // Bisects geometrically, halving the log range each step, since the bracket spans fifteen
  // decades; 200 steps leave high as the smallest y found with cdf >= p.
  double low = 1e-9;
  double high = 1e6;
  for (int i = 0; i < 200; ++i) {
    const double middle = std::sqrt(low * high);
    (cdfOf(shape, middle) < p ? low : high) = middle;
  }
  // Rounding to the nearest integer happens after scaling: a quantile of 0.9996 at scale 1000 is
  // 999.6, and ceil(999.1) = 1000.
  return std::ceil(high * scale - 0.5);
}

std::uint32_t slowerValue(std::uint32_t value) {
  // Rounds half up and caps at 2^32 - 2: 1000 becomes 1100.
  return static_cast<std::uint32_t>(std::min(std::floor(value * 1.1 + 0.5), 4294967294.0));
}

class Sampler {
 public:
  Sampler(Shape shape, std::uint32_t scale, std::uint64_t seed)
      : shape_(shape),
        scale_(scale),
        random_(seed),
        generated_(shape == Shape::lognormal ? gen::DistributionKind::kLognormal
                   : shape == Shape::bimodal ? gen::DistributionKind::kBimodal
                                             : gen::DistributionKind::kLongTail,
                   scale, seed) {}

  // n values; `slower`, when given, receives each of them made 1.1 times
  // slower.
  ValueSummary draw(std::size_t n, ValueSummary* slower) {
    ValueSummary summary;
    // Values go through a fixed buffer of 1024 at a time, so n may be any size without a large
    // allocation.
    std::uint32_t buffer[1024];
    while (n > 0) {
      const std::size_t part = std::min(n, std::size(buffer));
      if (shape_ == Shape::pareto) {
        for (std::size_t i = 0; i < part; ++i) {
          // Pareto draws come from inverting the tail, scale * U^(-1/1.5) with U = 1 - unit(),
          // rounded and capped like slowerValue.
          const double y = scale_ * std::pow(1 - random_.unit(), -1 / kParetoShape);
          buffer[i] = static_cast<std::uint32_t>(std::min(std::floor(y + 0.5), 4294967294.0));
        }
      } else {
        generated_.fill(std::span(buffer, part));
      }
      for (std::size_t i = 0; i < part; ++i) summary.add(buffer[i]);
      if (slower != nullptr) {
        // slower gets the very values drawn, each scaled, so A is a paired transform of this
        // sample rather than an independent one.
        for (std::size_t i = 0; i < part; ++i) slower->add(slowerValue(buffer[i]));
      }
      n -= part;
    }
    return summary;
  }

 private:
  Shape shape_;
  double scale_;
  gen::Prng random_;
  gen::ValueDistribution generated_;
};

struct Tally {
  int trials = 0;
  int covered = 0;
  int open = 0;
  // An open interval counts as covering, and is tallied separately so openness can be checked too.
  void count(bool isCovered, bool isOpen) {
    ++trials;
    covered += isCovered || isOpen;
    open += isOpen;
  }
  double share() const { return static_cast<double>(covered) / trials; }
  double openShare() const { return static_cast<double>(open) / trials; }
};

// Fewer replicates under the sanitizers, whose builds run many times slower:
// the code paths are the same, only the figures are rougher.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kReplicates = 100;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kReplicates = 100;
#else
constexpr int kReplicates = 1000;
#endif
#else
constexpr int kReplicates = 1000;
#endif

TEST(Calibration, IntervalsCoverAndTestsKeepTheirFalseAlarmRate) {
  const char* const percentiles[] = {"50", "99", "99.9"};
  const double levels[] = {0.5, 0.99, 0.999};
  constexpr double kLevel = 0.95;
  // Sampling margin: 1000 replicates put a share's sd near 0.7 %.
  const double coverageFloor = kReplicates >= 1000 ? 0.94 : 0.90;
  // The false-alarm ceiling sits above 5 % by the same margin of sampling noise.
  const double falseAlarmCeiling = kReplicates >= 1000 ? 0.065 : 0.12;
  std::printf(
      "Calibration at 95 %%, %d replicates each (open ends count as covering)\n"
      "%-10s %6s %6s | %-14s | %-22s %-10s | %-12s %-12s\n",
      kReplicates, "shape", "n", "p", "one-sample", "change % / units", "open", "false alarm",
      "power x1.1");
  for (const Family& family : kFamilies) {
    for (const std::size_t n : {std::size_t{300}, std::size_t{1000}, std::size_t{20000}}) {
      // Per percentile: one-sample coverage, change coverage in percent and in units, false alarms
      // and detections.
      Tally single[3];
      Tally ratio[3];
      Tally units[3];
      int falseAlarms[3] = {};
      int detected[3] = {};
      int rankSumAlarms = 0;
      double truthB[3];
      double truthA[3];
      for (int i = 0; i < 3; ++i) {
        truthB[i] = truePercentile(family.shape, levels[i], kScale);
        // slowerValue keeps order, so A's true percentile is slowerValue of C's, which equals B's.
        truthA[i] = slowerValue(static_cast<std::uint32_t>(truthB[i]));
      }
      for (int r = 0; r < kReplicates; ++r) {
        // Shape, n and replicate sit in separate bit ranges; base takes 2s + 1 and again 2s + 2,
        // one odd and one even, so no two samplers share a seed.
        const std::uint64_t seed = (static_cast<std::uint64_t>(family.shape) << 40) ^ (n << 20) ^
                                   static_cast<std::uint64_t>(r);
        // A is C at 1.1 times the scale: independent of B, and its true
        // percentile is C's, scaled and rounded the same way.
        Sampler base(family.shape, kScale, seed * 2 + 1);
        Sampler again(family.shape, kScale, seed * 2 + 2);
        const ValueSummary b = base.draw(n, nullptr);
        ValueSummary a;
        const ValueSummary c = again.draw(n, &a);
        for (int i = 0; i < 3; ++i) {
          const PercentileInterval interval = percentileInterval(b, percentiles[i], kLevel);
          // Covered when each end is open or lies on the right side of the truth.
          single[i].count((!interval.lowBounded || interval.low <= truthB[i]) &&
                              (!interval.highBounded || truthB[i] <= interval.high),
                          !interval.lowBounded || !interval.highBounded);
          const PercentileChange change = comparePercentile(a, b, percentiles[i], kLevel);
          // At truth 1000 the slower one is 1100, a true change of 10 % and 100 units.
          const double truePercent = (truthA[i] / truthB[i] - 1) * 100;
          const double trueUnits = truthA[i] - truthB[i];
          ratio[i].count(change.lowPercent <= truePercent && truePercent <= change.highPercent,
                         !change.bounded);
          units[i].count(change.low <= trueUnits && trueUnits <= change.high, !change.bounded);
          // A against B differs in truth, so p <= 0.05 here is a detection.
          detected[i] += change.pValue <= 0.05;
          // C and B share a distribution, so any p <= 0.05 is a false alarm.
          falseAlarms[i] += comparePercentile(c, b, percentiles[i], kLevel).pValue <= 0.05;
        }
        // The rank-sum test runs once per replicate, not per percentile.
        rankSumAlarms += rankSumTest(c, b).pValue <= 0.05;
      }
      for (int i = 0; i < 3; ++i) {
        std::printf(
            "%-10s %6zu %6s | %5.1f %% open %3.0f %% | %5.1f %% / %5.1f %% open %3.0f %% | %5.1f "
            "%% | %5.1f %%\n",
            family.name, n, percentiles[i], 100 * single[i].share(), 100 * single[i].openShare(),
            100 * ratio[i].share(), 100 * units[i].share(), 100 * ratio[i].openShare(),
            100.0 * falseAlarms[i] / kReplicates, 100.0 * detected[i] / kReplicates);
        SCOPED_TRACE(testing::Message() << family.name << " n " << n << " p" << percentiles[i]);
        EXPECT_GE(single[i].share(), coverageFloor);
        EXPECT_GE(ratio[i].share(), coverageFloor);
        EXPECT_GE(units[i].share(), coverageFloor);
        EXPECT_LE(static_cast<double>(falseAlarms[i]) / kReplicates, falseAlarmCeiling);
        // Covering by staying open, or never raising an alarm, proves
        // nothing: with 20,000 values every interval closes, and a 10 %
        // shift of the median is found.
        if (n >= 20000) {
          EXPECT_EQ(single[i].open + ratio[i].open, 0);
          if (i == 0) {
            // Power is required only at the median: nine replicates in ten.
            EXPECT_GE(detected[i], kReplicates * 9 / 10);
          }
        }
      }
      std::printf("%-10s %6zu rank-sum false alarm %5.1f %%\n", family.name, n,
                  100.0 * rankSumAlarms / kReplicates);
      EXPECT_LE(static_cast<double>(rankSumAlarms) / kReplicates, falseAlarmCeiling);
    }
  }
  std::fflush(stdout);
}

// Runs: five runs a side of 400 events each, each run's percentile one
// sample of Welch's test; A's runs are C's made 1.1 times slower.
TEST(Calibration, RunPercentilesCoverAndKeepTheirFalseAlarmRate) {
  constexpr std::size_t kRuns = 5;
  constexpr std::size_t kEvents = 400;
  const char* const percentiles[] = {"50", "99"};
  const double coverageFloor = kReplicates >= 1000 ? 0.94 : 0.90;
  const double falseAlarmCeiling = kReplicates >= 1000 ? 0.065 : 0.12;
  for (const Family& family : kFamilies) {
    int covered[2] = {};
    int falseAlarms[2] = {};
    for (int r = 0; r < kReplicates; ++r) {
      // Seeds on each side differ by one and step by two, so every replicate's two samplers get
      // seeds no other sampler uses.
      Sampler base(family.shape, kScale, 0x5EED0000u + static_cast<std::uint64_t>(r) * 2);
      Sampler again(family.shape, kScale, 0x5EED0001u + static_cast<std::uint64_t>(r) * 2);
      std::vector<std::uint32_t> b[2];
      std::vector<std::uint32_t> c[2];
      std::vector<std::uint32_t> a[2];
      for (std::size_t run = 0; run < kRuns; ++run) {
        ValueSummary slower;
        const ValueSummary bRun = base.draw(kEvents, nullptr);
        // Each of C's runs also yields the same run made 1.1 times slower, which becomes one of
        // A's runs.
        const ValueSummary cRun = again.draw(kEvents, &slower);
        for (int i = 0; i < 2; ++i) {
          b[i].push_back(bRun.valueAtPercentile(percentiles[i]));
          c[i].push_back(cRun.valueAtPercentile(percentiles[i]));
          a[i].push_back(slower.valueAtPercentile(percentiles[i]));
        }
      }
      for (int i = 0; i < 2; ++i) {
        const PercentileChange change = compareRunPercentiles(a[i], b[i], 0.95);
        EXPECT_TRUE(change.bounded);
        // The true change is taken as 10 %; rounding of small percentiles can shift it slightly.
        covered[i] += change.lowPercent <= 10 && 10 <= change.highPercent;
        falseAlarms[i] += compareRunPercentiles(c[i], b[i], 0.95).pValue <= 0.05;
      }
    }
    for (int i = 0; i < 2; ++i) {
      std::printf("runs %-10s %zu x %zu p%-4s | change %% %5.1f %% | false alarm %5.1f %%\n",
                  family.name, kRuns, kEvents, percentiles[i], 100.0 * covered[i] / kReplicates,
                  100.0 * falseAlarms[i] / kReplicates);
      SCOPED_TRACE(testing::Message() << family.name << " p" << percentiles[i]);
      EXPECT_GE(static_cast<double>(covered[i]) / kReplicates, coverageFloor);
      EXPECT_LE(static_cast<double>(falseAlarms[i]) / kReplicates, falseAlarmCeiling);
    }
  }
  std::fflush(stdout);
}

// The regression that went unseen: one event code, 2,454 events after and
// 2,475 before, 2 % of after's dwell times 20 times longer. The pooled p99
// test must stand out even after Holm's correction for 100 comparisons.
TEST(Power, TailRegressionIsFoundAtP99) {
  Sampler base(Shape::lognormal, kScale, 41);
  Sampler again(Shape::lognormal, kScale, 42);
  const ValueSummary before = base.draw(2475, nullptr);
  std::vector<std::uint32_t> values(2454);
  // After's values come from a separate generator seeded 43, not from the samplers above.
  gen::ValueDistribution(gen::DistributionKind::kLognormal, kScale, 43).fill(values);
  ValueSummary after;
  for (std::size_t i = 0; i < values.size(); ++i)
    after.add(i % 50 == 0 ? values[i] * 20 : values[i]);
  const PercentileChange p99 = comparePercentile(after, before, "99", 0.95);
  const PercentileChange p50 = comparePercentile(after, before, "50", 0.95);
  const RankSum rankSum = rankSumTest(after, before);
  std::printf(
      "tail regression: p99 %+.0f %% [%+.0f %%, %+.0f %%] p = %.2g; p50 p = %.2g; "
      "rank-sum p = %.2g\n",
      (static_cast<double>(after.valueAtPercentile("99")) / before.valueAtPercentile("99") - 1) *
          100,
      p99.lowPercent, p99.highPercent, p99.pValue, p50.pValue, rankSum.pValue);
  // Holm multiplies the smallest p-value by at most the number of comparisons, so p below 0.05 /
  // 100 survives 100 of them; the further factor of 100 is margin.
  EXPECT_LT(p99.pValue, 0.05 / 100 / 100);
  // The low end of the p99 change must lie above +100 %, so the interval rules out anything less
  // than a doubling.
  EXPECT_GT(p99.lowPercent, 100);
}

// Whatever the summaries, nothing comes out NaN or out of its range.
TEST(Statistics, NoNaNOnAnyInput) {
  gen::Prng random(99);
  const auto randomSummary = [&]() {
    // Seven cases: empty, a few copies of an edge value, near half of 2^64 copies, both extremes
    // of the range together, and, three times in seven, random values.
    switch (random.below(7)) {
      case 0:
        return ValueSummary{};
      case 1: {
        // 0 and 4294967295 are the ends of the value range; 2047 and 2048 lie either side of 2048.
        const std::uint32_t edges[] = {0, 1, 2047, 2048, 4294967295u};
        return repeated({{edges[random.below(5)], 1 + random.below(3)}});
      }
      case 2:
        return repeated({{random.below(5000), std::numeric_limits<std::uint64_t>::max() / 2 - 1}});
      case 3:
        return repeated({{0, 1 + random.below(1000000)}, {4294967295u, 1 + random.below(1000000)}});
      default: {
        ValueSummary summary;
        // Either a handful, up to 9, or up to 5000 values.
        const std::uint32_t count = 1 + random.below(random.below(2) == 0 ? 9 : 5000);
        const std::uint64_t top = std::uint64_t{1} << random.below(33);  // up to 2^32
        for (std::uint32_t i = 0; i < count; ++i) summary.add(random.below(top));
        return summary;
      }
    }
  };
  // Includes the extremes, more digits than a double holds and a malformed "7x".
  const char* const percentiles[] = {"0.001",
                                     "0.5",
                                     "1",
                                     "50",
                                     "90",
                                     "99",
                                     "99.9",
                                     "99.99",
                                     "99.999",
                                     "100",
                                     "33.33333333333333333333333",
                                     "7x"};
  // Levels include the degenerate 0 and 1 and a NaN.
  const double levels[] = {0.5, 0.9, 0.95, 0.99, 0.99999, 0, 1, std::nan("")};
  // Only NaN fails: infinite ends are how open intervals come out.
  const auto finite = [](double x) { return !std::isnan(x); };
  for (int trial = 0; trial < 400; ++trial) {
    const ValueSummary a = randomSummary();
    const ValueSummary b = randomSummary();
    const char* percentile = percentiles[random.below(std::size(percentiles))];
    const double level = levels[random.below(std::size(levels))];
    SCOPED_TRACE(testing::Message() << "trial " << trial << " p" << percentile << " level " << level
                                    << " counts " << a.count() << " " << b.count());
    const PercentileInterval interval = percentileInterval(a, percentile, level);
    EXPECT_TRUE(interval.coverage >= 0 && interval.coverage <= 1);
    if (interval.lowBounded) {
      EXPECT_LE(interval.low, interval.estimate);
    }
    if (interval.highBounded) {
      EXPECT_GE(interval.high, interval.estimate);
    }
    const PercentileChange change = comparePercentile(a, b, percentile, level);
    for (const double x : {change.low, change.high, change.lowPercent, change.highPercent}) {
      EXPECT_TRUE(finite(x));
    }
    EXPECT_TRUE(change.pValue >= 0 && change.pValue <= 1);
    EXPECT_LE(change.low, change.high);
    EXPECT_LE(change.lowPercent, change.highPercent);
    // Several percentiles at once: the same as one by one.
    const std::vector<PercentileChange> batch = comparePercentiles(a, b, {"90", percentile}, level);
    ASSERT_EQ(batch.size(), 2u);
    const PercentileChange p90 = comparePercentile(a, b, "90", level);
    // Compared with EXPECT_EQ: the batch must give bit-identical results, not merely close ones.
    for (const auto& [one, other] : {std::pair{batch[0], p90}, std::pair{batch[1], change}}) {
      EXPECT_EQ(one.low, other.low);
      EXPECT_EQ(one.high, other.high);
      EXPECT_EQ(one.lowPercent, other.lowPercent);
      EXPECT_EQ(one.highPercent, other.highPercent);
      EXPECT_EQ(one.bounded, other.bounded);
      EXPECT_EQ(one.pValue, other.pValue);
    }
    const RankSum rankSum = rankSumTest(a, b);
    EXPECT_TRUE(rankSum.pValue >= 0 && rankSum.pValue <= 1);
    // Shares only sum to one when both sides have values; with an empty side there are no pairs.
    if (!a.empty() && !b.empty()) {
      EXPECT_NEAR(rankSum.slower + rankSum.faster + rankSum.tied, 1, 1e-12);
    }
    // 0 to 4 runs a side, so sides too small for Welch's test are exercised.
    std::vector<std::uint32_t> runsA(random.below(5));
    std::vector<std::uint32_t> runsB(random.below(5));
    // A mixes zeros with full-range values and B small values with the maximum, so both extremes
    // of the range reach the comparison.
    for (auto& v : runsA) v = random.below(3) == 0 ? 0 : static_cast<std::uint32_t>(random.next());
    for (auto& v : runsB) v = random.below(3) == 0 ? 4294967295u : random.below(100);
    const PercentileChange runs = compareRunPercentiles(runsA, runsB, level);
    for (const double x : {runs.low, runs.high, runs.lowPercent, runs.highPercent}) {
      EXPECT_TRUE(finite(x));
    }
    EXPECT_TRUE(runs.pValue >= 0 && runs.pValue <= 1);
    EXPECT_LE(runs.low, runs.high);
  }
}

}  // namespace
}  // namespace kumv
