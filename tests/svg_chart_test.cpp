// kumv-stats' charts as drawn: histogram bar heights read back from the SVG
// against a known smooth distribution, every label on the chart and clear of
// the percentile marks' lines; the forest plot's intervals where its axis
// puts them, open ends as arrows; spectrum lines each a style of their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/value_summary.h"
#include "kumv_stats/output/svg_chart.h"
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
  for (const char c : text) {
    // A character counts once, at its first byte.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    width += c == ',' || c == '.' || c == ' ' ? 4.2 : 8.4;
  }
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

// --- the forest plot of changes ---

constexpr double kOpen = std::numeric_limits<double>::infinity();

struct DrawnRow {
  std::string kind;
  double x1;
  double x2;
  double y;
  std::vector<double> arrowTips;  // x of each arrowhead's tip, negative when it points left
  bool point = false;
  double pointX = 0;
};

std::vector<DrawnRow> drawnRows(const std::string& svg) {
  static const std::regex row(
      R"re(<g class="change ([a-z-]+)"><title>[^<]*</title><line class="interval" x1="([-\d.]+)" y1="([-\d.]+)" x2="([-\d.]+)"[^>]*/>(.*?)</g>\n)re");
  static const std::regex arrow(R"re(<path class="open-end" d="M([-\d.]+),[-\d.]+L([-\d.]+),)re");
  static const std::regex point(
      R"re(<g class="point"[^>]*><circle cx="([-\d.]+)"|<g class="point"[^>]*><path d="M([-\d.]+),)re");
  std::vector<DrawnRow> rows;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), row); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    DrawnRow drawn{m[1], std::stod(m[2]), std::stod(m[4]), std::stod(m[3]), {}, false, 0};
    const std::string rest = m[5];
    for (auto a = std::sregex_iterator(rest.begin(), rest.end(), arrow);
         a != std::sregex_iterator(); ++a) {
      const double tip = std::stod((*a)[1]);
      drawn.arrowTips.push_back(std::stod((*a)[2]) < tip ? tip : -tip);
    }
    std::smatch p;
    if (std::regex_search(rest, p, point)) {
      drawn.point = true;
      drawn.pointX = std::stod(p[1].matched ? p[1].str() : p[2].str());
    }
    rows.push_back(drawn);
  }
  return rows;
}

// The plot's left and right edges.
std::pair<double, double> frameEdges(const std::string& svg) {
  static const std::regex frame(
      R"re(<rect class="frame" x="([\d.]+)" y="[\d.]+" width="([\d.]+)")re");
  std::smatch m;
  if (!std::regex_search(svg, m, frame)) return {0, 0};
  return {std::stod(m[1]), std::stod(m[1]) + std::stod(m[2])};
}

// The change axis as its tick labels give it: "+10%" at x; position is
// linear in ChangeAxis::transformed(c).
struct ChangeFit {
  double at0 = 0;
  double perUnit = 0;
  double x(double percent) const { return at0 + perUnit * ChangeAxis::transformed(percent); }
};

ChangeFit changeFit(const std::string& svg) {
  static const std::regex tick(
      R"re(<g class="tick"><line x1="([-\d.]+)"[^>]*/><text[^>]*>([-+\d.,]+)%?</text>)re");
  std::vector<std::pair<double, double>> ticks;  // change, x
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
       ++it) {
    std::string digits;
    for (const char c : (*it)[2].str()) {
      if (c != ',' && c != '+') digits += c;
    }
    ticks.emplace_back(std::stod(digits), std::stod((*it)[1]));
  }
  ChangeFit fit;
  if (ticks.size() < 2) return fit;
  const auto [c0, x0] = ticks.front();
  const auto [c1, x1] = ticks.back();
  fit.perUnit = (x1 - x0) / (ChangeAxis::transformed(c1) - ChangeAxis::transformed(c0));
  fit.at0 = x0 - fit.perUnit * ChangeAxis::transformed(c0);
  return fit;
}

// Each interval where the axis' labels put its ends, and every end that is
// open or past the axis drawn to the plot's edge with an arrowhead there,
// never as a finite bar; the point inside its bar.
TEST(ForestChart, IntervalsLieWhereTheAxisSaysAndOpenEndsAreArrowsToTheEdge) {
  struct Case {
    const char* name;
    double low;
    double high;
    double point;
  };
  const std::vector<Case> cases = {
      {"bounded", -3.5, 12, 4},
      {"open below", -kOpen, 8, 1},
      {"open above", 2, kOpen, 30},
      {"open both", -kOpen, kOpen, 0.5},
      {"past the axis", 150, 40'000, 900},
      {"below -100%", -180, -20, -60},
      {"tiny", -0.4, 0.3, 0},
  };
  ForestChart chart;
  chart.id = "f";
  chart.threshold = 1;
  chart.thresholdText = "1";
  for (const Case& c : cases) {
    ForestRow row;
    row.group = c.name;
    row.percentile = "99";
    row.hasPoint = true;
    row.point = c.point;
    row.low = c.low;
    row.high = c.high;
    chart.rows.push_back(row);
  }
  const std::string svg = forestSvg(chart);
  const std::vector<DrawnRow> rows = drawnRows(svg);
  ASSERT_EQ(rows.size(), cases.size());
  const auto [left, right] = frameEdges(svg);
  const ChangeFit fit = changeFit(svg);
  ASSERT_GT(fit.perUnit, 0);
  const double highest = ChangeAxis::kHighest;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const DrawnRow& row = rows[i];
    SCOPED_TRACE(c.name);
    const bool lowOpen = !std::isfinite(c.low) || c.low < -100;
    const bool highOpen = !std::isfinite(c.high) || c.high > highest;
    const auto tipAt = [&row](double x) {
      return std::any_of(row.arrowTips.begin(), row.arrowTips.end(),
                         [x](double tip) { return std::fabs(tip - x) < 0.15; });
    };
    if (lowOpen) {
      EXPECT_NEAR(row.x1, left, 0.15);
      EXPECT_TRUE(tipAt(-left)) << "no arrow at the left edge";
    } else {
      EXPECT_NEAR(row.x1, fit.x(c.low), 0.3);
    }
    if (highOpen) {
      EXPECT_NEAR(row.x2, right, 0.15);
      EXPECT_TRUE(tipAt(right)) << "no arrow at the right edge";
    } else {
      EXPECT_NEAR(row.x2, fit.x(c.high), 0.3);
    }
    EXPECT_EQ(row.arrowTips.size(), std::size_t{lowOpen} + std::size_t{highOpen});
    ASSERT_TRUE(row.point);
    EXPECT_GE(row.pointX, row.x1 - 0.15);
    EXPECT_LE(row.pointX, row.x2 + 0.15);
  }
}

// One change of +500% leaves the others readable: a ±5% interval still
// spans a good part of the plot, and the lines at 0 and at the threshold
// stand where the axis says.
TEST(ForestChart, OneLargeChangeDoesNotFlattenTheRest) {
  ForestChart chart;
  chart.id = "f";
  chart.threshold = 2;
  chart.thresholdText = "2";
  const std::vector<std::pair<double, double>> intervals = {
      {480, 520}, {-5, 5}, {-1, 3}, {-86, -82}};
  for (const auto& [low, high] : intervals) {
    chart.rows.push_back(
        {"evt=2", "50", true, (low + high) / 2, low, high, ChangeKind::unsure, "", ""});
  }
  const std::string svg = forestSvg(chart);
  const std::vector<DrawnRow> rows = drawnRows(svg);
  ASSERT_EQ(rows.size(), 4u);
  const auto [left, right] = frameEdges(svg);
  EXPECT_GE(rows[1].x2 - rows[1].x1, 0.2 * (right - left));
  EXPECT_GE(rows[2].x2 - rows[2].x1, 0.08 * (right - left));
  // Large falls stay apart as the rises that undo them, +614% and +456%, do.
  EXPECT_GE(rows[3].x2 - rows[3].x1, 0.015 * (right - left));
  for (const DrawnRow& row : rows) EXPECT_TRUE(row.arrowTips.empty());

  const ChangeFit fit = changeFit(svg);
  static const std::regex zero(R"re(<g class="zero"[^>]*><line x1="([\d.]+)")re");
  static const std::regex threshold(
      R"re(<g class="threshold"[^>]*><line x1="([\d.]+)"[^>]*/><line x1="([\d.]+)")re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, zero));
  EXPECT_NEAR(std::stod(m[1]), fit.x(0), 0.3);
  ASSERT_TRUE(std::regex_search(svg, m, threshold));
  EXPECT_NEAR(std::stod(m[1]), fit.x(-2), 0.3);
  EXPECT_NEAR(std::stod(m[2]), fit.x(2), 0.3);
}

// A fall lies opposite the rise that undoes it: halving opposite doubling.
TEST(ChangeAxis, AFallMirrorsTheRiseThatUndoesIt) {
  for (const auto& [fall, rise] : std::vector<std::pair<double, double>>{
           {-50, 100}, {-90, 900}, {-20, 25}, {-99, 9900}, {-0.5, 100.0 / 199}}) {
    EXPECT_NEAR(ChangeAxis::transformed(fall), -ChangeAxis::transformed(rise), 1e-12) << fall;
  }
  const ChangeAxis axis(-90, 1000, 100, 700);
  EXPECT_NEAR(axis.position(-90), 100, 1e-9);
  EXPECT_NEAR(axis.position(-95), 100, 1e-9);  // past the axis: at its edge
  EXPECT_NEAR(axis.position(1000), 700, 1e-9);
  for (const Tick& tick : axis.ticks()) {
    EXPECT_GE(tick.value, -90);
    EXPECT_LE(tick.value, 1000);
  }
}

// --- labels clear of markers ---

// The markers of a chart (spectrum markers, forest points, legend samples),
// as boxes; legend entries are translated.
std::vector<Box> markerBoxes(const std::string& svg) {
  std::vector<Box> boxes;
  static const std::regex entry(
      R"re(<g class="legend-entry" transform="translate\(([\d.]+),([\d.]+)\)">(.*?)</g>\n)re");
  static const std::regex shape(
      R"re(<circle cx="([-\d.]+)" cy="([-\d.]+)"|<rect x="([-\d.]+)" y="([-\d.]+)" width="7"|<path d="M([-\d.]+),([-\d.]+))re");
  const auto add = [&boxes](const std::string& text, double dx, double dy) {
    for (auto it = std::sregex_iterator(text.begin(), text.end(), shape);
         it != std::sregex_iterator(); ++it) {
      const std::smatch& m = *it;
      double x = 0;
      double y = 0;
      if (m[1].matched) {
        x = std::stod(m[1]);
        y = std::stod(m[2]);
      } else if (m[3].matched) {
        x = std::stod(m[3]) + 3.5;
        y = std::stod(m[4]) + 3.5;
      } else {
        x = std::stod(m[5]);
        y = std::stod(m[6]);
      }
      boxes.push_back({dx + x - 5, dx + x + 5, dy + y - 5, dy + y + 5});
    }
  };
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), entry); it != std::sregex_iterator();
       ++it) {
    add((*it)[3], std::stod((*it)[1]), std::stod((*it)[2]));
  }
  static const std::regex markers(
      R"re(<g class="(?:marker|point)"[^>]*>(?:<title>[^<]*</title>)?(<[^>]*>))re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), markers);
       it != std::sregex_iterator(); ++it) {
    add((*it)[1], 0, 0);
  }
  return boxes;
}

// Every text of a chart, the legend's translated, as wide as it can be drawn.
std::vector<std::pair<Box, std::string>> textBoxes(const std::string& svg) {
  std::vector<std::pair<Box, std::string>> boxes;
  static const std::regex text(
      R"re((?:<g class="legend-entry" transform="translate\(([\d.]+),([\d.]+)\)">.*?)?<text x="([-\d.]+)" y="([-\d.]+)" text-anchor="(\w+)"[^>]*>([^<]*)</text>)re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    const double dx = m[1].matched ? std::stod(m[1]) : 0;
    const double dy = m[2].matched ? std::stod(m[2]) : 0;
    Box box = textBox(std::stod(m[3]) + dx, std::stod(m[4]) + dy, m[5], m[6]);
    boxes.emplace_back(box, m[6]);
  }
  return boxes;
}

void expectNoLabelOverAMarker(const std::string& svg) {
  const std::vector<Box> markers = markerBoxes(svg);
  const auto texts = textBoxes(svg);
  ASSERT_FALSE(markers.empty());
  ASSERT_FALSE(texts.empty());
  for (const auto& [label, text] : texts) {
    for (const Box& marker : markers) {
      const bool overlap = label.left < marker.right && marker.left < label.right &&
                           label.top < marker.bottom && marker.top < label.bottom;
      EXPECT_FALSE(overlap) << "'" << text << "' over a marker at " << marker.left + 5 << ','
                            << marker.top + 5;
    }
  }
}

// Long group names in the legend are cut before they reach the next
// column's sample; the forest plot's labels keep off its points.
TEST(ChartLabels, NoLabelOverAMarker) {
  SpectrumChart spectrum;
  spectrum.id = "s";
  spectrum.percentiles = {"50", "99"};
  const std::vector<std::string> names = {"evt=2,prio=3,tid=40000000", std::string(60, 'W'),
                                          "evt=\u00e9\u00e9\u00e9\u00e9" + std::string(50, 'M'),
                                          "short"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    SpectrumSeries series{names[i], seriesStyle(i), {}};
    for (std::uint32_t v = 1; v < 200; ++v)
      series.values.add(v * static_cast<std::uint32_t>(i + 1));
    spectrum.series.push_back(series);
  }
  {
    SCOPED_TRACE("spectrum");
    expectNoLabelOverAMarker(spectrumSvg(spectrum));
  }
  ForestChart forest;
  forest.id = "f";
  forest.threshold = 1;
  forest.thresholdText = "1";
  const std::vector<double> points = {-100, -99, 0, 9'999, 12'000, 4e9};
  for (const double point : points) {
    forest.rows.push_back({std::string(40, 'W'), "99.999", true, point, -kOpen, kOpen,
                           ChangeKind::slower, percentChangeText(point) + " slower", ""});
  }
  SCOPED_TRACE("forest");
  expectNoLabelOverAMarker(forestSvg(forest));
}

// No two lines of a spectrum share colour and dash: ten groups and the rest,
// each beside its baseline, everything together, and the whole baseline.
TEST(SeriesStyles, NoTwoLinesShareColourAndDash) {
  std::vector<LineStyle> styles;
  for (std::size_t i = 0; i < 11; ++i) {
    styles.push_back(seriesStyle(i));
    styles.push_back(baselineStyleOf(seriesStyle(i)));
  }
  styles.push_back(combinedStyle());
  styles.push_back(baselineStyle());
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> colours;
  for (const LineStyle& style : styles) {
    EXPECT_TRUE(seen.insert({style.colour, style.dash}).second)
        << style.colour << " '" << style.dash << "'";
    if (*style.dash == '\0') {
      EXPECT_TRUE(colours.insert(style.colour).second) << "solid lines share " << style.colour;
    }
  }
  // Past the palette, lines keep apart by their dash.
  std::set<std::pair<std::string, std::string>> many;
  for (std::size_t i = 0; i < 3 * kSeriesColours; ++i) {
    EXPECT_TRUE(many.insert({seriesStyle(i).colour, seriesStyle(i).dash}).second) << i;
  }
}

TEST(PercentChangeText, SignsAndDecimalsByMagnitude) {
  const std::vector<std::pair<double, std::string>> cases = {
      {383.4, "+383%"},  {-12.34, "-12.3%"},  {0.354, "+0.35%"},  {0, "0%"},
      {-0.001, "0%"},    {1234.6, "+1,235%"}, {kOpen, "+inf%"},   {-kOpen, "-inf%"},
      {9.996, "+10.0%"}, {-100, "-100%"},     {-99.99, "-99.99%"}};
  for (const auto& [percent, text] : cases) EXPECT_EQ(percentChangeText(percent), text) << percent;
}

// The points of each line, in order. Read by hand: a regular expression
// recurses once per character of a long attribute.
std::vector<std::vector<std::pair<double, double>>> drawnLines(const std::string& svg) {
  static const std::string start = "<polyline class=\"line\" points=\"";
  std::vector<std::vector<std::pair<double, double>>> lines;
  for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at)) {
    at += start.size();
    const std::size_t end = svg.find('"', at);
    lines.emplace_back();
    std::istringstream points(svg.substr(at, end - at));
    double x = 0;
    double y = 0;
    char comma = 0;
    while (points >> x >> comma >> y) lines.back().emplace_back(x, y);
  }
  return lines;
}

struct DrawnMark {
  double x;
  double y;
  std::string title;
};

std::vector<DrawnMark> drawnMarks(const std::string& svg) {
  static const std::regex mark(
      R"re(<g class="marked-point"><title>([^<]*)</title><circle cx="([-\d.]+)" cy="([-\d.]+)")re");
  std::vector<DrawnMark> marks;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator();
       ++it) {
    marks.push_back({std::stod((*it)[2]), std::stod((*it)[3]), (*it)[1]});
  }
  return marks;
}

std::vector<std::string> xTickLabels(const std::string& svg) {
  std::vector<std::string> labels;
  std::istringstream lines(svg.substr(svg.find("<g class=\"x-axis\">")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && line.starts_with("<g class=\"tick\">")) {
    const std::size_t end = line.rfind("</text>");
    const std::size_t start = line.rfind('>', end) + 1;
    labels.push_back(line.substr(start, end - start));
  }
  return labels;
}

// Points lie where a linear Stamp axis and the logarithmic value axis put
// them, the lines in order, marks at their own place with their titles, and
// the Stamp labelled in round signed steps.
TEST(StampChart, PointsAndMarksWhereTheirValuesSay) {
  StampChart chart;
  chart.id = "t";
  chart.xName = "Stamp";
  chart.valueName = "dwell time";
  chart.marksLabel = "slowest events";
  chart.series.push_back(
      {"p99", seriesStyle(0), {{{-1000, 5}, {0, 0}, {1000, 50}, {2000, 500}, {3000, 5000}}}});
  chart.series.push_back({"max", seriesStyle(1), {{{-1000, 7}, {3000, 7000}}}});
  chart.marks.push_back({2500, 9000, "record 7 <at> byte 1,234"});
  const std::string svg = stampSvg(chart);

  const auto lines = drawnLines(svg);
  ASSERT_EQ(lines.size(), 2u);
  ASSERT_EQ(lines[0].size(), 5u);
  // The Stamp runs linearly from the smallest x to the largest.
  const double left = lines[0].front().first;
  const double right = lines[0].back().first;
  EXPECT_LT(left, right);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NEAR(lines[0][i].first, left + (right - left) * static_cast<double>(i) / 4, 0.1) << i;
  }
  // Values up the chart by their logarithm, 0 below them all.
  const double decade = lines[0][2].second - lines[0][3].second;
  EXPECT_GT(decade, 10);
  EXPECT_NEAR(lines[0][3].second - lines[0][4].second, decade, 0.2);
  EXPECT_NEAR(lines[0][0].second - lines[0][2].second, decade, 0.2);
  EXPECT_GT(lines[0][1].second, lines[0][0].second);
  EXPECT_NEAR(lines[1][0].first, left, 0.1);
  EXPECT_NEAR(lines[1][1].first, right, 0.1);

  const std::vector<DrawnMark> marks = drawnMarks(svg);
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].title, "record 7 &lt;at&gt; byte 1,234");
  EXPECT_NEAR(marks[0].x, left + (right - left) * 7 / 8, 0.1);
  EXPECT_LT(marks[0].y, lines[1][1].second);  // 9,000 above 7,000

  EXPECT_EQ(xTickLabels(svg), (std::vector<std::string>{"-1,000", "0", "1,000", "2,000", "3,000"}));
  EXPECT_NE(svg.find(">slowest events</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Stamp</text>"), std::string::npos);
  EXPECT_EQ(svg, stampSvg(chart));
  expectNoLabelOverAMarker(svg);
}

// Ten thousand windows draw a line of a few points per unit of width that
// still reaches the one spike and the one empty window, with a bounded
// number of markers.
TEST(StampChart, ALongLineStaysSmallAndKeepsItsSpikes) {
  StampChart chart;
  chart.id = "long";
  StampSeries series{"p50", seriesStyle(0), {{}}};
  for (std::int64_t window = 0; window < 10'000; ++window) {
    const std::uint32_t value = window == 5'003   ? 1'000'000
                                : window == 7'001 ? 0
                                                  : static_cast<std::uint32_t>(100 + window % 7);
    series.segments[0].push_back({window * 1'000, value});
  }
  chart.series.push_back(series);
  chart.series.push_back({"one", seriesStyle(1), {{{4'000'000, 1'000'000}}}});
  const std::string svg = stampSvg(chart);
  const auto lines = drawnLines(svg);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_LE(lines[0].size(), 4u * 850);
  const auto [top, bottom] =
      std::minmax_element(lines[0].begin(), lines[0].end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_NEAR(top->second, lines[1][0].second, 0.01);  // the spike, as high as 1,000,000
  EXPECT_GT(bottom->second - top->second, 200);        // and the 0, in its slot at the bottom
  EXPECT_NEAR(top->first, 140 + 5'003.0 / 9'999 * 824, 0.1);
  const std::size_t markers = svg.find("<g class=\"markers\"");
  ASSERT_NE(markers, std::string::npos);
  const std::size_t shapes = svg.find('>', markers) + 1;
  EXPECT_EQ(std::count(svg.begin() + static_cast<std::ptrdiff_t>(shapes),
                       svg.begin() + static_cast<std::ptrdiff_t>(svg.find("</g>", shapes)), '<'),
            40);
}

// Degenerate charts still draw: one point, the Stamp's extremes, nothing.
TEST(StampChart, OnePointTheExtremesAndNothing) {
  const std::vector<std::vector<StampPoint>> cases = {
      {{42, 7}},
      {{std::numeric_limits<std::int32_t>::min(), 0},
       {std::numeric_limits<std::int32_t>::max(), 4'294'967'295u}},
      {{std::numeric_limits<std::int64_t>::min(), 1},
       {std::numeric_limits<std::int64_t>::max(), 1}},
      {}};
  for (const auto& points : cases) {
    StampChart chart;
    chart.id = "d";
    chart.series.push_back({"only", seriesStyle(0), {points}});
    const std::string svg = stampSvg(chart);
    SCOPED_TRACE(svg.substr(0, 400));
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    const auto labels = xTickLabels(svg);
    EXPECT_GE(labels.size(), 2u);
    EXPECT_LE(labels.size(), 8u);
    const auto lines = drawnLines(svg);
    ASSERT_EQ(lines.size(), points.empty() ? 0u : 1u);
    for (const auto& [x, y] : lines.empty() ? std::vector<std::pair<double, double>>{} : lines[0]) {
      EXPECT_GE(x, 128);
      EXPECT_LE(x, 976);
    }
  }
}

}  // namespace
}  // namespace kumv::stats
