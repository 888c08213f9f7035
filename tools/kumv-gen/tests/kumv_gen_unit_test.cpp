/*
 * Unit tests for the kumv-gen generator check three things: the natural log and exp helpers
 * against the standard library, the values a ValueDistribution draws for a seed, and the CSV event
 * line parser. Small helpers draw a batch from a fresh distribution and then measure either the
 * share inside a closed range or the median. Each test therefore builds its own generator and
 * shares no state with the others. The CSV test drives parseCsvLine through a table of lines, each
 * with an expected kind, fields and problem message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "csv_events.h"
#include "value_distribution.h"

namespace kumv::gen {
namespace {

// Builds a fresh ValueDistribution on each call, so two calls with the same kind, scale and seed
// must give identical vectors. The vector is sized first because fill writes into the storage it
// is given.
std::vector<std::uint32_t> drawValues(DistributionKind kind, std::uint32_t scale,
                                      std::uint64_t seed, std::size_t count) {
  ValueDistribution distribution(kind, scale, seed);
  std::vector<std::uint32_t> values(count);
  distribution.fill(values);
  return values;
}

// Counts values in the closed range [low, high] and divides by the total. An empty vector would
// divide zero by zero and give NaN, so every caller here passes a nonempty draw.
double shareOf(const std::vector<std::uint32_t>& values, std::uint32_t low, std::uint32_t high) {
  const auto inside = std::count_if(values.begin(), values.end(),
                                    [&](std::uint32_t v) { return v >= low && v <= high; });
  return static_cast<double>(inside) / static_cast<double>(values.size());
}

// Takes the vector by value because nth_element reorders it. For an even count it returns the
// upper middle element, not an average: for 200000 values that is index 100000.
std::uint32_t medianOf(std::vector<std::uint32_t> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The log tolerance is relative to |log x| but floored at 1e-13, so near x = 1, where log is about
// zero, the check becomes absolute. Exp is compared by ratio because its results span from about
// e^-690 to e^690.
TEST(GeneratorMath, LogAndExpAgreeWithTheLibrary) {
  for (double x : {1e-300, 1e-30, 2.0e-16, 0.001, 0.25, 0.5, 0.70710678, 0.99999, 1.0, 1.0000001,
                   1.5, 2.0, 3.0, 10.0, 12345.678, 1e30}) {
    EXPECT_NEAR(naturalLog(x), std::log(x), 1e-13 * std::max(1.0, std::fabs(std::log(x))))
        << "x = " << x;
  }
  for (double x :
       {-690.0, -20.0, -1.0, -0.5, -0.0054, 0.0, 1e-9, 0.0054, 0.5, 1.0, 3.7, 20.0, 300.0, 690.0}) {
    EXPECT_NEAR(naturalExp(x) / std::exp(x), 1.0, 1e-13) << "x = " << x;
  }
}

// The values for one seed are part of the generator's contract: a recording
// made from a seed is the same on every platform and in every version.
TEST(GeneratorDistributions, SeedGivesPinnedValues) {
  // hashOfManyValues pins the whole sequence of draws, while firstValues gives a readable diff
  // when only the start changes.
  struct Case {
    DistributionKind kind;
    std::vector<std::uint32_t> firstValues;
    std::uint64_t hashOfManyValues;
  };
  const Case cases[] = {
      {DistributionKind::kUniform, {1116, 128, 895, 1139, 443, 1776}, 17722313652978401860u},
      {DistributionKind::kLognormal, {1049, 701, 452, 2878, 882, 1192}, 3207998202632806184u},
      {DistributionKind::kBimodal, {1019, 8675, 728, 1526, 951, 1073}, 13466923811600269052u},
      {DistributionKind::kLongTail, {1100, 491, 205, 8281, 777, 1421}, 2004305447627836640u},
      {DistributionKind::kConstant, {1000, 1000, 1000, 1000, 1000, 1000}, 12784944349459662245u},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(distributionName(test.kind)));
    // Every case uses scale 1000, seed 42 and 100000 draws, so changing any of these invalidates
    // all the pinned numbers.
    const auto values = drawValues(test.kind, 1000, 42, 100000);
    EXPECT_EQ(std::vector(values.begin(), values.begin() + 6), test.firstValues);
    std::uint64_t hash = 0xcbf29ce484222325;  // FNV-1a over the values
    // Each 32-bit value is XORed in whole rather than byte by byte, and the multiply wraps modulo
    // 2^64.
    for (std::uint32_t value : values) hash = (hash ^ value) * 0x100000001b3;
    EXPECT_EQ(hash, test.hashOfManyValues);
  }
}

// kConstant is left out. Drawing 3100 values in one fill must match drawing them in pieces of 1,
// 3, 1, 2050 and 1045 (which also sum to 3100), so fill must carry its position across calls.
TEST(GeneratorDistributions, SequenceDoesNotDependOnHowItIsDrawn) {
  for (auto kind : {DistributionKind::kUniform, DistributionKind::kLognormal,
                    DistributionKind::kBimodal, DistributionKind::kLongTail}) {
    SCOPED_TRACE(std::string(distributionName(kind)));
    const auto whole = drawValues(kind, 1000, 7, 3100);
    ValueDistribution distribution(kind, 1000, 7);
    std::vector<std::uint32_t> pieces;
    // Odd sizes leave a spare normal deviate between calls; 2050 spans batches.
    for (std::size_t size : {1, 3, 1, 2050, 1045}) {
      std::vector<std::uint32_t> piece(size);
      distribution.fill(piece);
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(pieces, whole);
  }
}

TEST(GeneratorDistributions, ShapesAreWhatTheNamesPromise) {
  constexpr std::size_t kCount = 200000;
  const auto uniform = drawValues(DistributionKind::kUniform, 1000, 3, kCount);
  // At scale 1000 every uniform draw lies within 0 to 2000. About half fall below 1000 and a tenth
  // below 200, which is what a flat spread over 0 to 2000 gives.
  EXPECT_EQ(shareOf(uniform, 0, 2000), 1.0);
  EXPECT_NEAR(shareOf(uniform, 0, 999), 0.5, 0.01);
  EXPECT_NEAR(shareOf(uniform, 0, 199), 0.1, 0.01);

  const auto lognormal = drawValues(DistributionKind::kLognormal, 1000, 3, kCount);
  // The lognormal median must sit at the scale, within 15.
  EXPECT_NEAR(medianOf(lognormal), 1000, 15);
  // One log standard deviation of 0.5 above the median: e^0.5 x 1000.
  EXPECT_NEAR(shareOf(lognormal, 1649, UINT32_MAX), 0.1587, 0.005);

  // About 70% of bimodal draws lie near the scale (400 to 2500) and 30% in a mode roughly ten
  // times higher (4000 to 25000).
  const auto bimodal = drawValues(DistributionKind::kBimodal, 1000, 3, kCount);
  EXPECT_NEAR(shareOf(bimodal, 400, 2500), 0.7, 0.01);
  EXPECT_NEAR(shareOf(bimodal, 4000, 25000), 0.3, 0.01);

  // The long-tail median stays near the scale, while about 1% of draws land between 1000 and
  // 100000 times the scale.
  const auto longTail = drawValues(DistributionKind::kLongTail, 1000, 3, kCount);
  EXPECT_NEAR(medianOf(longTail), 1000, 25);
  EXPECT_NEAR(shareOf(longTail, 1000000, 100000000), 0.01, 0.002);
  EXPECT_GT(shareOf(longTail, 20000, 999999), 0.0);  // the lognormal body's own tail

  // With scale 0 every constant draw is 0, while the pinned case at scale 1000 gives 1000, so the
  // constant follows the scale.
  EXPECT_EQ(shareOf(drawValues(DistributionKind::kConstant, 0, 3, 1000), 0, 0), 1.0);
}

// At scale kLargestDrawnValue, no draw may exceed that value. For the three skewed kinds, the
// largest of 20000 draws must equal it exactly. Uniform draws are only checked against the bound.
TEST(GeneratorDistributions, LargeScalesStopShortOfTheSentinel) {
  struct Case {
    DistributionKind kind;
    bool reachesTheLimit;  // half the draws lie above the scale
  };
  for (const auto& test :
       {Case{DistributionKind::kUniform, false}, Case{DistributionKind::kLognormal, true},
        Case{DistributionKind::kBimodal, true}, Case{DistributionKind::kLongTail, true}}) {
    SCOPED_TRACE(std::string(distributionName(test.kind)));
    const auto values = drawValues(test.kind, kLargestDrawnValue, 11, 20000);
    const auto largest = *std::max_element(values.begin(), values.end());
    EXPECT_LE(largest, kLargestDrawnValue);
    if (test.reachesTheLimit) {
      EXPECT_EQ(largest, kLargestDrawnValue);
    }
  }
}

TEST(CsvLine, ParsesEventsHeadersAndBlanks) {
  struct Case {
    std::string line;
    bool headerAllowed;
    CsvLineKind kind;
    EventFields fields;
    std::string problem;
  };
  // Negative inputs are stored as two's complement: -42 becomes 0xFFFFFFD6, and both -2147483648
  // and 2147483648 become 0x80000000. The accepted range is -2147483648 to 4294967295. Header
  // words may differ in case or be quoted, but a numeric-looking or empty column, or headerAllowed
  // false, makes the line kBad with the TID message. Empty or whitespace-only lines are kBlank
  // either way, and a trailing comma counts as a seventh field.
  const Case cases[] = {
      {"7,3,1500,12,250,40", false, CsvLineKind::kEvent, {7, 3, 1500, 12, 250, 40}, ""},
      {" 7 ,\t3, +1500 ,12,250 , 40\t", false, CsvLineKind::kEvent, {7, 3, 1500, 12, 250, 40}, ""},
      {"-1,-2147483648,-42,0,4294967295,2147483648",
       false,
       CsvLineKind::kEvent,
       {0xFFFFFFFF, 0x80000000, 0xFFFFFFD6, 0, 0xFFFFFFFF, 0x80000000},
       ""},
      {"0000000000000000000007,0,0,0,0,-0", false, CsvLineKind::kEvent, {7, 0, 0, 0, 0, 0}, ""},
      {"TID,Evt,Stamp,Prio,Dwell,Mill", true, CsvLineKind::kHeader, {}, ""},
      {"thread,event,stamp,prio,dwell,mill", true, CsvLineKind::kHeader, {}, ""},
      {"\"TID\", \"Evt\",\"Stamp\",\"Prio\",\"Dwell\",\"Mill\"",
       true,
       CsvLineKind::kHeader,
       {},
       ""},
      // Not headers: quoted numbers, a column that starts like a number, an empty column.
      {"\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"",
       true,
       CsvLineKind::kBad,
       {},
       "TID '\"1\"' is not a decimal integer"},
      {"TID,Evt,Stamp,Prio,Dwell,-Mill",
       true,
       CsvLineKind::kBad,
       {},
       "TID 'TID' is not a decimal integer"},
      {"TID,Evt,Stamp,,Dwell,Mill",
       true,
       CsvLineKind::kBad,
       {},
       "TID 'TID' is not a decimal integer"},
      {"TID,Evt,Stamp,Prio,Dwell,Mill",
       false,
       CsvLineKind::kBad,
       {},
       "TID 'TID' is not a decimal integer"},
      {"TID,Evt,Stamp",
       true,
       CsvLineKind::kBad,
       {},
       "expected 6 fields TID,Evt,Stamp,Prio,Dwell,Mill but found 3"},
      {"", true, CsvLineKind::kBlank, {}, ""},
      {" \t ", false, CsvLineKind::kBlank, {}, ""},
      {"1,2,3,4,5",
       false,
       CsvLineKind::kBad,
       {},
       "expected 6 fields TID,Evt,Stamp,Prio,Dwell,Mill but found 5"},
      {"1,2,3,4,5,6,",
       false,
       CsvLineKind::kBad,
       {},
       "expected 6 fields TID,Evt,Stamp,Prio,Dwell,Mill but found 7"},
      {"1,,3,4,5,6", false, CsvLineKind::kBad, {}, "Evt is empty"},
      {"1,2,3x,4,5,6", false, CsvLineKind::kBad, {}, "Stamp '3x' is not a decimal integer"},
      {"1,2,3,4 5,5,6", false, CsvLineKind::kBad, {}, "Prio '4 5' is not a decimal integer"},
      {"1,2,3,4,-,6", false, CsvLineKind::kBad, {}, "Dwell '-' is not a decimal integer"},
      {"1,2,3,4,5,0x10", false, CsvLineKind::kBad, {}, "Mill '0x10' is not a decimal integer"},
      {"1,2,3,4,4294967296,6",
       false,
       CsvLineKind::kBad,
       {},
       "Dwell 4294967296 is out of range (-2147483648 to 4294967295)"},
      {"-2147483649,2,3,4,5,6",
       false,
       CsvLineKind::kBad,
       {},
       "TID -2147483649 is out of range (-2147483648 to 4294967295)"},
      {"1,2,3,4,5,184467440737095516160",
       false,
       CsvLineKind::kBad,
       {},
       "Mill 184467440737095516160 is out of range (-2147483648 to 4294967295)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.line);
    EventFields fields;
    std::string problem;
    // The problem text must stay empty for events, headers and blanks. Fields are compared only
    // for kEvent, since the other kinds leave them unspecified.
    EXPECT_EQ(parseCsvLine(test.line, test.headerAllowed, fields, problem), test.kind);
    EXPECT_EQ(problem, test.problem);
    if (test.kind == CsvLineKind::kEvent) {
      EXPECT_EQ(fields.tid, test.fields.tid);
      EXPECT_EQ(fields.evt, test.fields.evt);
      EXPECT_EQ(fields.stamp, test.fields.stamp);
      EXPECT_EQ(fields.prio, test.fields.prio);
      EXPECT_EQ(fields.dwell, test.fields.dwell);
      EXPECT_EQ(fields.mill, test.fields.mill);
    }
  }
}

}  // namespace
}  // namespace kumv::gen
