/*
 * Prints, for each of two histograms, a table of bins from the highest nonempty bin downwards,
 * then a summary line, then the held outlier values. Every statistic treats all the values in a
 * bin as that bin's midpoint, so the mean, deviation, mode and median are exact only to a bin's
 * width.
 */
#include "kumv/statistics_report.h"

#include <cmath>
#include <span>
#include <string>

#include "kumv/printf_text.h"
#include "kumv/write_line.h"

namespace kumv {
namespace {

constexpr std::int32_t kReportBins = 100;
constexpr std::size_t kLineSize = 512;

// "%.4f", except that a not-a-number (no values at all) reads "nan" whatever
// its sign bit.
std::string fixed4(double value) {
  if (std::isnan(value)) return "nan";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return buffer;
}

std::uint32_t midpoint(std::uint32_t lower, std::uint32_t upper) {
  // Adding in 64 bits keeps lower plus upper from wrapping: midpoint(4000000000, 4000000010) gives
  // 4000000005.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(lower) + upper) >> 1);
}

void writeOutliers(const char* opening, std::span<const std::uint32_t> values) {
  if (values.empty()) return;
  BoundedLine<kLineSize> line;
  line.append(opening, asPrinted(values[0]));
  for (std::size_t i = 1; i < values.size(); ++i) line.append(", %i", asPrinted(values[i]));
  line.appendText(".");
  writeLine(line.text());
}

void writeSection(AutoRangeHistogram& histogram, std::string_view title) {
  writeLine(title);
  writeLine("");

  std::uint32_t lower = 0;
  std::uint32_t upper = 0;
  // The top bin's upper bound is the widest number printed, and its width pads every row with
  // leading zeros: an upper bound of 12345 gives 5 digits, so a row reads " 00100 - 00199: 7."
  histogram.binAt(kReportBins - 1, lower, upper);
  const int digits = printedWidth(upper);

  std::uint32_t counts[kReportBins];
  std::uint32_t midpoints[kReportBins];
  bool started = false;
  std::uint32_t total = 0;
  std::uint64_t weightedSum = 0;
  for (std::int32_t i = kReportBins - 1; i >= 0; --i) {
    const std::uint32_t count = histogram.binAt(i, lower, upper);
    counts[i] = count;
    midpoints[i] = midpoint(lower, upper);
    // Rows start at the highest nonzero bin, so empty bins above the data are left out, while
    // empty bins below it are still listed.
    if (count != 0) started = true;
    if (started) {
      BoundedLine<kLineSize> row;
      row.append(" %.*i - %.*i: %i.", digits, asPrinted(lower), digits, asPrinted(upper),
                 asPrinted(count));
      writeLine(row.text());
    }
    total += count;
    weightedSum += static_cast<std::uint64_t>(count) * midpoints[i];
  }
  writeLine("");

  const double mean = static_cast<double>(weightedSum) / static_cast<double>(total);
  double modalValue = 0.0;
  std::uint32_t modalFrequency = 0;
  std::uint32_t runningCount = 0;
  double median = 0.0;
  double deviationSum = 0.0;
  for (std::int32_t i = kReportBins - 1; i >= 0; --i) {
    const std::uint32_t count = counts[i];
    if (count == 0) continue;
    const auto m = static_cast<double>(midpoints[i]);
    // Strictly greater: of bins with equal counts the highest wins.
    if (count > modalFrequency) {
      modalValue = m;
      modalFrequency = count;
    }
    // The median is counted from the top bin down.
    runningCount += count;
    // total >> 1 halves the count, rounding down: with 7 values, the median is the midpoint of the
    // bin where the running count from the top first reaches 3.
    if (runningCount >= (total >> 1) && median == 0.0) median = m;
    deviationSum += count * ((m - mean) * (m - mean));
  }
  // Dividing by total rather than total minus one gives the population standard deviation.
  const double deviation = std::sqrt(deviationSum / static_cast<double>(total));

  BoundedLine<kLineSize> summary;
  summary.append(
      " Count: %i, Mean: %s, Standard Deviation: %s, Modal value: %s (f=%i), Median: %s.",
      asPrinted(total), fixed4(mean).c_str(), fixed4(deviation).c_str(), fixed4(modalValue).c_str(),
      asPrinted(modalFrequency), fixed4(median).c_str());
  writeLine(summary.text());
  writeOutliers(" Low outliers: %i", histogram.lowOutliers());
  writeOutliers(" High outliers: %i", histogram.highOutliers());
}

}  // namespace

void reportStatistics(AutoRangeHistogram& dwellTimes, AutoRangeHistogram& millTimes) {
  writeLine("");
  writeSection(dwellTimes, "Dwell Times.");
  writeLine("");
  writeLine("");
  writeSection(millTimes, "Mill Times.");
  writeLine("");
}

}  // namespace kumv
