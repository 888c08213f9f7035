#include "kumv/frequency_chart.h"

#include "kumv/printf_text.h"
#include "kumv/write_line.h"

namespace kumv {
namespace {

constexpr std::int32_t kColumns = 100;
constexpr std::int32_t kRows = 50;
constexpr std::int32_t kLabelEvery = 5;
constexpr int kLabelSlot = 10;
constexpr std::size_t kLineSize = 1024;
constexpr const char* kAxisSegment = "---------|";

using ChartLine = BoundedLine<kLineSize>;

// Space after a column label: the rest of its ten-character slot, or one
// space for an eleven-character label, so labels never run together.
std::size_t labelGap(int labelWidth) {
  return labelWidth <= kLabelSlot ? static_cast<std::size_t>(kLabelSlot - labelWidth) : 1;
}

}  // namespace

void drawFrequencyChart(AutoRangeHistogram& histogram, std::string_view title) {
  std::uint32_t counts[kColumns];
  std::uint32_t lowerBounds[kColumns];
  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
  std::uint32_t topUpper = 0;
  for (std::int32_t i = kColumns - 1; i >= 0; --i) {
    counts[i] = histogram.binAt(i, lower, upper);
    lowerBounds[i] = lower;
    if (i == kColumns - 1) topUpper = upper;
  }

  // The row thresholds adapt to the counts as the bins adapt to the values;
  // the order of the counts, highest bin first, belongs to the fit.
  AutoRangeHistogram scale(kRows, 10, 5);
  scale.setHoldOutliers(false);
  for (std::int32_t i = kColumns - 1; i >= 0; --i) {
    if (counts[i] != 0) scale.add(counts[i]);
  }

  writeLine("");
  ChartLine heading;
  heading.append("   Frequency Analysis of %.*s.", static_cast<int>(title.size()), title.data());
  writeLine(heading.text());
  writeLine("");

  scale.binAt(kRows - 1, lower, upper);
  const int rowLabelWidth = printedWidth(upper + 1);

  char columns[kColumns + 1];
  columns[kColumns] = '\0';
  for (std::int32_t row = kRows - 1; row >= 0; --row) {
    // Only the scale's bounds matter: the lower one is the row's threshold.
    scale.binAt(row, lower, upper);
    for (std::int32_t i = 0; i < kColumns; ++i) {
      columns[i] = lower < counts[i] ? '*' : ' ';
    }
    ChartLine line;
    if ((row + 1) % kLabelEvery == 0) {
      line.append("  %.*i -|%s", rowLabelWidth, asPrinted(upper + 1), columns);
    } else {
      line.appendText("  ");
      line.appendSpaces(static_cast<std::size_t>(rowLabelWidth));
      line.append("  |%s", columns);
    }
    writeLine(line.text());
  }

  ChartLine axis;
  axis.appendText("  ");
  axis.appendSpaces(static_cast<std::size_t>(rowLabelWidth));
  axis.append("   |%s", kAxisSegment);
  for (std::int32_t i = 0; i < kColumns; i += 10) axis.append("%s", kAxisSegment);
  writeLine(axis.text());

  const int columnLabelWidth = printedWidth(topUpper);
  ChartLine labels;
  labels.appendText("  ");
  labels.appendSpaces(static_cast<std::size_t>(rowLabelWidth));
  labels.appendText("   ");
  for (std::int32_t i = 0; i < kColumns; i += 10) {
    labels.append("%.*i", columnLabelWidth, asPrinted(lowerBounds[i]));
    labels.appendSpaces(labelGap(columnLabelWidth));
  }
  labels.append("%.*i", columnLabelWidth, asPrinted(topUpper + 1));
  labels.appendSpaces(labelGap(columnLabelWidth));
  writeLine(labels.text());
  writeLine("");
}

}  // namespace kumv
