/*
 * Builds the HTML figure charting the merged windows over the recording, for dwell or for mill.
 * Without groups, it draws one line per asked percentile plus the maximum. With groups, it draws
 * one line per group, of its last asked percentile, up to 2 × kSeriesColours groups. A line is
 * split into segments where a window's percentiles are unknown, which leaves a gap. Late windows
 * are counted in the description but not drawn, and the slowest events of the drawn groups are
 * added as marks.
 */
#include "kumv_stats/output/window_page.h"

#include <algorithm>

#include "kumv_stats/output/slowest_output.h"
#include "kumv_stats/output/svg_chart.h"
#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {
namespace {

// One line of the chart: a point for each window whose figure is known.
struct Line {
  std::string label;
  std::vector<std::vector<StampPoint>> segments;
  // Points go into the current segment, and the first segment is started on demand.
  void add(std::int64_t start, std::uint32_t value) {
    if (segments.empty()) segments.emplace_back();
    segments.back().push_back({start, value});
  }
  // A new segment is started only when the current one has points, so several unknown windows in a
  // row make one gap, not empty segments.
  void cut() {
    if (!segments.empty() && !segments.back().empty()) segments.emplace_back();
  }
};

}  // namespace

std::string windowsHtml(const Report& report, bool dwell) {
  const StatsOptions& options = report.options;
  const WindowSeries& series = report.merged.windows;
  // Nothing is drawn without --interval, or when the merge has no windows.
  if (options.interval == 0 || series.interval == 0) return "";
  const char* field = dwell ? kDwellName : kMillName;
  std::string html = "<figure>\n<h3>Over the recording</h3>\n";
  std::uint64_t late = 0;
  for (const WindowRow& row : series.rows) late += row.late ? row.count : 0;
  if (series.rows.empty() || windowCount(series) == 0) {
    return html + "<p>No events in windows.</p>\n</figure>\n";
  }
  const bool grouped = !options.grouping.empty();
  std::vector<Line> lines;
  std::vector<std::uint32_t> dwellValues;
  std::vector<std::uint32_t> millValues;
  // The last percentile asked is taken as the highest, and it is the one drawn for each group.
  const std::size_t highest = options.percentiles.size() - 1;
  if (!grouped) {
    // Line i belongs to percentile i, and the max line is kept last.
    for (const std::string& p : options.percentiles) lines.push_back({"p" + p, {}});
    lines.push_back({"max", {}});
  }
  // With groups, one line each, as many as the chart tells apart.
  std::vector<std::string> groupNames;
  for (const WindowRow& row : series.rows) {
    if (row.late) continue;
    const bool known = rowPercentiles(row, options.percentiles, dwellValues, millValues);
    const std::vector<std::uint32_t>& values = dwell ? dwellValues : millValues;
    if (!grouped) {
      for (std::size_t i = 0; i < options.percentiles.size(); ++i) {
        if (known) {
          lines[i].add(windowStart(row.window, series.interval), values[i]);
        } else {
          lines[i].cut();
        }
      }
      // The max is exact, so it is drawn for every window that is not late, even where the
      // percentiles are unknown.
      lines.back().add(windowStart(row.window, series.interval),
                       dwell ? row.dwellMax : row.millMax);
      continue;
    }
    const std::string name = row.pooled ? "other" : keyText(options.grouping, row.key);
    auto found = std::find(groupNames.begin(), groupNames.end(), name);
    if (found == groupNames.end()) {
      // Once the cap is reached, groups first seen later are skipped in every window.
      if (groupNames.size() == 2 * kSeriesColours) continue;
      groupNames.push_back(name);
      lines.push_back({name + " p" + options.percentiles[highest], {}});
      found = groupNames.end() - 1;
    }
    // With groups, lines and groupNames grow together, so a name's index is its line's index.
    Line& line = lines[static_cast<std::size_t>(found - groupNames.begin())];
    if (known) {
      line.add(windowStart(row.window, series.interval), values[highest]);
    } else {
      line.cut();
    }
  }
  StampChart chart;
  chart.id = std::string(field) + "-windows";
  chart.xName = "stamp (window start, windows of " + withThousands(series.interval) + ")";
  chart.valueName = std::string(field) + " time";
  // The slowest events at their own Stamp, of the groups drawn.
  if (!grouped || !groupNames.empty()) chart.marks = slowestStampMarks(report, dwell, groupNames);
  chart.marksLabel = "slowest events";
  // The maximum first, under the percentiles that often reach it.
  if (!grouped) {
    // The max series is put first with its own style, then removed so the percentile lines take
    // seriesStyle from index 0.
    chart.series.push_back({lines.back().label, combinedStyle(), std::move(lines.back().segments)});
    lines.pop_back();
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    chart.series.push_back({lines[i].label, seriesStyle(i), std::move(lines[i].segments)});
  }
  chart.title = std::string(dwell ? "Dwell" : "Mill") + " time over the recording";
  chart.description =
      "The " + std::string(field) + " time of each window of " + withThousands(series.interval) +
      " stamps against the window's start, " +
      (grouped ? "the highest percentile asked (p" + options.percentiles[highest] +
                     ") of each group, up to " + std::to_string(2 * kSeriesColours) + " groups"
               : std::string("each percentile asked and the maximum")) +
      ", on a logarithmic axis; " + withThousands(windowCount(series)) +
      " windows. A line is cut where a window's percentiles are not known.";
  // Late events are only mentioned in the description, since they have no window start to draw
  // them at.
  if (late > 0) {
    chart.description += ' ' + withThousands(late) +
                         " events came after a later window's and are in the late window, not "
                         "drawn.";
  }
  if (!chart.marks.empty()) {
    chart.description += " Rings mark the " + withThousands(chart.marks.size()) + " slowest " +
                         (chart.marks.size() == 1 ? "event" : "events") + " by " + field +
                         (grouped ? " of the groups drawn" : "") + " at their stamp.";
  }
  return html + stampSvg(chart) + "</figure>\n";
}

}  // namespace kumv::stats
