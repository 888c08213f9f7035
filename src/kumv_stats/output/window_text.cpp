#include "kumv_stats/output/window_text.h"

#include <algorithm>

#include "kumv_stats/model/report.h"
#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {

std::string windowsText(const Summary& summary, const StatsOptions& options) {
  const WindowSeries& series = summary.windows;
  if (options.interval == 0 || series.interval == 0) return "";
  std::string text = "windows of " + withThousands(series.interval) +
                     " stamps: " + withThousands(windowCount(series)) + '\n';
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> heading{"start", "end", "field", "group", "count"};
  for (const std::string& p : options.percentiles) heading.push_back("p" + p);
  heading.emplace_back("max");
  rows.push_back(heading);
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
  for (const WindowRow& row : series.rows) {
    const bool known = rowPercentiles(row, options.percentiles, dwell, mill);
    const std::string group =
        terminalText(row.pooled ? std::string("other") : keyText(options.grouping, row.key));
    for (const bool isDwell : {true, false}) {
      std::vector<std::string> cells;
      if (row.late) {
        cells = {"late", "", isDwell ? kDwellName : kMillName, group, withThousands(row.count)};
      } else {
        cells = {groupThousands(std::to_string(windowStart(row.window, series.interval))),
                 groupThousands(std::to_string(windowEnd(row.window, series.interval))),
                 isDwell ? kDwellName : kMillName, group, withThousands(row.count)};
      }
      for (std::size_t i = 0; i < options.percentiles.size(); ++i) {
        cells.push_back(known ? withThousands((isDwell ? dwell : mill)[i]) : "-");
      }
      cells.push_back(withThousands(isDwell ? row.dwellMax : row.millMax));
      rows.push_back(std::move(cells));
    }
  }
  if (series.rows.empty()) return text + "no events\n";
  // Start and end to the right, field and group to the left, figures right.
  std::vector<std::size_t> widths(heading.size(), 0);
  for (const auto& cells : rows) {
    for (std::size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
  }
  for (const auto& cells : rows) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += "  ";
      const std::string pad(widths[i] - cells[i].size(), ' ');
      const bool left = i == 2 || i == 3 || cells[i] == "late";
      line += left ? cells[i] + pad : pad + cells[i];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + '\n';
  }
  return text;
}

}  // namespace kumv::stats
