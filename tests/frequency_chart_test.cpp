/*
 * Checks the text frequency chart drawn from a 100-bin AutoRangeHistogram against lines built
 * here: a title, 50 rows of stars under row labels, an axis and column labels. The helpers build a
 * 100-column star row and an axis whose lead follows the row labels' width. Each test sets bins
 * through HistogramStateAccess::set, or leaves the histogram empty, draws while a CapturedOutput
 * is alive, and compares its text or lines.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "histogram_state.h"
#include "kumv/frequency_chart.h"
#include "kumv/write_line.h"
#include "text_lines.h"

namespace kumv {
namespace {

using testing::linesOf;

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// 100 columns with stars at the given columns.
std::string columns(std::initializer_list<int> stars) {
  // One character per bin; a star marks a bin whose count reaches the row.
  std::string text(100, ' ');
  for (int c : stars) text[static_cast<std::size_t>(c)] = '*';
  return text;
}

std::string axis(std::size_t rowLabelWidth) {
  std::string line = "  " + spaces(rowLabelWidth) + "   |";
  // Eleven ten-character segments put a bar under every tenth column, from the first column to ten
  // past the last.
  for (int i = 0; i < 11; ++i) line += "---------|";
  return line;
}

TEST(FrequencyChart, WorkedExample) {
  AutoRangeHistogram h(100, 10, 5);
  HistogramStateAccess::set(h, 5, 0, {{10, 3}, {11, 7}, {12, 1}});
  CapturedOutput out;
  drawFrequencyChart(h, "Dwell Times");

  std::string expected = "\n   Frequency Analysis of Dwell Times.\n\n";
  for (int row = 49; row >= 0; --row) {
    std::string cols = columns({});
    // Later assignments replace earlier ones, so row r stars every bin whose count exceeds r: row
    // 2 gets bins 10 and 11 (counts 3 and 7) but not bin 12 (count 1).
    if (row < 7) cols = columns({11});
    if (row < 3) cols = columns({10, 11});
    if (row < 1) cols = columns({10, 11, 12});
    if ((row + 1) % 5 == 0) {
      char label[8];
      // Every fifth row carries its height, two digits wide: row 4 reads 05.
      std::snprintf(label, sizeof label, "%02d", row + 1);
      expected += std::string("  ") + label + " -|" + cols + "\n";
    } else {
      expected += "      |" + cols + "\n";
    }
  }
  expected += axis(2) + "\n";
  expected += "       ";
  // Ten columns are ten bins of width 5, so the labels step by 50.
  for (const char* label :
       {"000", "050", "100", "150", "200", "250", "300", "350", "400", "450", "500"}) {
    expected += std::string(label) + spaces(7);
  }
  expected += "\n\n";
  EXPECT_EQ(out.text(), expected);
  // Blank, title, blank, 50 rows, axis, labels and a final empty line make 56.
  EXPECT_EQ(linesOf(out.text()).size(), 56u);
}

TEST(FrequencyChart, HistogramWithoutValues) {
  AutoRangeHistogram h(100, 10, 5);
  CapturedOutput out;
  drawFrequencyChart(h, "Mill Times");
  const std::vector<std::string> lines = linesOf(out.text());
  ASSERT_EQ(lines.size(), 56u);
  EXPECT_EQ(lines[1], "   Frequency Analysis of Mill Times.");
  // With no counts the top row is labelled 0, one character wide, and has no star.
  EXPECT_EQ(lines[3], "  0 -|" + spaces(100));
  EXPECT_EQ(lines[4], "     |" + spaces(100));
  EXPECT_EQ(lines[52], "     |" + spaces(100));
  EXPECT_EQ(lines[53], axis(1));
  std::string labels = "      ";
  for (int i = 0; i < 11; ++i) labels += "00" + spaces(8);
  EXPECT_EQ(lines[54], labels);
  EXPECT_EQ(lines[55], "");
}

TEST(FrequencyChart, LargeCountsLiftTheBottomThreshold) {
  // Counts 1100, 1001 and 1000 fit the scale to 1000 upwards in steps of 5:
  // the column of 1000 does not pass the bottom threshold and stays empty.
  AutoRangeHistogram h(100, 10, 5);
  HistogramStateAccess::set(h, 1, 0, {{0, 1000}, {1, 1001}, {2, 1100}});
  CapturedOutput out;
  drawFrequencyChart(h, "Dwell Times");
  const std::vector<std::string> lines = linesOf(out.text());
  ASSERT_EQ(lines.size(), 56u);
  const std::string bottom = lines[52];
  const std::size_t bar = bottom.find('|');
  ASSERT_NE(bar, std::string::npos);
  // Bin 0 (count 1000) is blank even on the bottom row; bins 1 and 2 are starred.
  EXPECT_EQ(bottom.substr(bar + 1, 3), " **");
  for (std::size_t row = 3; row <= 52; ++row) EXPECT_EQ(lines[row][bar + 1], ' ') << row;
}

TEST(FrequencyChart, ElevenCharacterLabels) {
  // Bounds and counts of 2^31 and more print with "%i" as negative numbers
  // of 11 characters: the pad gives all 11 spaces, each column label is
  // followed by one space, and no line is cut.
  AutoRangeHistogram h(100, 10, 5);
  HistogramStateAccess::set(h, 1, 3000000000u, {{0, 3000000000u}, {5, 3000000005u}});
  CapturedOutput out;
  drawFrequencyChart(h, "Dwell Times");
  const std::vector<std::string> lines = linesOf(out.text());
  ASSERT_EQ(lines.size(), 56u);
  EXPECT_EQ(lines[3], "  -01294967267 -|" + spaces(100));
  EXPECT_EQ(lines[4], "  " + spaces(11) + "  |" + spaces(100));
  EXPECT_EQ(lines[52], "  " + spaces(11) + "  |" + columns({0, 5}));
  EXPECT_EQ(lines[53], axis(11));
  std::string labels = "  " + spaces(11) + "   ";
  for (long long bound = 3000000000LL; bound <= 3000000090LL; bound += 10) {
    char text[16];
    // Subtracting 2^32 gives the negative int that "%i" shows for the same 32 bits.
    std::snprintf(text, sizeof text, "%.11i", static_cast<int>(bound - 4294967296LL));
    labels += std::string(text) + " ";
  }
  labels += "-01294967196 ";
  EXPECT_EQ(lines[54], labels);
}

}  // namespace
}  // namespace kumv
