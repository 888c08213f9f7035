/*
 * Writes a Report as CSV text whose header is scope, input, group and field, then the statistic
 * names, then two KS columns only when the baseline was read. Rows follow for each input, for the
 * merge only when there is more than one input, then for the baseline and the changes against it;
 * each group gives a dwell row and then a mill row. Every row has as many cells as the header,
 * empty where there is no value.
 */
#include "kumv_stats/csv_output.h"

#include <cstdio>

namespace kumv::stats {
namespace {

std::string number(double value, int decimals) {
  char buffer[400];
  // Fixed notation with `decimals` digits after the point; the 400-byte buffer leaves room for the
  // longest finite double.
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// The statistics in statisticNames order; empty cells without values.
void addStatistics(std::string& row, const FieldStatistics& s, std::size_t percentiles) {
  row += ',' + std::to_string(s.count);
  if (s.count == 0) {
    // One empty cell each for min, max, mean and stddev and for every percentile; with two
    // percentiles, "0" is followed by six commas.
    row += std::string(4 + percentiles, ',');
    return;
  }
  row += ',' + std::to_string(s.min) + ',' + std::to_string(s.max);
  // The precise texts, not the shorter ones the text report uses.
  row += ',' + s.meanPrecise;
  row += ',' + s.standardDeviationPrecise;
  for (const std::uint32_t value : s.percentiles) row += ',' + std::to_string(value);
}

}  // namespace

std::string csvField(std::string_view text) {
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  // Example: a"b is written as "a""b", and " x" is quoted for its leading space.
  if (!quote) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    if (c == '"') field += '"';
    field += c;
  }
  return field + '"';
}

namespace {

std::string rowStart(std::string_view scope, std::string_view input, const std::string& group,
                     const char* field) {
  return csvField(scope) + ',' + csvField(input) + ',' + csvField(group) + ',' + field;
}

void addSummaryRows(std::string& out, std::string_view scope, std::string_view input,
                    const Summary& summary, const StatsOptions& options, bool baselineColumns) {
  for (const GroupSummary& group : summary.groups) {
    const std::string name = groupName(options.grouping, group);
    for (const bool dwell : {true, false}) {
      std::string row = rowStart(scope, input, name, dwell ? kDwellName : kMillName);
      addStatistics(row, statisticsOf(dwell ? group.dwell : group.mill, options.percentiles),
                    options.percentiles.size());
      // Empty KS cells keep these rows as wide as the header.
      if (baselineColumns) row += ",,";
      out += row + '\n';
    }
  }
}

// A change row: the difference of each statistic, or its percentage.
void addChangeRows(std::string& out, const Report& report) {
  const std::size_t statistics = statisticNames(report.options.percentiles).size();
  // All change rows come first, then all change_percent rows, each in comparison order.
  for (const bool percent : {false, true}) {
    for (const Comparison& c : report.comparisons) {
      std::string row = rowStart(percent ? "change_percent" : "change", "", c.group,
                                 c.field == std::string(kDwellName) ? kDwellName : kMillName);
      const bool both = c.value.count > 0 && c.baseline.count > 0;
      // A side whose events of the group are in its pooled row has no count of it.
      const bool countsKnown = !unknownSide(c.valuePooled) && !unknownSide(c.baselinePooled);
      for (std::size_t i = 0; i < statistics; ++i) {
        row += ',';
        // With a side empty, only the count cell (index 0) is filled, and only when neither side's
        // count sits in a pooled row.
        if (!both && (i > 0 || !countsKnown)) continue;
        const double value = statisticValue(c.value, i);
        const double base = statisticValue(c.baseline, i);
        if (!percent) {
          // Indexes 3 and 4 are mean and stddev, written with kPreciseDecimals; the others are
          // whole numbers.
          row += number(value - base, i == 3 || i == 4 ? kPreciseDecimals : 0);
        } else if (base != 0) {
          row += number((value - base) / base * 100, kPreciseDecimals);
        }
      }
      if (both) {
        row += ',' + number(c.difference.distance, kPreciseDecimals) + ',';
        char p[64];
        std::snprintf(p, sizeof p, "%.6g", c.difference.pValue);
        row += p;
      } else {
        row += ",,";
      }
      out += row + '\n';
    }
  }
}

}  // namespace

std::string csvOutput(const Report& report) {
  std::string out = "scope,input,group,field";
  for (const std::string& name : statisticNames(report.options.percentiles)) out += ',' + name;
  // An unreadable baseline has no rows, and there is no comparison.
  const bool baseline = baselineRead(report);
  if (baseline) out += ",ks_distance,ks_p_value";
  out += '\n';
  for (const Summary& file : report.files) {
    addSummaryRows(out, "input", file.source, file, report.options, baseline);
  }
  if (report.files.size() > 1) {
    addSummaryRows(out, "merged", "", report.merged, report.options, baseline);
  }
  if (baseline) {
    addSummaryRows(out, "baseline", report.baseline.source, report.baseline, report.options, true);
    addChangeRows(out, report);
  }
  return out;
}

}  // namespace kumv::stats
