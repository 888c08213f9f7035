// The chart of values against the Stamp: where its lines and marks land.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "kumv_stats/output/svg_chart.h"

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
  chart.stampName = "stamp";
  chart.valueName = "dwell time";
  // A line cut in two (a window without the figure), one whole, one mark.
  chart.series.push_back({"p50", seriesStyle(0), {{{-100, 10}, {0, 20}}, {{200, 30}}}});
  chart.series.push_back({"max", combinedStyle(), {{{-100, 40}, {0, 0}, {200, 50}}}});
  chart.marks.push_back({100, 45, "record 7 <at> byte 224"});
  const std::string svg = stampChartSvg(chart);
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
  EXPECT_NE(svg.find("<title>record 7 &lt;at&gt; byte 224</title>"), std::string::npos);
  EXPECT_EQ(occurrences(svg, "class=\"mark\""), 1U);
  EXPECT_EQ(stampChartSvg(chart), svg);
}

}  // namespace
}  // namespace kumv::stats
