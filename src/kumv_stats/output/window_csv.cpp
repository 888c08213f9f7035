/*
 * Writes the CSV rows of the --interval windows. Each input's series is written under scope
 * window, the merge under window_merged when there are several inputs, and the baseline's under
 * window_baseline and window_baseline_merged when one was read. Every window row gives two CSV
 * rows, dwell then mill. Only the count, max and percentile cells are filled, while min, mean and
 * stddev stay empty. The window's bounds go in the window section.
 */
#include "kumv_stats/output/window_csv.h"

#include "kumv_stats/output/selection_output.h"
#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {
namespace {

void addRows(std::string& out, const CsvColumns& columns, const char* scope,
             const std::string& input, const Summary& summary, const Report& report) {
  const StatsOptions& options = report.options;
  const WindowSeries& series = summary.windows;
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
  const std::string scopeCell = csvField(scope);
  const std::string inputCell = csvField(input);
  CsvRow line{out, columns};
  for (const WindowRow& row : series.rows) {
    // dwell and mill are reused across rows. When rowPercentiles returns false, the percentile
    // cells are left empty instead.
    const bool known = rowPercentiles(row, options.percentiles, dwell, mill);
    // Rows pooling several keys are named "other".
    const std::string group = csvField(row.pooled ? "other" : keyText(options.grouping, row.key));
    for (const bool isDwell : {true, false}) {
      addCell(line, scopeCell);
      addCell(line, inputCell);
      addCell(line, group);
      addCell(line, isDwell ? kDwellName : kMillName);
      // count, min, max, mean, stddev, then the percentiles.
      addCell(line, row.count);
      addCell(line, "");
      addCell(line, isDwell ? row.dwellMax : row.millMax);
      addCell(line, "");
      addCell(line, "");
      for (std::size_t i = 0; i < options.percentiles.size(); ++i) {
        if (known) {
          addCell(line, (isDwell ? dwell : mill)[i]);
        } else {
          addCell(line, "");
        }
      }
      addSelectionCells(line, options);
      skipTo(line, CsvSection::window);
      // A late row has no bounds, so "late" takes the first window cell.
      if (row.late) {
        addCell(line, "late");
      } else {
        addCell(line, windowStart(row.window, series.interval));
        addCell(line, windowEnd(row.window, series.interval));
      }
      endRow(line);
    }
  }
}

}  // namespace

void addWindowRows(std::string& out, const CsvColumns& columns, const Report& report) {
  // Without --interval no window rows are written at all.
  if (report.options.interval == 0) return;
  for (const Summary& file : report.files) {
    addRows(out, columns, "window", file.source, file, report);
  }
  if (report.files.size() > 1) {
    addRows(out, columns, "window_merged", "", report.merged, report);
  }
  if (baselineRead(report)) {
    for (const Summary& file : report.baselineFiles) {
      addRows(out, columns, "window_baseline", file.source, file, report);
    }
    if (report.baselineFiles.size() > 1) {
      addRows(out, columns, "window_baseline_merged", "", report.baseline, report);
    }
  }
}

}  // namespace kumv::stats
