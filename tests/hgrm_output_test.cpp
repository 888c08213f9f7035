// --format hgrm against the layout HdrHistogram's tools write and plotters
// read: its column heads, column widths and footer, its percentile ticks
// (five equal steps in each half of the distance left to 100 %), and every
// row's value and count against the values sorted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/value_summary.h"
#include "kumv_stats/output/hgrm_output.h"

namespace kumv {
namespace {

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string printed(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The layout's percentile levels, as its description gives them: from 0,
// each half of the distance left to 100 % in five equal steps.
struct Level {
  std::uint64_t numerator;  // of the level as a fraction
  std::uint64_t denominator;
};

std::vector<Level> levels(std::size_t count) {
  std::vector<Level> result;
  for (unsigned half = 0; result.size() < count; ++half) {
    const std::uint64_t denominator = std::uint64_t{10} << half;  // 5 steps of 2^-(half+1)
    const std::uint64_t start = denominator - (std::uint64_t{10} << half) / (1u << half);
    for (std::uint64_t step = 0; step < 5 && result.size() < count; ++step) {
      result.push_back({start + step, denominator});
    }
  }
  return result;
}

struct HgrmCase {
  const char* name;
  std::vector<std::uint32_t> values;
};

std::vector<HgrmCase> cases() {
  std::mt19937_64 random(7);
  std::vector<std::uint32_t> tail(20'000);
  std::lognormal_distribution<double> latency(6.5, 0.6);
  for (std::uint32_t& value : tail) {
    value = static_cast<std::uint32_t>(std::min(latency(random), 2047.0));
  }
  std::vector<std::uint32_t> wide(5'000);
  std::lognormal_distribution<double> large(12, 2);
  for (std::uint32_t& value : wide) {
    value = static_cast<std::uint32_t>(std::min(large(random), 4e9));
  }
  wide.push_back(0);
  wide.push_back(4'294'967'295u);
  return {{"One", {5}},
          {"AllEqual", {3, 3, 3, 3}},
          {"Seven", {0, 980, 1190, 1200, 1275, 1350, 2047}},
          {"LongTailBelow2048", tail},
          {"WideValues", wide}};
}

class Hgrm : public ::testing::TestWithParam<HgrmCase> {};

TEST_P(Hgrm, LayoutTicksValuesAndCountsAsTheValuesSortedGiveThem) {
  std::vector<std::uint32_t> sorted = GetParam().values;
  ValueSummary summary;
  for (const std::uint32_t value : sorted) summary.add(value);
  std::sort(sorted.begin(), sorted.end());
  const std::uint64_t n = sorted.size();
  const std::vector<std::string> lines = linesOf(stats::hgrmBlock(summary));

  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "       Value     Percentile TotalCount 1/(1-Percentile)");
  EXPECT_EQ(lines[1], "");
  // "%12.3f %2.12f %10d %14.2f" for each tick, "%12.3f %2.12f %10d" for 100 %;
  // a value wider than 12 takes the room it needs.
  static const std::regex row(
      R"(^(?:[ \d]{7}|\d{8,})\d\.\d{3} \d\.\d{12} [ \d]{9}\d [ \d]{10}\d\.\d{2}$)");
  static const std::regex last(R"(^(?:[ \d]{7}|\d{8,})\d\.\d{3} 1\.000000000000 [ \d]{9}\d$)");
  const std::vector<Level> ticks = levels(lines.size());
  std::size_t i = 2;
  for (;; ++i) {
    ASSERT_LT(i + 3, lines.size());
    const std::string& line = lines[i];
    if (std::regex_match(line, last)) break;
    ASSERT_TRUE(std::regex_match(line, row)) << "'" << line << "'";
    const Level level = ticks[i - 2];
    const double fraction =
        static_cast<double>(level.numerator) / static_cast<double>(level.denominator);
    std::istringstream fields(line);
    double value = 0;
    std::string percentile;
    std::uint64_t total = 0;
    std::string inverse;
    fields >> value >> percentile >> total >> inverse;
    SCOPED_TRACE(line);
    EXPECT_EQ(percentile, printed("%.12f", fraction));
    EXPECT_EQ(inverse, printed("%.2f", 1 / (1 - fraction)));
    // The value at the smallest rank that reaches the level, and every event
    // in its bucket or below.
    const std::uint64_t rank = std::max<std::uint64_t>(
        (level.numerator * n + level.denominator - 1) / level.denominator, 1);
    const std::uint32_t exact = sorted[rank - 1];
    const std::uint64_t below = static_cast<std::uint64_t>(
        std::upper_bound(sorted.begin(), sorted.end(),
                         ValueSummary::bucketHigh(ValueSummary::bucketOf(exact))) -
        sorted.begin());
    EXPECT_EQ(total, below);
    if (exact < ValueSummary::kExactLimit) {
      EXPECT_EQ(value, exact);
    } else {
      EXPECT_NEAR(value, exact, exact / 1024.0);
      EXPECT_EQ(value, summary.valueAtRank(rank));
    }
    // The rows end at the first tick that reaches the last value's bucket.
    const bool lastTick = below == n;
    EXPECT_EQ(lastTick, std::regex_match(lines[i + 1], last));
  }
  EXPECT_EQ(lines[i], printed("%12.3f", sorted.back()) + " 1.000000000000 " +
                          printed("%10.0f", static_cast<double>(n)));

  double sum = 0;
  for (const std::uint32_t value : sorted) sum += value;
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (const std::uint32_t value : sorted) squares += (value - mean) * (value - mean);
  const double deviation = std::sqrt(squares / static_cast<double>(n));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      lines[i + 1], m,
      std::regex(R"(^#\[Mean    = ([ \d.]{12}), StdDeviation   = ([ \d.]{12})\]$)")))
      << lines[i + 1];
  EXPECT_NEAR(std::stod(m[1]), mean, 0.0005 + mean * 1e-12);
  EXPECT_NEAR(std::stod(m[2]), deviation, 0.0005 + deviation * 1e-9);
  EXPECT_EQ(lines[i + 2], "#[Max     = " + printed("%12.3f", sorted.back()) +
                              ", Total count    = " + printed("%12.0f", static_cast<double>(n)) +
                              "]");
  EXPECT_EQ(lines[i + 3], "#[Buckets =           22, SubBuckets     =          512]");
  EXPECT_EQ(lines.size(), i + 4);
}

std::string caseName(const ::testing::TestParamInfo<HgrmCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Values, Hgrm, ::testing::ValuesIn(cases()), caseName);

// No events: the heads and the footer, no rows, as for an empty histogram.
TEST(HgrmEmpty, HeadsAndFooterOnly) {
  EXPECT_EQ(stats::hgrmBlock(ValueSummary{}),
            "       Value     Percentile TotalCount 1/(1-Percentile)\n\n"
            "#[Mean    =        0.000, StdDeviation   =        0.000]\n"
            "#[Max     =        0.000, Total count    =            0]\n"
            "#[Buckets =           22, SubBuckets     =          512]\n");
}

}  // namespace
}  // namespace kumv
