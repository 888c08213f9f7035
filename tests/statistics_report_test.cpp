/*
 * Checks the text that reportStatistics prints for a dwell and a mill AutoRangeHistogram, as
 * captured through CapturedOutput. HistogramStateAccess::set puts a histogram straight into a
 * chosen state: a bin width, the low end of the range, counts per bin index, and held low and high
 * outliers. That lets the rows and figures be worked out by hand. The worked example and the empty
 * case compare the whole text, while the parameterised cases compare only the dwell section's
 * rows, summary and outlier lines.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <sstream>
#include <string>
#include <vector>

#include "histogram_state.h"
#include "kumv/statistics_report.h"
#include "kumv/write_line.h"
#include "test_names.h"
#include "text_lines.h"

namespace kumv {
namespace {

using testing::linesOf;

// The report with `dwell` in the first section and no mill times.
std::vector<std::string> dwellSection(AutoRangeHistogram& dwell) {
  // The mill histogram gets no values, so its part of the report is the same seven lines every
  // time, and the resize below strips exactly those off.
  AutoRangeHistogram mill(100, 10, 5);
  // Made before the report runs so that it holds everything the report writes; its text is read
  // only afterwards.
  CapturedOutput out;
  reportStatistics(dwell, mill);
  std::vector<std::string> lines = linesOf(out.text());
  // Drop the leading empty line, and everything from the gap before "Mill Times.".
  lines.erase(lines.begin());
  // What remains is the title, a blank line, the rows, a blank line, the summary and any outlier
  // lines, the layout that RowsSummaryAndOutliers indexes into.
  lines.resize(lines.size() - 7);
  return lines;
}

TEST(StatisticsReport, WorkedExample) {
  AutoRangeHistogram dwell(100, 10, 5);
  // With width 10 from 0, bin 3 holds 30 to 39 and counts at its whole midpoint (30+39)/2 = 34.
  // The mean is then (2·34 + 5·24 + 1·4)/8 = 24, and the deviations 10, 10, 0 (five times) and −20
  // give sqrt(600/8) = 8.6603.
  HistogramStateAccess::set(dwell, 10, 0, {{3, 2}, {2, 5}, {0, 1}}, {}, {2210, 1500});
  AutoRangeHistogram mill(100, 10, 5);
  for (std::uint32_t v : {7u, 5u, 4u, 4u, 4u}) mill.add(v);  // settled by the report
  CapturedOutput out;
  reportStatistics(dwell, mill);
  // The median counts down from the highest bin until half the count, 8/2 = 4, is reached: bin 3
  // gives 2, and adding bin 2 gives 7, so the median is 24. The mill values 4, 4, 4, 5, 7 reach
  // 5/2 = 2 at the 5.
  EXPECT_EQ(out.text(),
            "\n"
            "Dwell Times.\n"
            "\n"
            " 030 - 039: 2.\n"
            " 020 - 029: 5.\n"
            " 010 - 019: 0.\n"
            " 000 - 009: 1.\n"
            "\n"
            " Count: 8, Mean: 24.0000, Standard Deviation: 8.6603, Modal value: 24.0000 (f=5), "
            "Median: 24.0000.\n"
            " High outliers: 2210, 1500.\n"
            "\n"
            "\n"
            "Mill Times.\n"
            "\n"
            " 07 - 07: 1.\n"
            " 06 - 06: 0.\n"
            " 05 - 05: 1.\n"
            " 04 - 04: 3.\n"
            " 03 - 03: 0.\n"
            " 02 - 02: 0.\n"
            " 01 - 01: 0.\n"
            " 00 - 00: 0.\n"
            "\n"
            " Count: 5, Mean: 4.8000, Standard Deviation: 1.1662, Modal value: 4.0000 (f=3), "
            "Median: 5.0000.\n"
            "\n");
}

// With no values there are no rows, leaving only the blank lines around where they would be. Mean
// and deviation print nan without a sign, while mode and median print 0.
TEST(StatisticsReport, NoValuesGivesNotANumberWithoutSign) {
  AutoRangeHistogram dwell(100, 10, 5);
  AutoRangeHistogram mill(100, 10, 5);
  CapturedOutput out;
  reportStatistics(dwell, mill);
  const std::string summary =
      " Count: 0, Mean: nan, Standard Deviation: nan, Modal value: 0.0000 (f=0), Median: "
      "0.0000.\n";
  EXPECT_EQ(out.text(),
            "\nDwell Times.\n\n\n" + summary + "\n\nMill Times.\n\n\n" + summary + "\n");
}

// One dwell section: the state handed to HistogramStateAccess::set and the lines expected from it,
// with the first row at lines[2] and the last at lines[1 + rows].
struct SectionCase {
  const char* name;
  std::uint32_t width;
  std::uint64_t rangeLow;
  // Maps a bin index to its count. Bin k covers rangeLow + k·width up to one below the next bin's
  // start, so DigitWidthFour's bin 1 is 60 to 69, counted at 64.
  std::map<int, std::uint32_t> bins;
  std::vector<std::uint32_t> lowHeld;
  std::vector<std::uint32_t> highHeld;
  // Rows run from the highest non-empty bin down to bin 0, so a lone bin 99 gives 100 rows and a
  // lone bin 0 gives one.
  std::size_t rows;
  std::string firstRow;
  std::string lastRow;
  std::string summary;
  std::vector<std::string> outlierLines;
};

// Names a case in gtest's messages by its name alone instead of a dump of its bytes.
void PrintTo(const SectionCase& c, std::ostream* out) { *out << c.name; }

class ReportSections : public ::testing::TestWithParam<SectionCase> {};

TEST_P(ReportSections, RowsSummaryAndOutliers) {
  const SectionCase& c = GetParam();
  AutoRangeHistogram h(100, 10, 5);
  HistogramStateAccess::set(h, c.width, c.rangeLow, c.bins, c.lowHeld, c.highHeld);
  const std::vector<std::string> lines = dwellSection(h);
  // Two lines for the title and blank, the rows, a blank and the summary, then one line for each
  // outlier kind present.
  ASSERT_EQ(lines.size(), 2 + c.rows + 2 + c.outlierLines.size());
  EXPECT_EQ(lines[0], "Dwell Times.");
  EXPECT_EQ(lines[2], c.firstRow);
  EXPECT_EQ(lines[1 + c.rows], c.lastRow);
  EXPECT_EQ(lines[3 + c.rows], c.summary);
  for (std::size_t i = 0; i < c.outlierLines.size(); ++i) {
    EXPECT_EQ(lines[4 + c.rows + i], c.outlierLines[i]);
  }
}

// TieGoesToTheHigherBin has 3 in bin 8 and 3 in bin 5, and both mode and median land on 8.
// SumsBeyondThirtyTwoBits adds a million midpoints of 10499, which goes past 2^32. In the last
// case the wrapped bounds 4200000000 and 5032703 add to 4205032703, halved to 2102516351.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportSections,
    ::testing::Values(
        SectionCase{"SingleBin",
                    1,
                    0,
                    {{3, 4}},
                    {},
                    {},
                    4,
                    " 03 - 03: 4.",
                    " 00 - 00: 0.",
                    " Count: 4, Mean: 3.0000, Standard Deviation: 0.0000, Modal value: 3.0000 "
                    "(f=4), Median: 3.0000.",
                    {}},
        SectionCase{"OnlyBinZero",
                    5,
                    100,
                    {{0, 2}},
                    {},
                    {},
                    1,
                    " 100 - 104: 2.",
                    " 100 - 104: 2.",
                    " Count: 2, Mean: 102.0000, Standard Deviation: 0.0000, Modal value: 102.0000 "
                    "(f=2), Median: 102.0000.",
                    {}},
        SectionCase{"OnlyBin99",
                    1,
                    0,
                    {{99, 1}},
                    {},
                    {},
                    100,
                    " 99 - 99: 1.",
                    " 00 - 00: 0.",
                    " Count: 1, Mean: 99.0000, Standard Deviation: 0.0000, Modal value: 99.0000 "
                    "(f=1), Median: 99.0000.",
                    {}},
        SectionCase{"DigitWidthFour",
                    10,
                    50,
                    {{1, 1}},
                    {},
                    {},
                    2,
                    " 0060 - 0069: 1.",
                    " 0050 - 0059: 0.",
                    " Count: 1, Mean: 64.0000, Standard Deviation: 0.0000, Modal value: 64.0000 "
                    "(f=1), Median: 64.0000.",
                    {}},
        SectionCase{"TieGoesToTheHigherBin",
                    1,
                    0,
                    {{8, 3}, {5, 3}},
                    {},
                    {},
                    9,
                    " 08 - 08: 3.",
                    " 00 - 00: 0.",
                    " Count: 6, Mean: 6.5000, Standard Deviation: 1.5000, Modal value: 8.0000 "
                    "(f=3), Median: 8.0000.",
                    {}},
        SectionCase{"MedianCountedFromTheTopAtIntegerHalf",
                    1,
                    0,
                    {{7, 1}, {5, 1}, {4, 3}},
                    {},
                    {},
                    8,
                    " 07 - 07: 1.",
                    " 00 - 00: 0.",
                    " Count: 5, Mean: 4.8000, Standard Deviation: 1.1662, Modal value: 4.0000 "
                    "(f=3), Median: 5.0000.",
                    {}},
        SectionCase{"SumsBeyondThirtyTwoBits",
                    1000,
                    0,
                    {{10, 1000000}},
                    {},
                    {},
                    11,
                    " 10000 - 10999: 1000000.",
                    " 00000 - 00999: 0.",
                    " Count: 1000000, Mean: 10499.0000, Standard Deviation: 0.0000, Modal value: "
                    "10499.0000 (f=1000000), Median: 10499.0000.",
                    {}},
        SectionCase{"OutliersInStoredOrder",
                    1,
                    20,
                    {{0, 1}},
                    {12},
                    {2210, 1500, 1800},
                    1,
                    " 020 - 020: 1.",
                    " 020 - 020: 1.",
                    " Count: 1, Mean: 20.0000, Standard Deviation: 0.0000, Modal value: 20.0000 "
                    "(f=1), Median: 20.0000.",
                    {" Low outliers: 12.", " High outliers: 2210, 1500, 1800."}},
        SectionCase{"ValuesAboveTwoToThe31PrintNegative",
                    100000000,
                    4000000000ull,
                    {{2, 1}},
                    {},
                    {},
                    3,
                    // Past 2^32 the reported bounds wrap; the midpoint is formed from them.
                    " -0094967296 - 0005032703: 1.",
                    " -0294967296 - -0194967297: 0.",
                    " Count: 1, Mean: 2102516351.0000, Standard Deviation: 0.0000, Modal value: "
                    "2102516351.0000 (f=1), Median: 2102516351.0000.",
                    {}}),
    testing::caseName);

}  // namespace
}  // namespace kumv
