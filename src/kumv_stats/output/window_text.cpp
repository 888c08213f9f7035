/*
 * Appends the --interval windows of a summary to the text output as an aligned table: a heading
 * that gives the interval and the window count, then two lines per window row, dwell first and
 * then mill. The table is built in two passes over the rows. The first pass only measures the
 * widest cell of each column, and the second writes the padded lines. Both passes rebuild one
 * reused cell vector through cellsOf, so the cells of all the lines are never held at once. A
 * series without rows gets "no events" in place of the table.
 */
#include "kumv_stats/output/window_text.h"

#include <algorithm>

#include "kumv_stats/model/report.h"
#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {

void appendWindowsText(std::string& text, const Summary& summary, const StatsOptions& options) {
  const WindowSeries& series = summary.windows;
  // Nothing is written unless both the option and the series have a nonzero interval.
  if (options.interval == 0 || series.interval == 0) return;
  text += "windows of " + withThousands(series.interval) +
          (series.interval == 1 ? " stamp: " : " stamps: ") + withThousands(windowCount(series)) +
          '\n';
  if (series.rows.empty()) {
    text += "no events\n";
    return;
  }
  std::vector<std::string> heading{"start", "end", "field", "group", "count"};
  for (const std::string& p : options.percentiles) heading.push_back("p" + p);
  heading.emplace_back("max");
  // The cells of one line, made again for each pass: ten thousand windows
  // are not held as texts twice.
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
  std::vector<std::string> cells;
  const auto cellsOf = [&](const WindowRow& row, bool isDwell) {
    // rowPercentiles fills both the dwell and the mill vectors for the row. When it returns false,
    // every percentile cell shows "-", while the count and the max are still shown.
    const bool known = rowPercentiles(row, options.percentiles, dwell, mill);
    cells.clear();
    // A late row has no window, so its start cell holds "late" and its end cell is empty.
    if (row.late) {
      cells.insert(cells.end(), {"late", ""});
    } else {
      cells.push_back(groupThousands(std::to_string(windowStart(row.window, series.interval))));
      cells.push_back(groupThousands(std::to_string(windowEnd(row.window, series.interval))));
    }
    cells.emplace_back(isDwell ? kDwellName : kMillName);
    cells.push_back(
        terminalText(row.pooled ? std::string("other") : keyText(options.grouping, row.key)));
    cells.push_back(withThousands(row.count));
    for (std::size_t i = 0; i < options.percentiles.size(); ++i) {
      cells.push_back(known ? withThousands((isDwell ? dwell : mill)[i]) : "-");
    }
    cells.push_back(withThousands(isDwell ? row.dwellMax : row.millMax));
  };
  std::vector<std::size_t> widths(heading.size(), 0);
  const auto widen = [&widths](const std::vector<std::string>& line) {
    for (std::size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].size());
  };
  // Field, group and "late" to the left, the figures to the right.
  const auto add = [&](const std::vector<std::string>& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (i > 0) text += "  ";
      const std::size_t pad = widths[i] - line[i].size();
      // Columns 2 and 3 are the field and the group, and "late" in the start column also goes
      // left. For example, with widths[0] = 7, "late" gets 3 spaces after it, and "1,000" gets 2
      // spaces before it.
      const bool left = i == 2 || i == 3 || line[i] == "late";
      if (!left) text.append(pad, ' ');
      text += line[i];
      if (left) text.append(pad, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
  };
  // The heading is measured too, so no column is narrower than its name.
  widen(heading);
  for (const WindowRow& row : series.rows) {
    for (const bool isDwell : {true, false}) {
      cellsOf(row, isDwell);
      widen(cells);
    }
  }
  // add needs widths to already hold every cell's size, because pad is an unsigned difference.
  add(heading);
  for (const WindowRow& row : series.rows) {
    for (const bool isDwell : {true, false}) {
      cellsOf(row, isDwell);
      add(cells);
    }
  }
}

}  // namespace kumv::stats
