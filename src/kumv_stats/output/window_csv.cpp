#include "kumv_stats/output/window_csv.h"

#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {
namespace {

// Two empty cells at the end of each row; the header names them. Line ends
// within quotes are a field's.
std::string withWindowColumns(const std::string& csv) {
  std::string out;
  out.reserve(csv.size() + csv.size() / 16);
  bool quoted = false;
  bool header = true;
  for (const char c : csv) {
    if (c == '"') quoted = !quoted;
    if (c == '\n' && !quoted) {
      out += header ? ",window_start,window_end" : ",,";
      header = false;
    }
    out += c;
  }
  return out;
}

void addRows(std::string& out, const char* scope, const std::string& input, const Summary& summary,
             const Report& report, std::size_t comparisonCells) {
  const StatsOptions& options = report.options;
  const WindowSeries& series = summary.windows;
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
  for (const WindowRow& row : series.rows) {
    const bool known = rowPercentiles(row, options.percentiles, dwell, mill);
    const std::string group = row.pooled ? "other" : keyText(options.grouping, row.key);
    for (const bool isDwell : {true, false}) {
      std::string line = csvField(scope) + ',' + csvField(input) + ',' + csvField(group) + ',' +
                         (isDwell ? kDwellName : kMillName);
      // count, min, max, mean, stddev, then the percentiles.
      line += ',' + std::to_string(row.count) + ",," +
              std::to_string(isDwell ? row.dwellMax : row.millMax) + ",,";
      for (std::size_t i = 0; i < options.percentiles.size(); ++i) {
        line += ',';
        if (known) line += std::to_string((isDwell ? dwell : mill)[i]);
      }
      line += std::string(comparisonCells, ',');
      if (row.late) {
        line += ",late,";
      } else {
        line += ',' + std::to_string(windowStart(row.window, series.interval)) + ',' +
                std::to_string(windowEnd(row.window, series.interval));
      }
      out += line + '\n';
    }
  }
}

}  // namespace

void addWindowRows(std::string& csv, const Report& report, bool baselineColumns) {
  if (report.options.interval == 0) return;
  csv = withWindowColumns(csv);
  // The Kolmogorov-Smirnov and comparison columns, empty.
  const std::size_t comparisonCells = baselineColumns ? 2 + 17 : 0;
  for (const Summary& file : report.files) {
    addRows(csv, "window", file.source, file, report, comparisonCells);
  }
  if (report.files.size() > 1) {
    addRows(csv, "window_merged", "", report.merged, report, comparisonCells);
  }
  if (baselineColumns) {
    for (const Summary& file : report.baselineFiles) {
      addRows(csv, "window_baseline", file.source, file, report, comparisonCells);
    }
    if (report.baselineFiles.size() > 1) {
      addRows(csv, "window_baseline_merged", "", report.baseline, report, comparisonCells);
    }
  }
}

}  // namespace kumv::stats
