/*
 * Checks AutoRangeHistogram's counting: the state it reaches from given value sequences, how far
 * held values merge when it settles, what binAt answers for bad indices, empty histograms and
 * bounds past 32 bits, exact bin edges at every ladder width, and invariants over random streams.
 * A histogram that holds values keeps them aside until a binAt read in range settles it, so the
 * tests read bin 0 to force that step. State and expectState compare a whole snapshot at once:
 * width, range, non-empty bins, held values in order, and the binned total.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "analysis/auto_range_histogram.h"
#include "histogram_state.h"
#include "test_names.h"

namespace kumv {
namespace {

using Values = std::vector<std::uint32_t>;
using BinCounts = std::map<int, std::uint32_t>;  // non-empty bins only

// Expected snapshot; bins lists only non-empty bins, and total counts binned values only, never
// held ones.
struct State {
  std::uint32_t width;
  std::uint64_t low;
  std::uint64_t high;
  BinCounts bins;
  Values lowHeld;
  Values highHeld;
  std::uint64_t total;
};

// Dropping zero bins lets a case compare against a short map whatever the bin count.
BinCounts nonEmptyBins(const AutoRangeHistogram& h) {
  BinCounts counts;
  for (int i = 0; i < h.binCount(); ++i) {
    if (h.bins()[i] != 0) counts[i] = h.bins()[i];
  }
  return counts;
}

// Held values compare as ordered vectors, so a case must list them in the order the histogram
// keeps them, such as {990, 980}.
void expectState(const AutoRangeHistogram& h, const State& s) {
  EXPECT_EQ(h.binWidth(), s.width);
  EXPECT_EQ(h.rangeLow(), s.low);
  EXPECT_EQ(h.rangeHigh(), s.high);
  EXPECT_EQ(nonEmptyBins(h), s.bins);
  EXPECT_EQ(Values(h.lowOutliers().begin(), h.lowOutliers().end()), s.lowHeld);
  EXPECT_EQ(Values(h.highOutliers().begin(), h.highOutliers().end()), s.highHeld);
  EXPECT_EQ(h.binnedTotal(), s.total);
}

Values repeat(std::uint32_t value, int times) {
  return Values(static_cast<std::size_t>(times), value);
}

Values concat(std::initializer_list<Values> parts) {
  Values all;
  for (const Values& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// For example stepping(1101, 10, 10) gives 1101, 1111, up to 1191.
Values stepping(std::uint32_t first, std::uint32_t step, int count) {
  Values v;
  for (int i = 0; i < count; ++i) v.push_back(first + step * static_cast<std::uint32_t>(i));
  return v;
}

struct HistogramCase {
  const char* name;
  int binCount;
  bool hold;
  Values values;
  bool settle;  // read bin 0 once at the end
  State expected;
};

void PrintTo(const HistogramCase& c, std::ostream* out) { *out << c.name; }

class HistogramStates : public ::testing::TestWithParam<HistogramCase> {};

// Reading bin 0 is only for settling; its answer is ignored.
TEST_P(HistogramStates, EndsInState) {
  const HistogramCase& c = GetParam();
  AutoRangeHistogram h(c.binCount, 10, 5);
  h.setHoldOutliers(c.hold);
  for (std::uint32_t v : c.values) h.add(v);
  if (c.settle) {
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
    h.binAt(0, lower, upper);
  }
  expectState(h, c.expected);
}

// In HoldingAllTenHeld these ten values fix no range: width, bounds and total stay 0 and all ten
// are held high, in arrival order.
const Values kFirstTen{1000, 1010, 990, 1005, 1020, 980, 1001, 1002, 1003, 1004};

// With range 999 to 1099 and width 1 a value v lands in bin v - 999, so 1000 goes to bin 1 and
// 1050 to bin 51, while 990 and 980 stay held. A lone first value v takes bin 51 of a width-1
// range from v - 51, as 1050 and 100 show; 99 would need a start below 0, so its range starts at 0
// and 99 takes bin 99. Width 100000000 puts 1200000000 in bin 12 and 4294967295 in bin 42.
INSTANTIATE_TEST_SUITE_P(
    Examples, HistogramStates,
    ::testing::Values(
        HistogramCase{
            "HoldingAllTenHeld", 100, true, kFirstTen, false, {0, 0, 0, {}, kFirstTen, {}, 0}},
        HistogramCase{"HoldingEleventhFitsTheRange",
                      100,
                      true,
                      concat({kFirstTen, {1050}}),
                      false,
                      {1,
                       999,
                       1099,
                       {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {11, 1}, {21, 1}, {51, 1}},
                       {990, 980},
                       {},
                       9}},
        HistogramCase{"HoldingHighValuesHeld",
                      100,
                      true,
                      concat({kFirstTen, {1050, 1200, 1101}}),
                      false,
                      {1,
                       999,
                       1099,
                       {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {11, 1}, {21, 1}, {51, 1}},
                       {990, 980},
                       {1200, 1101},
                       9}},
        HistogramCase{"HoldingSettleRefitsAndKeepsLimits",
                      100,
                      true,
                      concat({kFirstTen, {1050, 1200, 1101}}),
                      true,
                      {5,
                       995,
                       1495,
                       {{1, 5}, {2, 1}, {3, 1}, {5, 1}, {11, 1}, {21, 1}, {41, 1}},
                       {990, 980},
                       {},
                       11}},
        HistogramCase{"ScaleFiftyBins",
                      50,
                      false,
                      {7, 3, 120},
                      false,
                      {5, 0, 250, {{0, 1}, {1, 1}, {24, 1}}, {}, {}, 3}},
        HistogramCase{"RangeFromZeroKeepsZero",
                      100,
                      false,
                      {0, 60, 150},
                      false,
                      {5, 0, 500, {{0, 1}, {12, 1}, {30, 1}}, {}, {}, 3}},
        HistogramCase{
            "NewBinBelowOldRange",
            100,
            true,
            concat(
                {repeat(1050, 11), {999, 1000, 1001, 1002, 1003}, stepping(1101, 10, 10), {1201}}),
            false,
            {5,
             995,
             1495,
             {{0, 1},
              {1, 4},
              {11, 11},
              {21, 1},
              {23, 1},
              {25, 1},
              {27, 1},
              {29, 1},
              {31, 1},
              {33, 1},
              {35, 1},
              {37, 1},
              {39, 1},
              {41, 1}},
             {},
             {},
             27}},
        HistogramCase{"EqualValuesAreNotExchanged",
                      100,
                      true,
                      concat({repeat(1050, 11), repeat(2000, 11)}),
                      false,
                      {10, 1030, 2030, {{2, 11}, {97, 11}}, {}, {}, 22}},
        HistogramCase{"FirstValue99", 100, false, {99}, false, {1, 0, 100, {{99, 1}}, {}, {}, 1}},
        HistogramCase{
            "FirstValue100", 100, false, {100}, false, {1, 49, 149, {{51, 1}}, {}, {}, 1}},
        HistogramCase{
            "FirstValue1050", 100, false, {1050}, false, {1, 999, 1099, {{51, 1}}, {}, {}, 1}},
        HistogramCase{"WidthTenMillionGoesToHundredMillion",
                      100,
                      false,
                      {0, 1200000000},
                      false,
                      {100000000, 0, 10000000000ull, {{0, 1}, {12, 1}}, {}, {}, 2}},
        HistogramCase{"LadderTopAndValuesAboveTwoToThe31",
                      100,
                      false,
                      {0, 4294967295u},
                      false,
                      {100000000, 0, 10000000000ull, {{0, 1}, {42, 1}}, {}, {}, 2}},
        HistogramCase{"LowLimitBelowZeroMergesEveryLowValue",
                      100,
                      true,
                      concat({repeat(100, 11), stepping(0, 1, 11), repeat(200, 11)}),
                      true,
                      {5, 0, 500, {{0, 5}, {1, 5}, {2, 1}, {20, 11}, {40, 11}}, {}, {}, 33}},
        // A holding histogram that counted nothing yet: every held value ends in a bin.
        HistogramCase{
            "EmptySettleOneValue", 100, true, {5000}, true, {1, 4949, 5049, {{51, 1}}, {}, {}, 1}},
        HistogramCase{"EmptySettleValuesFarApart",
                      100,
                      true,
                      {1050, 2000, 1000},
                      true,
                      {50, 950, 5950, {{1, 1}, {2, 1}, {21, 1}}, {}, {}, 3}}),
    testing::caseName);

// A value held outside a settled range, and whether settling should bin it.
struct ReachCase {
  const char* name;
  std::uint32_t held;
  bool merged;
};

void PrintTo(const ReachCase& c, std::ostream* out) { *out << c.name; }

class ReachLimits : public ::testing::TestWithParam<ReachCase> {};

// A held value 994 or 1103 is binned on settling, while 993 and 1104 stay held.
TEST_P(ReachLimits, MergeOnlyWithinFiveBins) {
  // Range 999 to 1098 with width 1.
  AutoRangeHistogram h(100, 10, 5);
  // Eleven equal values fix the range while holding is on, its default here.
  for (int i = 0; i < 11; ++i) h.add(1050);
  // Outside the range, so it is held until the read below.
  h.add(GetParam().held);
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
  h.binAt(0, lower, upper);
  // Merged gives 12 binned and none held; otherwise 11 binned and one held.
  EXPECT_EQ(h.binnedTotal(), GetParam().merged ? 12u : 11u);
  EXPECT_EQ(h.lowOutliers().size() + h.highOutliers().size(), GetParam().merged ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Limits, ReachLimits,
                         ::testing::Values(ReachCase{"Low994", 994, true},
                                           ReachCase{"Low993", 993, false},
                                           ReachCase{"High1103", 1103, true},
                                           ReachCase{"High1104", 1104, false}),
                         testing::caseName);

// Indexes -1 and 100 are outside 100 bins: all-ones comes back, the bounds keep their old values
// and nothing settles. The held 7 is binned only by the in-range read, landing in bin 7 with
// bounds 7 and 7, so a width-1 bin's upper bound is inclusive.
TEST(HistogramRead, IndexOutsideTheBinsAnswersAllBitsAndDoesNotSettle) {
  AutoRangeHistogram h(100, 10, 5);
  h.add(7);
  std::uint32_t lower = 123;
  std::uint32_t upper = 456;
  EXPECT_EQ(h.binAt(-1, lower, upper), 0xFFFFFFFFu);
  EXPECT_EQ(h.binAt(100, lower, upper), 0xFFFFFFFFu);
  EXPECT_EQ(lower, 123u);
  EXPECT_EQ(upper, 456u);
  EXPECT_FALSE(h.settled());
  EXPECT_EQ(h.lowOutliers().size(), 1u);
  EXPECT_EQ(h.binAt(7, lower, upper), 1u);
  EXPECT_TRUE(h.settled());
  EXPECT_EQ(lower, 7u);
  EXPECT_EQ(upper, 7u);
}

// Every index of an empty histogram answers 0 with bounds 0 and all-ones; the read settles it and
// turns holding off.
TEST(HistogramRead, EmptyHistogramReportsWidthZeroBounds) {
  AutoRangeHistogram h(100, 10, 5);
  for (int i : {0, 50, 99}) {
    std::uint32_t lower = 1;
    std::uint32_t upper = 1;
    EXPECT_EQ(h.binAt(i, lower, upper), 0u);
    EXPECT_EQ(lower, 0u);
    EXPECT_EQ(upper, 0xFFFFFFFFu);
  }
  EXPECT_TRUE(h.settled());
  EXPECT_FALSE(h.holdOutliers());
}

// With holding off, 0 and 4294967295 fit width 100000000 from 0, so bin 42 spans 4200000000 to
// 4299999999; that upper bound passes 2^32 and comes back as 5032703, and bin 99's lower bound
// 9900000000 is likewise cut to 32 bits.
TEST(HistogramRead, BoundsAreReportedInThirtyTwoBits) {
  AutoRangeHistogram h(100, 10, 5);
  h.setHoldOutliers(false);
  h.add(0);
  h.add(4294967295u);
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
  EXPECT_EQ(h.binAt(42, lower, upper), 1u);
  EXPECT_EQ(lower, 4200000000u);
  EXPECT_EQ(upper, 4299999999u - 4294967296u);  // past 2^32 the bound wraps
  h.binAt(99, lower, upper);
  EXPECT_EQ(lower, static_cast<std::uint32_t>(9900000000ull));
}

TEST(HistogramCounting, EveryWidthPlacesBinEdgesExactly) {
  const std::uint32_t ladder[] = {1,       5,       10,       50,       100,    500,
                                  1000,    5000,    10000,    50000,    100000, 500000,
                                  1000000, 5000000, 10000000, 100000000};
  std::mt19937_64 random(3);
  for (std::uint32_t width : ladder) {
    const std::uint64_t w = width;
    // A range whose last bins reach the top of the 32-bit values.
    const std::uint64_t lastStart = std::uint64_t{0xFFFFFFFFu} / w * w;
    const std::uint64_t top = lastStart >= w * 99 ? lastStart - w * 99 : 0;
    for (std::uint64_t low : {std::uint64_t{0}, w * 7, top}) {
      AutoRangeHistogram h(100, 10, 5);
      // Setting the state directly fixes the range, so the adds below only count.
      HistogramStateAccess::set(h, width, low, {});
      std::vector<std::uint32_t> expected(100, 0);
      auto place = [&](std::uint64_t value) {
        // Values past the range or 32 bits are skipped, so expected holds only what the bins can
        // take.
        if (value < low || value >= low + std::uint64_t{width} * 100 || value > 0xFFFFFFFFu) return;
        h.add(static_cast<std::uint32_t>(value));
        ++expected[(value - low) / width];
      };
      // k reaches 100 so the probes just past the last bin are tried and dropped.
      for (std::uint64_t k = 0; k <= 100; ++k) {
        // Each bin gets its first value, its last value and a random value inside it.
        place(low + k * width);
        place(low + k * width + width - 1);
        place(low + k * width + random() % width);
      }
      ASSERT_EQ(std::vector<std::uint32_t>(h.bins().begin(), h.bins().end()), expected)
          << "width " << width << " from " << low;
    }
  }
}

// After every add: nothing lost, held values outside the range, the range
// made of whole bins; fits made while counting start on a multiple of the width.
void checkInvariants(const AutoRangeHistogram& h, std::uint64_t added) {
  // The bins must sum to the total the histogram reports.
  const std::uint64_t binned = std::accumulate(h.bins().begin(), h.bins().end(), std::uint64_t{0});
  ASSERT_EQ(binned, h.binnedTotal());
  // Nothing is lost: binned plus held equals the count added.
  ASSERT_EQ(binned + h.lowOutliers().size() + h.highOutliers().size(), added);
  // The range spans exactly binCount whole bins.
  ASSERT_EQ(h.rangeHigh(), h.rangeLow() + static_cast<std::uint64_t>(h.binCount()) * h.binWidth());
  // Until something is binned, width and range can be 0, as in HoldingAllTenHeld, so the
  // held-value checks are skipped.
  if (h.binnedTotal() == 0) return;
  for (std::uint32_t v : h.lowOutliers()) ASSERT_LT(v, h.rangeLow());
  for (std::uint32_t v : h.highOutliers()) ASSERT_GE(v, h.rangeHigh());
  if (h.binWidth() > 1) {
    ASSERT_EQ(h.rangeLow() % h.binWidth(), 0u);
  }
}

TEST(HistogramProperties, RandomStreamsLoseNothing) {
  std::mt19937_64 random(20261212);
  for (int round = 0; round < 400; ++round) {
    // Rounds alternate holding, and every third round uses 50 bins.
    const bool hold = round % 2 == 0;
    const int binCount = round % 3 == 0 ? 50 : 100;
    AutoRangeHistogram h(binCount, 10, 5);
    h.setHoldOutliers(hold);
    const int kind = round % 4;
    const int count = 1 + static_cast<int>(random() % 3000);
    for (int i = 0; i < count; ++i) {
      std::uint32_t v = 0;
      // Kind 0 spans all 32 bits, kind 1 stays in 1000 to 1199, kind 2 is mostly below 5000 with
      // one value in fifty drawn from the full range, and kind 3 adds 0 to 6 to a power of two,
      // reaching every magnitude.
      switch (kind) {
        case 0:
          v = static_cast<std::uint32_t>(random());
          break;
        case 1:
          v = 1000 + static_cast<std::uint32_t>(random() % 200);
          break;
        case 2:
          v = static_cast<std::uint32_t>(random() % 50 == 0 ? random() : random() % 5000);
          break;
        default:
          v = static_cast<std::uint32_t>(1u << (random() % 32)) +
              static_cast<std::uint32_t>(random() % 7);
          break;
      }
      h.add(v);
      checkInvariants(h, static_cast<std::uint64_t>(i) + 1);
      // An ASSERT inside checkInvariants only returns from it, so the test checks for a fatal
      // failure itself and stops at the first broken value.
      if (::testing::Test::HasFatalFailure()) return;
    }
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
    // Settling must keep every invariant too.
    h.binAt(0, lower, upper);
    checkInvariants(h, static_cast<std::uint64_t>(count));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// With holding at its default, 1, 5 or 10 values, small or full-range, all end in bins after
// settling, with none held.
TEST(HistogramProperties, SmallSettledRecordingsCountEveryValue) {
  std::mt19937_64 random(7);
  for (int count : {1, 5, 10}) {
    for (int round = 0; round < 200; ++round) {
      AutoRangeHistogram h(100, 10, 5);
      for (int i = 0; i < count; ++i) {
        h.add(round % 2 ? static_cast<std::uint32_t>(random())
                        : static_cast<std::uint32_t>(random() % 300));
      }
      std::uint32_t lower = 0;
      std::uint32_t upper = 0;
      h.binAt(0, lower, upper);
      ASSERT_EQ(h.binnedTotal(), static_cast<std::uint64_t>(count));
      ASSERT_TRUE(h.lowOutliers().empty());
      ASSERT_TRUE(h.highOutliers().empty());
    }
  }
}

}  // namespace
}  // namespace kumv
