/*
 * Turns a ValueSummary into FieldStatistics and formats them for the reports. The statistics have
 * a fixed order, count, min, max, mean, stddev, then one per requested percentile, shared by
 * statisticNames, statisticValue and statisticText, so an index means the same column everywhere.
 * The remaining helpers write numbers with comma thousands separators and signed changes against a
 * baseline.
 */
#include "kumv_stats/field_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kumv::stats {

FieldStatistics statisticsOf(const ValueSummary& values,
                             const std::vector<std::string>& percentiles) {
  FieldStatistics statistics;
  statistics.count = values.count();
  // With no values, every other field keeps its default and there are no percentiles.
  if (statistics.count == 0) return statistics;
  statistics.min = values.min();
  statistics.max = values.max();
  statistics.mean = values.mean();
  statistics.meanText = values.meanText(kMeanDecimals);
  statistics.meanPrecise = values.meanText(kPreciseDecimals);
  statistics.standardDeviation = values.standardDeviation();
  statistics.standardDeviationText = values.standardDeviationText(kMeanDecimals);
  statistics.standardDeviationPrecise = values.standardDeviationText(kPreciseDecimals);
  for (const std::string& percentile : percentiles) {
    // Each percentile text is turned into a rank, and the value at that rank is kept.
    statistics.percentiles.push_back(values.valueAtRank(values.rankOf(percentile)));
  }
  return statistics;
}

std::vector<std::string> statisticNames(const std::vector<std::string>& percentiles) {
  std::vector<std::string> names{"count", "min", "max", "mean", "stddev"};
  for (const std::string& percentile : percentiles) names.push_back("p" + percentile);
  return names;
}

double statisticValue(const FieldStatistics& statistics, std::size_t index) {
  switch (index) {
    case 0:
      return static_cast<double>(statistics.count);
    case 1:
      return statistics.min;
    case 2:
      return statistics.max;
    case 3:
      return statistics.mean;
    case 4:
      return statistics.standardDeviation;
    default:
      // Index 5 onward maps to percentiles[index - 5], so the index must be below 5 plus the
      // number of percentiles.
      return statistics.percentiles[index - 5];
  }
}

std::string statisticText(const FieldStatistics& statistics, std::size_t index) {
  // Mean and stddev use their stored texts rather than formatting the double again; the rest are
  // written with no decimals.
  if (index == 3) return groupThousands(statistics.meanText);
  if (index == 4) return groupThousands(statistics.standardDeviationText);
  return fixedWithThousands(statisticValue(statistics, index), 0);
}

std::string withThousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Example: 1234567 becomes "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string groupThousands(std::string_view decimalText) {
  const bool negative = !decimalText.empty() && decimalText.front() == '-';
  if (negative) decimalText.remove_prefix(1);
  // Without a point, find gives npos and std::min turns it into the length, so the whole text is
  // the integer part. Example: "-1234.5" becomes "-1,234.5".
  const std::size_t point = std::min(decimalText.find('.'), decimalText.size());
  std::string grouped = negative ? "-" : "";
  for (std::size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) grouped += ',';
    grouped += decimalText[i];
  }
  grouped += decimalText.substr(point);
  return grouped;
}

std::string fixedWithThousands(double value, int decimals) {
  if (!std::isfinite(value)) return value > 0 ? "inf" : value < 0 ? "-inf" : "nan";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  // No "-0.00": a change too small to show is no change.
  std::string text(buffer);
  // Example: -0.001 with two decimals prints "-0.00", which is written as "0.00".
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return groupThousands(text);
}

std::string changeText(double value, double baseline, int decimals) {
  // A negative change takes its minus from the formatting; an equal value gets no sign.
  std::string text = value > baseline ? "+" : "";
  text += fixedWithThousands(value - baseline, decimals);
  return text;
}

std::string percentText(double value, double baseline) {
  // Against a zero baseline there is no percentage: "0.00%" when both are zero, else "-". Example:
  // 150 against 120 gives "+25.00%".
  if (baseline == 0) return value == 0 ? "0.00%" : "-";
  const double percent = (value - baseline) / baseline * 100;
  std::string text = percent > 0 ? "+" : "";
  text += fixedWithThousands(percent, 2);
  text += '%';
  return text;
}

}  // namespace kumv::stats
