// kumv-stats' histogram as drawn: bar heights read back from the SVG against
// a known smooth distribution, and every label on the chart and clear of the
// percentile marks' lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "analysis/value_summary.h"
#include "kumv_stats/svg_chart.h"
#include "value_distribution.h"

namespace kumv::stats {
namespace {

ValueSummary logNormalValues(std::uint32_t median, std::uint64_t seed, std::size_t count) {
  gen::ValueDistribution distribution(gen::DistributionKind::kLognormal, median, seed);
  std::vector<std::uint32_t> values(count);
  distribution.fill(values);
  ValueSummary summary;
  for (const std::uint32_t value : values) summary.add(value);
  return summary;
}

// The chance that the generator's log-normal (log standard deviation 0.5,
// rounded to whole numbers) gives a value in [low, high].
double logNormalShare(double median, std::uint32_t low, std::uint32_t high) {
  const auto below = [&](double value) {
    if (value <= 0) return 0.0;
    return 0.5 * std::erfc(-std::log(value / median) / 0.5 / std::sqrt(2.0));
  };
  return below(high + 0.5) - below(low - 0.5);
}

std::uint32_t number(const std::string& text) {
  std::string digits;
  for (const char c : text) {
    if (c != ',') digits += c;
  }
  return static_cast<std::uint32_t>(std::stoul(digits));
}

struct DrawnBar {
  std::uint32_t low;
  std::uint32_t high;
  double right;   // the right edge on the chart
  double height;  // from the plot's bottom
};

std::vector<DrawnBar> drawnBars(const std::string& svg) {
  static const std::regex bar(
      R"re(<rect class="bar" x="([-\d.]+)" y="[-\d.]+" width="([\d.]+)" height="([\d.]+)"><title>([\d,]+)(?: to ([\d,]+))?:)re");
  std::vector<DrawnBar> bars;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), bar); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    const std::uint32_t low = number(m[4]);
    bars.push_back({low, m[5].matched ? number(m[5]) : low, std::stod(m[1]) + std::stod(m[2]),
                    std::stod(m[3])});
  }
  return bars;
}

double plotBottom(const std::string& svg) {
  static const std::regex frame(
      R"re(<rect class="frame" x="[\d.]+" y="([\d.]+)" width="[\d.]+" height="([\d.]+)")re");
  std::smatch m;
  if (!std::regex_search(svg, m, frame)) return 0;
  return std::stod(m[1]) + std::stod(m[2]);
}

// The baseline's outline, "M left,bottom" then "V top H right" for each bar
// and "V bottom" at gaps: the height of the step that ends at each right edge.
std::map<long, double> outlineSteps(const std::string& svg) {
  static const std::regex path(R"re(<path class="baseline-bars" d="([^"]*)")re");
  std::smatch m;
  std::map<long, double> steps;
  if (!std::regex_search(svg, m, path)) return steps;
  const double bottom = plotBottom(svg);
  static const std::regex step(R"re(V([\d.]+)H([\d.]+))re");
  const std::string d = m[1];
  for (auto it = std::sregex_iterator(d.begin(), d.end(), step); it != std::sregex_iterator();
       ++it) {
    steps[std::lround(std::stod((*it)[2]) * 10)] = bottom - std::stod((*it)[1]);
  }
  return steps;
}

// The outline's height at a bar's right edge, which bar and outline each
// round to a tenth of a unit; 0 where it has no step there.
double outlineStep(const std::map<long, double>& steps, double right) {
  const long key = std::lround(right * 10);
  for (const long near : {key, key - 1, key + 1}) {
    const auto found = steps.find(near);
    if (found != steps.end()) return found->second;
  }
  return 0;
}

// On a smooth distribution the bars on either side of a power of two stand in
// the ratio of the distribution's density per doubling there, within what
// sampling explains (four standard deviations of the two counts, and the
// tenth of a unit that heights are rounded to); in a list of shares instead,
// the first bar of each doubling would stand up to twice too high.
TEST(HistogramChart, BarsAcrossEachPowerOfTwoAgreeWithASmoothDensity) {
  struct Case {
    std::uint32_t median;
    std::size_t count;
  };
  for (const Case c : {Case{1000, 1'000'000}, Case{40, 400'000}, Case{300'000, 1'000'000}}) {
    SCOPED_TRACE("median " + std::to_string(c.median));
    HistogramChart chart;
    chart.id = "h";
    chart.values = logNormalValues(c.median, 11, c.count);
    chart.hasBaseline = true;
    chart.baseline = logNormalValues(c.median, 12, c.count);
    const std::string svg = histogramSvg(chart);
    const std::vector<DrawnBar> bars = drawnBars(svg);
    const std::map<long, double> outline = outlineSteps(svg);
    ASSERT_GT(bars.size(), 20u);

    const auto doublings = [](const DrawnBar& bar) {
      return std::log2((bar.high + 1.0) / bar.low);
    };
    int compared = 0;
    for (std::size_t i = 1; i < bars.size(); ++i) {
      const DrawnBar& before = bars[i - 1];
      const DrawnBar& after = bars[i];
      // Only the pairs that meet at a power of two, with counts to compare.
      if (before.low == 0 || std::popcount(after.low) != 1 || before.high + 1 != after.low)
        continue;
      const double shareBefore = logNormalShare(c.median, before.low, before.high);
      const double shareAfter = logNormalShare(c.median, after.low, after.high);
      const double expectedBefore = shareBefore * static_cast<double>(c.count);
      const double expectedAfter = shareAfter * static_cast<double>(c.count);
      if (std::min(expectedBefore, expectedAfter) < 1000) continue;
      const double expectedRatio =
          (shareAfter / doublings(after)) / (shareBefore / doublings(before));
      const auto check = [&](double heightBefore, double heightAfter, const char* what) {
        const double allowed = 4 * std::sqrt(1 / expectedBefore + 1 / expectedAfter) +
                               0.05 / heightBefore + 0.05 / heightAfter;
        EXPECT_NEAR(heightAfter / heightBefore / expectedRatio, 1, allowed)
            << what << " at " << after.low << ": " << heightBefore << " then " << heightAfter;
      };
      check(before.height, after.height, "bars");
      const double stepBefore = outlineStep(outline, before.right);
      const double stepAfter = outlineStep(outline, after.right);
      ASSERT_TRUE(stepBefore > 0 && stepAfter > 0) << after.low;
      check(stepBefore, stepAfter, "baseline outline");
      ++compared;
    }
    EXPECT_GE(compared, 3);
  }
}

// A label's extent on the chart, as wide as it can be drawn in common sans
// fonts: 8.4 units a digit or letter, half of it punctuation and spaces.
struct Box {
  double left;
  double right;
  double top;
  double bottom;
};

Box textBox(double x, double y, const std::string& anchor, const std::string& text) {
  double width = 0;
  for (const char c : text) width += c == ',' || c == '.' || c == ' ' ? 4.2 : 8.4;
  const double left = anchor == "end" ? x - width : anchor == "middle" ? x - width / 2 : x;
  return {left, left + width, y - 11, y + 3};
}

TEST(HistogramChart, ValueAxisLabelsStayOnTheChart) {
  const std::vector<std::vector<std::uint32_t>> cases = {
      {1, 100'000'000}, {3, 99'000'000}, {0, 4'294'967'295}, {1000, 9'999'999}, {700, 900}};
  static const std::regex label(
      R"re(<g class="tick"><line[^>]*/><text x="([-\d.]+)" y="([\d.]+)" text-anchor="(\w+)">([^<]*)</text>)re");
  for (const auto& values : cases) {
    SCOPED_TRACE(std::to_string(values.front()) + " to " + std::to_string(values.back()));
    HistogramChart chart;
    chart.id = "h";
    for (const std::uint32_t value : values) chart.values.add(value);
    const std::string svg = histogramSvg(chart);
    const auto xAxis = svg.substr(svg.find("<g class=\"x-axis\">"));
    int labels = 0;
    for (auto it = std::sregex_iterator(xAxis.begin(), xAxis.end(), label);
         it != std::sregex_iterator(); ++it, ++labels) {
      const std::smatch& m = *it;
      const Box box = textBox(std::stod(m[1]), std::stod(m[2]), m[3], m[4]);
      EXPECT_GE(box.left, 0) << m[4];
      EXPECT_LE(box.right, 1000) << m[4];
    }
    EXPECT_GE(labels, 2);
  }
}

// Each percentile mark's label on the chart, clear of the other labels and
// of every other mark's line.
TEST(HistogramChart, MarkLabelsCrossNoOtherMarkOrLabel) {
  const std::vector<std::vector<std::uint32_t>> cases = {
      {996, 1967, 3306, 4436, 4806},  // the sample recording's dwell times
      {4700, 4750, 4790, 4806, 4810}, {150, 152, 160, 170, 4000}, {150, 3000, 3100, 4000, 4810},
      {1000, 1000, 1000, 1000, 1000}, {0, 0, 2, 4806, 4810},
  };
  static const std::regex mark(
      R"re(<g class="mark"><line x1="([\d.]+)" y1="([\d.]+)" x2="[\d.]+" y2="([\d.]+)"/><text x="([-\d.]+)" y="([\d.]+)" text-anchor="(\w+)"[^>]*>([^<]*)</text>)re");
  for (const auto& marked : cases) {
    std::string name;
    for (const std::uint32_t value : marked) name += std::to_string(value) + ' ';
    SCOPED_TRACE(name);
    HistogramChart chart;
    chart.id = "h";
    // Marks are values of the chart's own; these span the same axis in all cases.
    for (const std::uint32_t value : {150u, 4810u}) chart.values.add(value);
    for (const std::uint32_t value : marked) chart.values.add(value);
    const char* percentiles[] = {"50", "90", "99", "99.9", "99.99"};
    for (std::size_t i = 0; i < marked.size(); ++i)
      chart.marks.push_back({percentiles[i], marked[i]});
    const std::string svg = histogramSvg(chart);

    struct Drawn {
      double x;
      double lineTop;
      double lineBottom;
      Box label;
      std::string text;
    };
    std::vector<Drawn> marks;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator();
         ++it) {
      const std::smatch& m = *it;
      marks.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]),
                       textBox(std::stod(m[4]), std::stod(m[5]), m[6], m[7]), m[7]});
    }
    ASSERT_EQ(marks.size(), marked.size());
    for (const Drawn& a : marks) {
      EXPECT_GE(a.label.left, 0) << a.text;
      EXPECT_LE(a.label.right, 1000) << a.text;
      for (const Drawn& b : marks) {
        if (&a == &b) continue;
        const bool lineThrough = b.x >= a.label.left && b.x <= a.label.right &&
                                 b.lineTop < a.label.bottom && b.lineBottom > a.label.top;
        EXPECT_FALSE(lineThrough) << "the line of " << b.text << " crosses " << a.text;
        const bool overlap = a.label.left < b.label.right && b.label.left < a.label.right &&
                             a.label.top < b.label.bottom && b.label.top < a.label.bottom;
        EXPECT_FALSE(overlap) << a.text << " overlaps " << b.text;
      }
    }
  }
}

}  // namespace
}  // namespace kumv::stats
