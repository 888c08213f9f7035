// The chart of values against the Stamp: where its lines and marks land, and
// the page's chart of the windows with the slowest events marked.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kumv_stats/output/svg_chart.h"
#include "kumv_stats/output/window_page.h"

namespace kumv::stats {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(StampChart, DrawsEachSegmentFromTheFirstStampToTheLastAndEachMark) {
  StampChart chart;
  chart.id = "c";
  chart.title = "t";
  chart.xName = "stamp";
  chart.valueName = "dwell time";
  chart.marksLabel = "slowest events";
  // A line cut in two (a window without the figure), one whole, one mark.
  chart.series.push_back({"p50", seriesStyle(0), {{{-100, 10}, {0, 20}}, {{200, 30}}}});
  chart.series.push_back({"max", combinedStyle(), {{{-100, 40}, {0, 0}, {200, 50}}}});
  chart.marks.push_back({100, 45, "record 7 <at> byte 224"});
  const std::string svg = stampSvg(chart);
  EXPECT_EQ(occurrences(svg, "<polyline"), 3U);
  // The stamps span the plot: the first at its left edge (with its margin), the last at its right.
  const std::regex max(
      "<polyline class=\"line\" points=\"([0-9.]+),[0-9.]+ ([0-9.]+),[0-9.]+ "
      "([0-9.]+),[0-9.]+\"");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(svg, found, max));
  EXPECT_EQ(found[1].str(), "140");
  EXPECT_EQ(found[2].str(), "414.7");
  EXPECT_EQ(found[3].str(), "964");
  // 0 lies on a logarithmic axis in a slot of its own; the mark carries its title, escaped.
  EXPECT_NE(svg.find("<title>record 7 &lt;at&gt; byte 224</title><circle cx=\"689.3\""),
            std::string::npos);
  EXPECT_EQ(occurrences(svg, "class=\"marked-point\""), 1U);
  EXPECT_EQ(stampSvg(chart), svg);
}

SlowEvent slowEvent(std::int64_t record, std::int32_t stamp, std::uint32_t dwell) {
  SlowEvent event;
  event.record = record;
  event.offset = static_cast<std::uint64_t>(record) * 32;
  event.stamp = stamp;
  event.evt = 2;
  event.dwell = dwell;
  event.mill = 1;
  return event;
}

// Windows of 100 from 0 to 299, with --top 2: the two slowest events at
// their own Stamp (not their window's start) and value, titled with their
// rank and place; without --top, no marks.
TEST(WindowPage, MarksTheSlowestEventsAtTheirStamp) {
  Report report;
  report.options.percentiles = {"50"};
  report.options.interval = 100;
  report.options.top = 2;
  Summary& merged = report.merged;
  merged.top = 2;
  merged.inputs.push_back({});
  merged.inputs.back().name = "a.mnv";
  merged.windows.interval = 100;
  for (std::int64_t window = 0; window < 3; ++window) {
    WindowRow row;
    row.window = window;
    row.count = 10;
    row.dwellMax = window == 1 ? 900 : 100;
    row.millMax = 1;
    row.percentiles = {50, 1};
    merged.windows.rows.push_back(row);
  }
  merged.groups.emplace_back();
  merged.groups.back().slowest.dwell = {slowEvent(17, 150, 900), slowEvent(3, 20, 100)};
  merged.groups.back().slowest.mill = {slowEvent(3, 20, 100)};

  const std::string html = windowsHtml(report, true);
  const std::regex mark(
      "<g class=\"marked-point\"><title>([^<]*)</title><circle cx=\"([-0-9.]+)\" "
      "cy=\"([-0-9.]+)\"");
  std::vector<std::smatch> marks;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), mark); it != std::sregex_iterator();
       ++it) {
    marks.push_back(*it);
  }
  ASSERT_EQ(marks.size(), 2u) << html;
  EXPECT_EQ(marks[0][1].str(), "#1: 900, a.mnv record 17 at byte offset 544, stamp 150");
  EXPECT_EQ(marks[1][1].str(), "#2: 100, a.mnv record 3 at byte offset 96, stamp 20");
  // The Stamp axis runs from window 0's start (0) to window 2's (200).
  EXPECT_NEAR(std::stod(marks[0][2].str()), 140 + 150.0 / 200 * 824, 0.1);
  EXPECT_NEAR(std::stod(marks[1][2].str()), 140 + 20.0 / 200 * 824, 0.1);
  // The first, of 900, as high as the maximum of its window; the second as the others.
  const std::regex maxLine(
      "<title>max</title>\n<polyline class=\"line\" points=\"[0-9.]+,([0-9.]+) "
      "[0-9.]+,([0-9.]+) ");
  std::smatch line;
  ASSERT_TRUE(std::regex_search(html, line, maxLine)) << html;
  EXPECT_EQ(marks[0][3].str(), line[2].str());
  EXPECT_EQ(marks[1][3].str(), line[1].str());
  EXPECT_NE(html.find(">slowest events</text>"), std::string::npos);

  report.options.top = 0;
  EXPECT_EQ(windowsHtml(report, true).find("class=\"marked-point\""), std::string::npos);
}

}  // namespace
}  // namespace kumv::stats
