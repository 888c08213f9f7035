#include "kumv_stats/output/svg_chart.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "kumv_stats/model/field_statistics.h"
#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {
namespace {

// Every chart is 1000 units wide and scales with the page; text is 13 units.
constexpr double kWidth = 1000;
constexpr double kPlotLeft = 128;
constexpr double kPlotRight = 976;
constexpr double kLegendRow = 20;
constexpr int kLegendColumns = 2;
constexpr double kLegendColumnWidth = (kPlotRight - kPlotLeft) / kLegendColumns;
// A digit of the chart's text is about this wide, a comma half of it.
constexpr double kDigitWidth = 7.2;
// The widest a digit or letter of the chart's text is in common sans fonts
// (DejaVu Sans), for keeping text on the chart and off the marks' lines.
constexpr double kWidestDigit = 8.4;
constexpr std::size_t kMaxTicks = 8;
// Falls in percent that the change axis ends at and labels, up to the
// largest it shows.
constexpr std::array<double, 20> kRoundFalls = {
    0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 80, 90, 95, 98, 99};

// Okabe and Ito's palette without its yellow, too pale on white, and black,
// kept for the lines that stand for everything together; then the darker
// colours of Tol's muted scheme, so that ten groups and the rest each have
// a colour of their own.
constexpr std::array<const char*, kSeriesColours> kColours{
    "#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00", "#56B4E9",
    "#882255", "#117733", "#332288", "#999933", "#AA4499", "#44AA99"};
// A line's dash: solid until the colours repeat, then another pattern, so
// that no two lines share colour and dash; the baselines' dash is apart.
constexpr std::array<const char*, 4> kDashes{"", "9 4", "2 3", "10 3 2 3"};
constexpr const char* kBaselineDash = "6 4";
constexpr std::array<Marker, 5> kMarkers{Marker::circle, Marker::square, Marker::triangle,
                                         Marker::diamond, Marker::cross};
constexpr const char* kBarColour = "#56B4E9";
constexpr const char* kBarEdge = "#0072B2";
constexpr const char* kMarkColour = "#D55E00";
constexpr const char* kSlowColour = "#A63F00";

std::string attribute(const char* name, double value) {
  return std::string(" ") + name + "=\"" + coordinate(value) + '"';
}

// Exact powers of ten as doubles, up to what 32-bit values need.
double powerOfTen(int exponent) {
  double value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

std::string tickLabel(double value) {
  return withThousands(static_cast<std::uint64_t>(std::llround(value)));
}

double labelWidth(const std::string& label) {
  double width = 0;
  for (const char c : label) width += c == ',' ? kDigitWidth / 2 : kDigitWidth;
  return width;
}

// The most room a label can take: punctuation and spaces half a digit.
double widestLabelWidth(const std::string& label) {
  double width = 0;
  for (const char c : label) {
    width += c == ',' || c == '.' || c == ' ' ? kWidestDigit / 2 : kWidestDigit;
  }
  return width;
}

// Where a horizontal label centred under `x` is drawn: moved in from the
// chart's edges so that it is never cut.
double labelCentre(double x, const std::string& label) {
  const double half = widestLabelWidth(label) / 2;
  return std::clamp(x, half + 2, kWidth - half - 2);
}

std::string textElement(double x, double y, const char* anchor, const std::string& text,
                        const char* extra = "") {
  return "<text" + attribute("x", x) + attribute("y", y) + " text-anchor=\"" + anchor + '"' +
         extra + '>' + escapeMarkup(text) + "</text>";
}

std::string lineElement(double x1, double y1, double x2, double y2) {
  return "<line" + attribute("x1", x1) + attribute("y1", y1) + attribute("x2", x2) +
         attribute("y2", y2) + "/>";
}

std::string svgStart(const std::string& id, const char* kind, double height,
                     const std::string& title, const std::string& description) {
  return "<svg class=\"chart " + std::string(kind) + "\" id=\"" + id + "\" viewBox=\"0 0 " +
         coordinate(kWidth) + ' ' + coordinate(height) +
         "\" xmlns=\"http://www.w3.org/2000/svg\" role=\"img\" aria-labelledby=\"" + id +
         "-title " + id + "-desc\">\n<title id=\"" + id + "-title\">" + escapeMarkup(title) +
         "</title>\n<desc id=\"" + id + "-desc\">" + escapeMarkup(description) + "</desc>\n";
}

std::string markerShape(Marker marker, double x, double y) {
  const auto point = [](double px, double py) { return coordinate(px) + ',' + coordinate(py); };
  switch (marker) {
    case Marker::circle:
      return "<circle" + attribute("cx", x) + attribute("cy", y) + " r=\"4\"/>";
    case Marker::square:
      return "<rect" + attribute("x", x - 3.5) + attribute("y", y - 3.5) +
             " width=\"7\" height=\"7\"/>";
    case Marker::triangle:
      return "<path d=\"M" + point(x, y - 5) + "L" + point(x + 4.5, y + 3.5) + "L" +
             point(x - 4.5, y + 3.5) + "Z\"/>";
    case Marker::diamond:
      return "<path d=\"M" + point(x, y - 5) + "L" + point(x + 5, y) + "L" + point(x, y + 5) + "L" +
             point(x - 5, y) + "Z\"/>";
    case Marker::cross:
      return "<path d=\"M" + point(x - 4, y - 4) + "L" + point(x + 4, y + 4) + "M" +
             point(x - 4, y + 4) + "L" + point(x + 4, y - 4) + "\"/>";
    case Marker::triangleDown:
      return "<path d=\"M" + point(x, y + 5) + "L" + point(x + 4.5, y - 3.5) + "L" +
             point(x - 4.5, y - 3.5) + "Z\"/>";
  }
  return {};
}

// The attributes that paint a marker of a style.
std::string markerPaint(const LineStyle& style) {
  const std::string colour = style.colour;
  if (style.marker == Marker::cross) {
    return " fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"";
  }
  return style.hollow ? " fill=\"#fff\" stroke=\"" + colour + "\" stroke-width=\"1.5\""
                      : " fill=\"" + colour + "\" stroke=\"none\"";
}

std::string linePaint(const LineStyle& style, double width) {
  std::string paint = std::string(" fill=\"none\" stroke=\"") + style.colour +
                      "\" stroke-width=\"" + coordinate(width) + '"';
  if (*style.dash != '\0') paint += std::string(" stroke-dasharray=\"") + style.dash + '"';
  return paint;
}

// A legend of entries in rows of kLegendColumns, from `top`; `sample` draws
// the entry's sample at a point.
struct LegendEntry {
  std::string label;
  std::string sample;  // SVG drawn in a 34 by 12 box whose left middle is (0, 0)
};

std::string legendSvg(const std::vector<LegendEntry>& entries, double top) {
  std::string svg = "<g class=\"legend\">\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const double x = kPlotLeft + static_cast<double>(i % kLegendColumns) * kLegendColumnWidth;
    const std::size_t row = i / kLegendColumns;
    const double y = top + static_cast<double>(row) * kLegendRow;
    svg += "<g class=\"legend-entry\" transform=\"translate(" + coordinate(x) + ',' +
           coordinate(y) + ")\"><title>" + escapeMarkup(entries[i].label) + "</title>" +
           entries[i].sample +
           textElement(42, 4.5, "start", fittedLabel(entries[i].label, kLegendColumnWidth - 52)) +
           "</g>\n";
  }
  return svg + "</g>\n";
}

double legendHeight(std::size_t entries) {
  const std::size_t rows = (entries + kLegendColumns - 1) / kLegendColumns;
  return static_cast<double>(rows) * kLegendRow;
}

// A legend sample of a series: its line with its marker in the middle.
std::string lineSample(const LineStyle& style, double width) {
  return "<line x1=\"0\" y1=\"0\" x2=\"34\" y2=\"0\"" + linePaint(style, width) + "/><g" +
         markerPaint(style) + ">" + markerShape(style.marker, 17, 0) + "</g>";
}

// Closes a chart: the plot area's frame from `left` to `right`, then the legend.
std::string chartEnd(double left, double right, double plotTop, double plotBottom,
                     const std::vector<LegendEntry>& legend, double legendTop) {
  return "<rect class=\"frame\"" + attribute("x", left) + attribute("y", plotTop) +
         attribute("width", right - left) + attribute("height", plotBottom - plotTop) +
         " fill=\"none\"/>\n" + legendSvg(legend, legendTop) + "</svg>\n";
}

// Round ticks for a linear axis from 0 to at least `maximum` > 0: a step of
// 1, 2 or 5 times a power of ten, at most five steps. The labels are exact
// decimal texts, made without floating-point printing.
struct LinearTicks {
  double top;
  std::vector<Tick> ticks;
};

LinearTicks shareTicks(double maximum) {
  int exponent = -3;
  int mantissa = 1;
  const int mantissas[] = {1, 2, 5};
  for (;; ++exponent) {
    bool found = false;
    for (const int m : mantissas) {
      const double step = m * std::pow(10.0, exponent);
      if (maximum / step <= 5 + 1e-9) {
        mantissa = m;
        found = true;
        break;
      }
    }
    if (found) break;
  }
  const double step = mantissa * std::pow(10.0, exponent);
  const auto steps = static_cast<int>(std::ceil(maximum / step - 1e-9));
  LinearTicks result{steps * step, {}};
  for (int i = 0; i <= steps; ++i) {
    // i * mantissa * 10^exponent as a decimal text; 0 as it is.
    std::string digits = std::to_string(i * mantissa);
    if (i == 0) {
      // "0%" whatever the step
    } else if (exponent >= 0) {
      digits += std::string(static_cast<std::size_t>(exponent), '0');
    } else {
      const auto decimals = static_cast<std::size_t>(-exponent);
      if (digits.size() <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
      std::string text = digits.substr(0, digits.size() - decimals);
      text += '.';
      text += digits.substr(digits.size() - decimals);
      digits = text;
    }
    result.ticks.push_back({i * step, digits + "%"});
  }
  return result;
}

// A position on the percentile axis from the share of the values below it
// and the share above it (the tail), both given, so that the tail keeps its
// precision where it is tiny.
double positionOf(double fraction, double tail) {
  if (fraction <= 0.5) return 2 * fraction;
  const double nines = -std::log10(tail);
  const double half = std::log10(2.0);
  return nines <= 1 ? 1 + (nines - half) / (1 - half) : 1 + nines;
}

double positionOfRanks(std::uint64_t ranks, std::uint64_t count) {
  return positionOf(static_cast<double>(ranks) / static_cast<double>(count),
                    static_cast<double>(count - ranks) / static_cast<double>(count));
}

// The smallest value above 0 that a line of these values shows, or 0.
double smallestPositive(const ValueSummary& values) {
  if (values.min() > 0) return values.min();
  double smallest = values.max();
  values.forEachBucket([&](std::uint32_t bucket, std::uint64_t) {
    const std::uint32_t middle =
        ValueSummary::bucketLow(bucket) + ValueSummary::bucketWidth(bucket) / 2;
    const std::uint32_t shown = std::clamp(middle, values.min(), values.max());
    if (shown > 0) smallest = std::min(smallest, static_cast<double>(shown));
  });
  return smallest;
}

// The percentile axis of a chart: its ticks, and the position of the
// maximum, one step past the finest percentile asked for.
struct PercentileScale {
  double lastNines = 5;  // 99.99, or a finer percentile asked for
  double maxPosition() const { return lastNines + 1; }
};

PercentileScale percentileScale(const std::vector<std::string>& percentiles) {
  PercentileScale scale;
  for (const std::string& text : percentiles) {
    if (text == "100") continue;
    // Exact positions such as 5 for 99.99 must not round up to the next.
    scale.lastNines = std::max(scale.lastNines, std::ceil(percentilePosition(text) - 1e-6));
  }
  return scale;
}

// A line's points: the value at each rank as a step over the ranks'
// positions, thinned to the points that move the line by 2 units or more.
std::vector<std::pair<double, double>> spectrumPoints(const ValueSummary& values,
                                                      const PercentileScale& scale,
                                                      const std::function<double(double)>& xOf,
                                                      const ValueAxis& axis) {
  std::vector<std::pair<double, double>> points;
  const std::uint64_t count = values.count();
  if (count == 0) return points;
  // Runs of ranks with one value, as valueAtRank gives them: the first rank
  // the minimum, the last the maximum, the rest their bucket's middle.
  struct Run {
    std::uint64_t endRank;
    std::uint32_t value;
  };
  std::vector<Run> runs;
  const auto addRun = [&runs](std::uint64_t endRank, std::uint32_t value) {
    if (!runs.empty() && runs.back().value == value) {
      runs.back().endRank = endRank;
    } else {
      runs.push_back({endRank, value});
    }
  };
  addRun(1, values.min());
  std::uint64_t below = 0;
  values.forEachBucket([&](std::uint32_t bucket, std::uint64_t n) {
    const std::uint64_t first = std::max<std::uint64_t>(below + 1, 2);
    const std::uint64_t last = std::min(below + n, count - 1);
    below += n;
    if (first > last) return;
    const std::uint32_t middle =
        ValueSummary::bucketLow(bucket) + ValueSummary::bucketWidth(bucket) / 2;
    addRun(last, std::clamp(middle, values.min(), values.max()));
  });
  if (count > 1) addRun(count, values.max());

  const auto position = [&](std::uint64_t ranks) {
    if (ranks >= count) return scale.maxPosition();
    return std::min(positionOfRanks(ranks, count), scale.lastNines);
  };
  std::vector<std::pair<double, double>> corners;
  std::uint64_t start = 0;
  for (const Run& run : runs) {
    const double y = axis.position(run.value);
    corners.emplace_back(xOf(position(start)), y);
    corners.emplace_back(xOf(position(run.endRank)), y);
    start = run.endRank;
  }
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const bool last = i + 1 == corners.size();
    if (!points.empty() && !last && std::fabs(corners[i].first - points.back().first) < 2 &&
        std::fabs(corners[i].second - points.back().second) < 2) {
      continue;
    }
    points.push_back(corners[i]);
  }
  return points;
}

std::string pointsText(const std::vector<std::pair<double, double>>& points) {
  std::string text;
  for (const auto& [x, y] : points) {
    if (!text.empty()) text += ' ';
    text += coordinate(x) + ',' + coordinate(y);
  }
  return text;
}

// Gridline and label of one tick of each axis.
std::string xTicksSvg(const std::vector<Tick>& ticks, const std::function<double(double)>& xOf,
                      double top, double bottom) {
  std::string svg = "<g class=\"x-axis\">\n";
  for (const Tick& tick : ticks) {
    const double x = xOf(tick.value);
    svg += "<g class=\"tick\">" + lineElement(x, top, x, bottom + 5) +
           textElement(labelCentre(x, tick.label), bottom + 19, "middle", tick.label) + "</g>\n";
  }
  return svg + "</g>\n";
}

std::string yTicksSvg(const std::vector<Tick>& ticks, const std::function<double(double)>& yOf,
                      double left, double right) {
  std::string svg = "<g class=\"y-axis\">\n";
  for (const Tick& tick : ticks) {
    const double y = yOf(tick.value);
    svg += "<g class=\"tick\">" + lineElement(left - 5, y, right, y) +
           textElement(left - 9, y + 4.5, "end", tick.label) + "</g>\n";
  }
  return svg + "</g>\n";
}

std::string axisTitles(const std::string& xTitle, const std::string& yTitle, double plotTop,
                       double plotBottom) {
  const double middle = (plotTop + plotBottom) / 2;
  return "<g class=\"axis-title\">" +
         textElement((kPlotLeft + kPlotRight) / 2, plotBottom + 40, "middle", xTitle) +
         textElement(
             0, 0, "middle", yTitle,
             (" transform=\"translate(18," + coordinate(middle) + ") rotate(-90)\"").c_str()) +
         "</g>\n";
}

}  // namespace

std::string coordinate(double value) {
  const long long tenths = std::llround(value * 10);
  const long long magnitude = std::llabs(tenths);
  std::string text = tenths < 0 ? "-" : "";
  text += std::to_string(magnitude / 10);
  if (magnitude % 10 != 0) text += '.' + std::to_string(magnitude % 10);
  return text;
}

std::string shareText(std::uint64_t count, std::uint64_t total, int decimals) {
  if (total == 0) return "0%";
  const double scale = powerOfTen(decimals);
  const auto units = static_cast<std::uint64_t>(
      std::llround(static_cast<double>(count) / static_cast<double>(total) * 100 * scale));
  const auto whole = static_cast<std::uint64_t>(scale);
  std::string text = std::to_string(units / whole);
  if (decimals > 0) {
    std::string fraction = std::to_string(units % whole);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    text += '.' + fraction;
  }
  return text + '%';
}

LineStyle seriesStyle(std::size_t index) {
  return {kColours[index % kColours.size()], kDashes[(index / kColours.size()) % kDashes.size()],
          kMarkers[index % kMarkers.size()], false};
}

LineStyle combinedStyle() { return {"#000000", "", Marker::circle, false}; }

LineStyle baselineStyle() { return {"#000000", kBaselineDash, Marker::square, true}; }

LineStyle baselineStyleOf(const LineStyle& style) {
  return {style.colour, kBaselineDash, style.marker, true};
}

std::string percentChangeText(double percent) {
  if (!std::isfinite(percent)) return percent > 0 ? "+inf%" : "-inf%";
  const double size = std::fabs(percent);
  // A fall short of -100% keeps its decimals: -100% would be a fall to 0.
  const int decimals = size >= 99.95 && percent > -100 && percent < 0 ? 2
                       : size >= 99.95                                ? 0
                       : size >= 9.995                                ? 1
                                                                      : 2;
  std::string text = fixedWithThousands(percent, decimals);
  if (text.front() != '-' && text.find_first_not_of("0.") != std::string::npos) text.insert(0, "+");
  if (text.find_first_not_of("0.") == std::string::npos) text = "0";
  return text + '%';
}

std::string fittedLabel(const std::string& label, double width) {
  double used = 0;
  std::size_t i = 0;
  const auto widthOf = [](char c) {
    return c == ',' || c == '.' || c == ' ' ? kWidestDigit / 2 : kWidestDigit;
  };
  for (const char c : label) {
    // A code point counts once, at its first byte.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) used += widthOf(c);
  }
  if (used <= width) return label;
  used = kWidestDigit;  // the ellipsis
  for (; i < label.size(); ++i) {
    const char c = label[i];
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    if (used + widthOf(c) > width) break;
    used += widthOf(c);
  }
  return label.substr(0, i) + "\u2026";
}

double ChangeAxis::transformed(double percent) {
  // A fall stands where the rise that undoes it stands on the other side:
  // -50% where +100% does, -90% where +900% does.
  const double rise = percent >= 0 ? percent : -100 * percent / (100 + percent);
  const double magnitude = std::log10(1 + rise);
  return percent < 0 ? -magnitude : magnitude;
}

ChangeAxis::ChangeAxis(double low, double high, double start, double end)
    : low_(low), high_(high), start_(start), end_(end) {}

double ChangeAxis::position(double percent) const {
  const double clamped = std::clamp(percent, low_, high_);
  const double from = transformed(low_);
  const double to = transformed(high_);
  return start_ + (transformed(clamped) - from) / (to - from) * (end_ - start_);
}

std::vector<Tick> ChangeAxis::ticks() const {
  // Round values need no decimals: "+1%", "-0.5%".
  const auto label = [](double value) {
    if (value == 0) return std::string("0");
    std::string text = percentChangeText(value);
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
      std::size_t end = text.size() - 1;  // the '%'
      while (end > point + 1 && text[end - 1] == '0') --end;
      if (end == point + 1) --end;
      text.erase(end, text.size() - 1 - end);
    }
    return text;
  };
  const auto apart = [&](double a, double b) {
    const double needed = (labelWidth(label(a)) + labelWidth(label(b))) / 2 + 12;
    return std::fabs(position(a) - position(b)) >= needed;
  };
  const auto within = [this](double value) {
    return value >= low_ - 1e-9 * std::fabs(low_) && value <= high_ + 1e-9 * high_;
  };
  // Rises of 1, 2 or 5 times a power of ten, round falls (the falls that
  // undo them are not round past -50%).
  const auto candidates = [&](std::initializer_list<int> mantissas,
                              const std::vector<double>& falls) {
    std::vector<double> values{0};
    for (int exponent = -3; exponent <= 5; ++exponent) {
      for (const int m : mantissas) {
        const double value = m * powerOfTen(exponent + 3) / 1000;
        if (within(value)) values.push_back(value);
      }
    }
    for (const double fall : falls) {
      if (within(-fall)) values.push_back(-fall);
    }
    std::sort(values.begin(), values.end());
    return values;
  };
  std::vector<double> chosen = candidates({1, 2, 5}, {kRoundFalls.begin(), kRoundFalls.end()});
  for (std::size_t i = 1; i < chosen.size(); ++i) {
    if (!apart(chosen[i - 1], chosen[i])) {
      chosen.clear();
      break;
    }
  }
  if (chosen.empty()) {
    // Powers of ten outward from 0, each far enough from the one before.
    const std::vector<double> powers = candidates({1}, {0.001, 0.01, 0.1, 1, 10, 50, 90, 99});
    const auto zero = std::find(powers.begin(), powers.end(), 0.0);
    std::vector<double> above{0};
    for (auto it = zero + 1; it != powers.end(); ++it) {
      if (apart(above.back(), *it)) above.push_back(*it);
    }
    for (auto it = std::make_reverse_iterator(zero); it != powers.rend(); ++it) {
      if (apart(chosen.empty() ? 0 : chosen.front(), *it)) chosen.insert(chosen.begin(), *it);
    }
    chosen.insert(chosen.end(), above.begin(), above.end());
  }
  std::vector<Tick> ticks;
  ticks.reserve(chosen.size());
  for (const double value : chosen) ticks.push_back({value, label(value)});
  return ticks;
}

std::pair<double, double> changeDomain(double lowest, double highest, double threshold) {
  // 1, 2 or 5 times a power of ten at or past `size` > 0.
  const auto roundOut = [](double size) {
    for (int exponent = -3; exponent <= 5; ++exponent) {
      for (const int m : {1, 2, 5}) {
        const double value = m * std::pow(10.0, exponent);
        if (value >= size * (1 - 1e-9)) return value;
      }
    }
    return ChangeAxis::kHighest;
  };
  const double margin = std::max(threshold * 1.5, 0.01);
  const double fall = std::max(-std::min(lowest, 0.0), margin);
  double low = -kRoundFalls.back();
  for (const double round : kRoundFalls) {
    if (round >= fall * (1 - 1e-9)) {
      low = -round;
      break;
    }
  }
  const double high = roundOut(std::max(std::max(highest, 0.0), margin));
  return {low, std::min(high, ChangeAxis::kHighest)};
}

double percentilePosition(std::string_view percentile) {
  // The decimal text in billionths of a percent, so that 100 - p is exact:
  // normalised percentiles have at most nine decimals.
  constexpr std::uint64_t kHundred = 100'000'000'000;
  std::uint64_t units = 0;
  int decimals = -1;
  for (const char c : percentile) {
    if (c == '.') {
      decimals = 0;
      continue;
    }
    if (c < '0' || c > '9' || decimals >= 9) continue;
    units = units * 10 + static_cast<std::uint64_t>(c - '0');
    if (decimals >= 0) ++decimals;
  }
  for (int i = std::max(decimals, 0); i < 9; ++i) units *= 10;
  units = std::min(units, kHundred);
  return positionOf(static_cast<double>(units) / kHundred,
                    static_cast<double>(kHundred - units) / kHundred);
}

ValueAxis::ValueAxis(double low, double high, bool withZero, double start, double end)
    : low_(low), high_(high), withZero_(withZero), start_(start), end_(end), logStart_(start) {
  if (withZero_) logStart_ = start + direction() * (kZeroSlot + kZeroGap);
}

double ValueAxis::position(double value) const {
  if (value <= 0) return withZero_ ? start_ + direction() * kZeroSlot / 2 : logStart_;
  const double share =
      (std::log10(value) - std::log10(low_)) / (std::log10(high_) - std::log10(low_));
  return logStart_ + share * (end_ - logStart_);
}

bool ValueAxis::fits(const std::vector<double>& values, bool horizontal) const {
  std::vector<double> all = values;
  if (withZero_) all.insert(all.begin(), 0);
  const auto at = [&](double value) {
    return horizontal ? labelCentre(position(value), tickLabel(value)) : position(value);
  };
  for (std::size_t i = 1; i < all.size(); ++i) {
    const double distance = std::fabs(at(all[i]) - at(all[i - 1]));
    const double needed =
        horizontal ? (labelWidth(tickLabel(all[i])) + labelWidth(tickLabel(all[i - 1]))) / 2 + 12
                   : 18;
    if (distance < needed) return false;
  }
  return true;
}

std::vector<Tick> ValueAxis::ticks(bool horizontal) const {
  const auto inRange = [this](double value) {
    return value >= low_ * (1 - 1e-12) && value <= high_ * (1 + 1e-12);
  };
  const int firstExponent = std::max(0, static_cast<int>(std::floor(std::log10(low_))));
  const int lastExponent = static_cast<int>(std::ceil(std::log10(high_)));
  const auto logValues = [&](std::initializer_list<int> mantissas, int stride) {
    std::vector<double> values;
    for (int exponent = firstExponent; exponent <= lastExponent; ++exponent) {
      if (exponent % stride != 0) continue;
      for (const int m : mantissas) {
        const double value = m * powerOfTen(exponent);
        if (inRange(value)) values.push_back(value);
      }
    }
    return values;
  };
  const auto good = [&](const std::vector<double>& values) {
    return values.size() >= 2 && values.size() <= kMaxTicks && fits(values, horizontal);
  };

  std::vector<double> chosen;
  for (const auto& candidate :
       {logValues({1, 2, 3, 4, 5, 6, 7, 8, 9}, 1), logValues({1, 2, 5}, 1), logValues({1}, 1)}) {
    if (good(candidate)) {
      chosen = candidate;
      break;
    }
  }
  for (int stride = 2; chosen.empty() && stride <= 10; ++stride) {
    const std::vector<double> candidate = logValues({1}, stride);
    if (good(candidate)) chosen = candidate;
  }
  // A narrow range holds fewer than two round powers: even steps instead.
  for (int exponent = 0; chosen.empty() && exponent <= 10; ++exponent) {
    for (const int m : {1, 2, 5}) {
      const double step = m * powerOfTen(exponent);
      std::vector<double> candidate;
      for (auto k = static_cast<std::uint64_t>(std::ceil(low_ / step));
           static_cast<double>(k) * step <= high_ && candidate.size() <= kMaxTicks; ++k) {
        candidate.push_back(static_cast<double>(k) * step);
      }
      if (good(candidate) || (candidate.size() == 1 && fits(candidate, horizontal))) {
        chosen = candidate;
        break;
      }
    }
  }
  std::vector<Tick> ticks;
  if (withZero_) ticks.push_back({0, "0"});
  for (const double value : chosen) ticks.push_back({value, tickLabel(value)});
  return ticks;
}

std::vector<HistogramBar> histogramBars(const ValueSummary& values) {
  // Bars 0 to 7 hold one value each; from 8 on, bar 8 + 8 * (e - 3) + s holds
  // the eighth s of the doubling [2^e, 2^(e+1)).
  constexpr std::size_t kBars = 8 + 8 * (32 - 3);
  std::array<std::uint64_t, kBars> counts{};
  const auto barOf = [](std::uint32_t value) -> std::size_t {
    if (value < 8) return value;
    const auto e = static_cast<std::uint32_t>(std::bit_width(value)) - 1;
    return 8 + 8 * (e - 3) + ((value >> (e - 3)) & 7);
  };
  values.forEachBucket([&](std::uint32_t bucket, std::uint64_t n) {
    counts[barOf(ValueSummary::bucketLow(bucket))] += n;
  });
  std::vector<HistogramBar> bars;
  for (std::size_t bar = 0; bar < kBars; ++bar) {
    if (counts[bar] == 0) continue;
    if (bar < 8) {
      bars.push_back(
          {static_cast<std::uint32_t>(bar), static_cast<std::uint32_t>(bar), counts[bar]});
      continue;
    }
    const std::size_t e = 3 + (bar - 8) / 8;
    const std::uint64_t width = std::uint64_t{1} << (e - 3);
    const std::uint64_t low = (std::uint64_t{8} + (bar - 8) % 8) << (e - 3);
    bars.push_back({static_cast<std::uint32_t>(low), static_cast<std::uint32_t>(low + width - 1),
                    counts[bar]});
  }
  return bars;
}

namespace {

// How many doublings a bar spans on the value axis: a bar [m w, (m + 1) w)
// spans log2((m + 1) / m). The zero slot counts as one doubling, as the bar of
// 1, [1, 2), does.
double barDoublings(const HistogramBar& bar) {
  if (bar.low == 0) return 1;
  const double multiple =
      static_cast<double>(bar.low) / (static_cast<double>(bar.high) + 1 - bar.low);
  return std::log2((multiple + 1) / multiple);
}

// A bar's height: its share of the events in percent per doubling, so that
// the narrower bars at the top of each doubling stand as high as a smooth
// distribution's wider ones at the bottom of the next.
double barDensity(const HistogramBar& bar, std::uint64_t total) {
  return static_cast<double>(bar.count) / static_cast<double>(total) * 100 / barDoublings(bar);
}

// The marks' labels, one row each above the plot: beside their line to the
// right where the label fits on the chart, else to the left. A label never
// crosses another mark's line: whose line a label would cross gets a lower
// row than that mark, so that its line starts below the label.
struct MarkLabel {
  std::size_t row;
  bool leftward;
};

std::vector<MarkLabel> markLabels(const std::vector<double>& xs,
                                  const std::vector<std::string>& texts) {
  const std::size_t count = xs.size();
  std::vector<MarkLabel> labels(count, MarkLabel{0, false});
  const auto span = [&](std::size_t i) {
    const double width = widestLabelWidth(texts[i]);
    return labels[i].leftward ? std::pair{xs[i] - 4 - width, xs[i] - 4}
                              : std::pair{xs[i] + 4, xs[i] + 4 + width};
  };
  const auto crosses = [&](std::size_t label, std::size_t line) {
    const auto [left, right] = span(label);
    return line != label && xs[line] >= left - 2 && xs[line] <= right + 2;
  };
  // From the right: leftward where the label passes the chart's edge or
  // would cross the line of a leftward label further right, which would then
  // cross this one's line in turn.
  for (std::size_t i = count; i-- > 0;) {
    labels[i].leftward = xs[i] + 4 + widestLabelWidth(texts[i]) > kWidth - 2;
    for (std::size_t j = 0; j < count && !labels[i].leftward; ++j) {
      labels[i].leftward = labels[j].leftward && xs[j] >= xs[i] && crosses(i, j);
    }
  }
  // Rows top down: next the first mark whose line no label still to place
  // would cross. Rightward labels cross only lines further right of rightward
  // labels, leftward ones only lines further left, so there is always one.
  std::vector<bool> placed(count, false);
  for (std::size_t row = 0; row < count; ++row) {
    std::size_t next = count;
    for (std::size_t i = 0; i < count && next == count; ++i) {
      if (placed[i]) continue;
      bool free = true;
      for (std::size_t j = 0; j < count && free; ++j) free = placed[j] || !crosses(j, i);
      if (free) next = i;
    }
    if (next == count) {
      for (next = 0; placed[next];) ++next;
    }
    placed[next] = true;
    labels[next].row = row;
  }
  return labels;
}

}  // namespace

std::string histogramSvg(const HistogramChart& chart) {
  const std::vector<HistogramBar> bars = histogramBars(chart.values);
  const std::vector<HistogramBar> baseBars =
      chart.hasBaseline ? histogramBars(chart.baseline) : std::vector<HistogramBar>{};
  const std::uint64_t total = chart.values.count();
  const std::uint64_t baseTotal = chart.baseline.count();

  // The value axis spans every bar of both, half a bar wider on each side.
  double low = 0;
  double high = 0;
  bool withZero = false;
  double topDensity = 0;
  const auto cover = [&](const std::vector<HistogramBar>& list, std::uint64_t of) {
    for (const HistogramBar& bar : list) {
      topDensity = std::max(topDensity, barDensity(bar, of));
      if (bar.low == 0) {
        withZero = true;
        continue;
      }
      low = low == 0 ? bar.low : std::min(low, static_cast<double>(bar.low));
      high = std::max(high, static_cast<double>(bar.high) + 1);
    }
  };
  cover(bars, total);
  cover(baseBars, baseTotal);
  if (low == 0) {
    low = 1;
    high = 10;
  }
  low /= std::pow(2.0, 1.0 / 16);
  high *= std::pow(2.0, 1.0 / 16);

  const std::size_t rows = chart.marks.size();
  const double plotTop = 20 + 16 * static_cast<double>(rows);
  const double plotBottom = plotTop + 250;
  const ValueAxis axis(low, high, withZero, kPlotLeft, kPlotRight);
  const LinearTicks shares = shareTicks(topDensity > 0 ? topDensity : 1);
  const auto yOf = [&](double share) {
    return plotBottom - share / shares.top * (plotBottom - plotTop);
  };
  const auto xOf = [&](double value) { return axis.position(value); };
  // A bar's left and right edges: the zero slot, or [low, high + 1).
  const auto barLeft = [&](const HistogramBar& bar) {
    return bar.low == 0 ? axis.zeroSlotStart() : axis.position(bar.low);
  };
  const auto barRight = [&](const HistogramBar& bar) {
    return bar.low == 0 ? axis.zeroSlotEnd() : axis.position(static_cast<double>(bar.high) + 1);
  };

  std::vector<LegendEntry> legend;
  legend.push_back({chart.label + " (" + withThousands(total) + " events)",
                    std::string("<rect x=\"0\" y=\"-6\" width=\"34\" height=\"12\" fill=\"") +
                        kBarColour + "\" stroke=\"" + kBarEdge + "\"/>"});
  if (chart.hasBaseline) {
    legend.push_back(
        {chart.baselineLabel + " (" + withThousands(baseTotal) + " events)",
         "<line x1=\"0\" y1=\"0\" x2=\"34\" y2=\"0\"" + linePaint(baselineStyle(), 2) + "/>"});
  }
  if (!chart.marks.empty()) {
    legend.push_back({"percentiles", std::string("<line x1=\"0\" y1=\"0\" x2=\"34\" y2=\"0\"") +
                                         " stroke=\"" + kMarkColour +
                                         "\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\"/>"});
  }
  if (!chart.slowest.empty()) {
    legend.push_back(
        {"slowest events, titled with their rank",
         std::string("<path d=\"M17,5L12.5,-3L21.5,-3Z\" fill=\"") + kSlowColour + "\"/>"});
  }
  const double legendTop = plotBottom + 64;
  const double height = legendTop + legendHeight(legend.size());

  std::string svg = svgStart(chart.id, "histogram", height, chart.title, chart.description);
  svg += yTicksSvg(shares.ticks, yOf, kPlotLeft, kPlotRight);
  svg += xTicksSvg(axis.ticks(true), xOf, plotTop, plotBottom);
  svg += axisTitles(chart.valueName + " (logarithmic)", "share of events per doubling", plotTop,
                    plotBottom);

  svg += "<g class=\"bars\" fill=\"" + std::string(kBarColour) + "\" stroke=\"" + kBarEdge +
         "\" stroke-width=\"0.6\">\n";
  for (const HistogramBar& bar : bars) {
    const double top = yOf(barDensity(bar, total));
    const std::string range = bar.low == bar.high
                                  ? withThousands(bar.low)
                                  : withThousands(bar.low) + " to " + withThousands(bar.high);
    svg += "<rect class=\"bar\"" + attribute("x", barLeft(bar)) + attribute("y", top) +
           attribute("width", barRight(bar) - barLeft(bar)) +
           attribute("height", plotBottom - top) + "><title>" + range + ": " +
           withThousands(bar.count) + " events (" + shareText(bar.count, total, 2) +
           ")</title></rect>\n";
  }
  svg += "</g>\n";

  if (chart.hasBaseline && !baseBars.empty()) {
    // The baseline as an outline over the bars, dropping to the axis at gaps.
    std::string path;
    double lastRight = -1;
    for (const HistogramBar& bar : baseBars) {
      const double left = barLeft(bar);
      const double right = barRight(bar);
      const double top = yOf(barDensity(bar, baseTotal));
      if (std::fabs(left - lastRight) > 0.05) {
        if (lastRight >= 0) path += "V" + coordinate(plotBottom);
        path += "M" + coordinate(left) + ',' + coordinate(plotBottom);
      }
      path += "V" + coordinate(top) + "H" + coordinate(right);
      lastRight = right;
    }
    path += "V" + coordinate(plotBottom);
    svg += "<path class=\"baseline-bars\" d=\"" + path + '"' + linePaint(baselineStyle(), 2) +
           "><title>" + escapeMarkup(chart.baselineLabel) + "</title></path>\n";
  }

  svg += "<g class=\"marks\" stroke=\"" + std::string(kMarkColour) +
         "\" stroke-width=\"1.5\" stroke-dasharray=\"4 3\">\n";
  // A value stands for its unit [v, v + 1): a mark goes through the middle.
  std::vector<double> markXs;
  std::vector<std::string> markTexts;
  for (const PercentileMark& mark : chart.marks) {
    markXs.push_back(mark.value == 0 ? axis.position(0) : axis.position(mark.value + 0.5));
    markTexts.push_back("p" + mark.percentile + " " + withThousands(mark.value));
  }
  const std::vector<MarkLabel> labels = markLabels(markXs, markTexts);
  for (std::size_t i = 0; i < rows; ++i) {
    const double x = markXs[i];
    const double labelY = 14 + 16 * static_cast<double>(labels[i].row);
    const bool leftward = labels[i].leftward;
    svg +=
        "<g class=\"mark\">" + lineElement(x, labelY + 4, x, plotBottom) +
        textElement(leftward ? x - 4 : x + 4, labelY, leftward ? "end" : "start", markTexts[i],
                    " fill=\"#000\" stroke=\"#fff\" stroke-width=\"4\" stroke-dasharray=\"none\" "
                    "stroke-linejoin=\"round\" paint-order=\"stroke\"") +
        "</g>\n";
  }
  svg += "</g>\n";
  if (!chart.slowest.empty()) {
    // A small triangle pointing down at each event's value, at the top of the plot.
    svg += "<g class=\"slowest\" fill=\"" + std::string(kSlowColour) +
           "\" stroke=\"#fff\" stroke-width=\"0.8\">\n";
    const auto point = [](double px, double py) { return coordinate(px) + ',' + coordinate(py); };
    for (const EventMark& mark : chart.slowest) {
      const double x = mark.value == 0 ? axis.position(0) : axis.position(mark.value + 0.5);
      svg += "<path class=\"slow-event\" data-rank=\"" + escapeMarkup(mark.rank) +
             "\" data-value=\"" + std::to_string(mark.value) + "\" d=\"M" + point(x, plotTop + 11) +
             "L" + point(x - 4.5, plotTop + 2) + "L" + point(x + 4.5, plotTop + 2) + "Z\"><title>" +
             escapeMarkup(mark.note) + "</title></path>\n";
    }
    svg += "</g>\n";
  }
  return svg + chartEnd(kPlotLeft, kPlotRight, plotTop, plotBottom, legend, legendTop);
}

namespace {

// The logarithmic value axis' range for values from `low` to `high` above 0
// (0 for none): room above and below, 4 % of the range, and a range of at
// least 30 %.
void padValueRange(double& low, double& high) {
  if (low == 0) {
    low = 1;
    high = std::max(high, 10.0);
  }
  const double room = std::pow(high / low, 0.04) * 1.02;
  low /= room;
  high *= room;
  if (high / low < 1.3) {
    const double middle = std::sqrt(low * high);
    low = middle / std::sqrt(1.3);
    high = middle * std::sqrt(1.3);
  }
}

}  // namespace

std::string spectrumSvg(const SpectrumChart& chart) {
  const PercentileScale scale = percentileScale(chart.percentiles);
  double low = 0;
  double high = 0;
  bool withZero = false;
  for (const SpectrumSeries& series : chart.series) {
    if (series.values.count() == 0) continue;
    withZero = withZero || series.values.min() == 0;
    const double smallest = smallestPositive(series.values);
    if (smallest > 0) low = low == 0 ? smallest : std::min(low, smallest);
    high = std::max(high, static_cast<double>(series.values.max()));
  }
  padValueRange(low, high);

  const double plotTop = 16;
  const double plotBottom = plotTop + 300;
  const double left = kPlotLeft + 12;
  const double right = kPlotRight - 12;
  const ValueAxis axis(low, high, withZero, plotBottom, plotTop);
  const auto xOf = [&](double position) {
    return left + position / scale.maxPosition() * (right - left);
  };
  const auto yOf = [&](double value) { return axis.position(value); };

  std::vector<Tick> xTicks{{0, "min"}, {1, "50"}, {2, "90"}};
  std::string nines = "99";
  for (int position = 3; position <= static_cast<int>(scale.lastNines); ++position) {
    xTicks.push_back({static_cast<double>(position), nines});
    nines += nines.size() == 2 ? ".9" : "9";
  }
  xTicks.push_back({scale.maxPosition(), "max"});

  std::vector<LegendEntry> legend;
  for (const SpectrumSeries& series : chart.series) {
    legend.push_back({series.label + " (" + withThousands(series.values.count()) + " events)",
                      lineSample(series.style, 2)});
  }
  const double legendTop = plotBottom + 64;
  const double height = legendTop + legendHeight(legend.size());

  std::string svg = svgStart(chart.id, "spectrum", height, chart.title, chart.description);
  svg += yTicksSvg(axis.ticks(false), yOf, kPlotLeft, kPlotRight);
  svg += xTicksSvg(xTicks, xOf, plotTop, plotBottom);
  svg += axisTitles("percentile (50, 90, 99, 99.9, 99.99 equally spaced)",
                    chart.valueName + " (logarithmic)", plotTop, plotBottom);
  for (const SpectrumSeries& series : chart.series) {
    const auto points = spectrumPoints(series.values, scale, xOf, axis);
    svg += "<g class=\"series\"><title>" + escapeMarkup(series.label) + "</title>\n";
    svg += "<polyline class=\"line\" points=\"" + pointsText(points) + '"' +
           linePaint(series.style, series.style.colour == std::string("#000000") ? 2.2 : 1.8) +
           "/>\n<g class=\"markers\"" + markerPaint(series.style) + ">\n";
    for (const std::string& percentile : chart.percentiles) {
      const std::uint32_t value = series.values.valueAtPercentile(percentile);
      const double position =
          percentile == "100" ? scale.maxPosition() : percentilePosition(percentile);
      svg += "<g class=\"marker\"><title>" + escapeMarkup(series.label) + " p" + percentile + ": " +
             withThousands(value) + "</title>" +
             markerShape(series.style.marker, xOf(position), yOf(value)) + "</g>\n";
    }
    svg += "</g>\n</g>\n";
  }
  return svg + chartEnd(kPlotLeft, kPlotRight, plotTop, plotBottom, legend, legendTop);
}

}  // namespace kumv::stats

namespace kumv::stats {
namespace {

// The forest plot's plot area; group and percentile labels to its left, each
// row's change to its right.
constexpr double kForestLeft = 250;
constexpr double kForestRight = 792;
constexpr double kForestRow = 18;
constexpr double kForestGroupGap = 8;

struct KindStyle {
  const char* name;  // the class of the row
  const char* colour;
  Marker marker;
  bool hollow;
};

KindStyle kindStyle(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::slower:
      return {"slower", "#D55E00", Marker::triangle, false};
    case ChangeKind::faster:
      return {"faster", "#0072B2", Marker::triangleDown, false};
    case ChangeKind::noChange:
      return {"no-change", "#009E73", Marker::circle, false};
    case ChangeKind::unsure:
      break;
  }
  return {"unsure", "#6E6E6E", Marker::circle, true};
}

LineStyle kindLine(ChangeKind kind) {
  const KindStyle style = kindStyle(kind);
  return {style.colour, "", style.marker, style.hollow};
}

// An arrowhead whose tip is at (x, y), pointing left or right.
std::string arrowHead(double x, double y, bool right, const char* colour) {
  const double back = right ? x - 9 : x + 9;
  return "<path class=\"open-end\" d=\"M" + coordinate(x) + ',' + coordinate(y) + "L" +
         coordinate(back) + ',' + coordinate(y - 5) + "L" + coordinate(back) + ',' +
         coordinate(y + 5) + "Z\" fill=\"" + colour + "\"/>";
}

}  // namespace

std::string forestSvg(const ForestChart& chart) {
  double lowest = 0;
  double highest = 0;
  for (const ForestRow& row : chart.rows) {
    for (const double value : {row.low, row.high}) {
      if (std::isfinite(value)) {
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
      }
    }
    if (row.hasPoint && std::isfinite(row.point)) {
      lowest = std::min(lowest, row.point);
      highest = std::max(highest, row.point);
    }
  }
  const auto [low, high] = changeDomain(lowest, highest, chart.threshold);
  const ChangeAxis axis(low, high, kForestLeft, kForestRight);
  const auto xOf = [&](double percent) { return axis.position(percent); };

  // Rows top down, a gap between groups.
  const double plotTop = 10;
  std::vector<double> ys;
  std::vector<bool> firstOfGroup;
  double y = plotTop + 4;
  for (std::size_t i = 0; i < chart.rows.size(); ++i) {
    const bool first = i == 0 || chart.rows[i].group != chart.rows[i - 1].group;
    if (first && i > 0) y += kForestGroupGap;
    ys.push_back(y + kForestRow / 2);
    firstOfGroup.push_back(first);
    y += kForestRow;
  }
  const double plotBottom = y + 4;

  std::vector<LegendEntry> legend;
  const auto markerSample = [](ChangeKind kind) { return lineSample(kindLine(kind), 2.5); };
  legend.push_back({"slower", markerSample(ChangeKind::slower)});
  legend.push_back({"faster", markerSample(ChangeKind::faster)});
  legend.push_back({"no meaningful change", markerSample(ChangeKind::noChange)});
  legend.push_back({"not enough data to say", markerSample(ChangeKind::unsure)});
  legend.push_back({"open end, or past the axis",
                    "<line x1=\"0\" y1=\"0\" x2=\"34\" y2=\"0\" stroke=\"#6E6E6E\" "
                    "stroke-width=\"2.5\"/>" +
                        arrowHead(34, 0, true, "#6E6E6E")});
  legend.push_back({"\u00B1" + chart.thresholdText + "%, the threshold",
                    "<line x1=\"0\" y1=\"0\" x2=\"34\" y2=\"0\" stroke=\"#555\" "
                    "stroke-width=\"1.2\" stroke-dasharray=\"4 3\"/>"});
  const double legendTop = plotBottom + 64;
  const double height = legendTop + legendHeight(legend.size());

  std::string svg = svgStart(chart.id, "forest", height, chart.title, chart.description);
  // Every other group on a light band, so that a row's labels are easy to follow.
  svg += "<g class=\"bands\" fill=\"#f2f2f2\">\n";
  std::size_t group = 0;
  for (std::size_t i = 0; i < chart.rows.size(); ++i) {
    if (i > 0 && firstOfGroup[i]) ++group;
    if (group % 2 == 1) {
      svg += "<rect" + attribute("x", 4) + attribute("y", ys[i] - kForestRow / 2) +
             attribute("width", kWidth - 8) + attribute("height", kForestRow) + "/>\n";
    }
  }
  svg += "</g>\n";
  svg += xTicksSvg(axis.ticks(), xOf, plotTop, plotBottom);
  svg += "<g class=\"axis-title\">" +
         textElement((kForestLeft + kForestRight) / 2, plotBottom + 40, "middle",
                     "change from the baseline (logarithmic; -50% opposite +100%)") +
         "</g>\n";
  svg += "<g class=\"zero\" stroke=\"#1a1a1a\" stroke-width=\"1.2\">" +
         lineElement(xOf(0), plotTop, xOf(0), plotBottom) + "</g>\n";
  svg += "<g class=\"threshold\" stroke=\"#555\" stroke-width=\"1.2\" stroke-dasharray=\"4 3\">";
  for (const double edge : {-chart.threshold, chart.threshold}) {
    if (axis.inside(edge)) svg += lineElement(xOf(edge), plotTop, xOf(edge), plotBottom);
  }
  svg += "</g>\n";

  // Group names keep clear of the widest percentile label beside them.
  double percentileWidth = 0;
  for (const ForestRow& row : chart.rows) {
    percentileWidth = std::max(percentileWidth, widestLabelWidth("p" + row.percentile));
  }
  const double groupWidth = std::max(kForestLeft - 8 - 8 - 12 - percentileWidth, 40.0);
  svg += "<g class=\"rows\">\n";
  for (std::size_t i = 0; i < chart.rows.size(); ++i) {
    const ForestRow& row = chart.rows[i];
    const double rowY = ys[i];
    if (firstOfGroup[i]) {
      svg += "<g class=\"group-label\"><title>" + escapeMarkup(row.group) + "</title>" +
             textElement(8, rowY + 4.5, "start", fittedLabel(row.group, groupWidth)) + "</g>\n";
    }
    const KindStyle style = kindStyle(row.kind);
    // An end that is open, or past the axis, runs to the edge as an arrow.
    const bool openLow = !(row.low >= axis.low());
    const bool openHigh = !(row.high <= axis.high());
    const double x1 = openLow ? kForestLeft : xOf(row.low);
    const double x2 = openHigh ? kForestRight : xOf(row.high);
    svg += std::string("<g class=\"change ") + style.name + "\"><title>" + escapeMarkup(row.note) +
           "</title><line class=\"interval\"" + attribute("x1", x1) + attribute("y1", rowY) +
           attribute("x2", x2) + attribute("y2", rowY) + " stroke=\"" + style.colour +
           "\" stroke-width=\"2.5\"/>";
    if (openLow) svg += arrowHead(kForestLeft, rowY, false, style.colour);
    if (openHigh) svg += arrowHead(kForestRight, rowY, true, style.colour);
    if (row.hasPoint) {
      const LineStyle paint = kindLine(row.kind);
      svg += "<g class=\"point\"" + markerPaint(paint) + ">" +
             markerShape(paint.marker, xOf(row.point), rowY) + "</g>";
    }
    svg += textElement(kForestLeft - 8, rowY + 4.5, "end", "p" + row.percentile);
    if (!row.label.empty()) svg += textElement(kForestRight + 8, rowY + 4.5, "start", row.label);
    svg += "</g>\n";
  }
  svg += "</g>\n";
  return svg + chartEnd(kForestLeft, kForestRight, plotTop, plotBottom, legend, legendTop);
}

}  // namespace kumv::stats

namespace kumv::stats {
namespace {

constexpr double kStampLeft = kPlotLeft + 12;
constexpr double kStampRight = kPlotRight - 12;
// A series of at most this many points has a marker on each; a longer one
// on this many, evenly spread, so that its style still shows.
constexpr std::size_t kMarkedPoints = 40;
constexpr const char* kStampMarkColour = "#D55E00";

std::string signedWithThousands(std::int64_t value) {
  if (value >= 0) return withThousands(static_cast<std::uint64_t>(value));
  std::string text = "-";
  text += withThousands(std::uint64_t{0} - static_cast<std::uint64_t>(value));
  return text;
}

// Round ticks from `low` to `high` (low < high): the finest step of 1, 2 or
// 5 times a power of ten that gives at most kMaxTicks ticks whose labels do
// not touch. Whole numbers throughout, so that the labels are exact.
std::vector<Tick> wholeTicks(std::int64_t low, std::int64_t high,
                             const std::function<double(double)>& xOf) {
  for (int exponent = 0; exponent <= 18; ++exponent) {
    for (const std::int64_t m : {1, 2, 5}) {
      if (exponent == 18 && m > 1) break;  // past 64 bits
      std::int64_t step = m;
      for (int i = 0; i < exponent; ++i) step *= 10;
      // The first multiple of step at or above low; differences unsigned,
      // since they may pass the signed range.
      std::int64_t first = low / step * step;
      const auto distance = [](std::int64_t from, std::int64_t to) {
        return static_cast<std::uint64_t>(to) - static_cast<std::uint64_t>(from);
      };
      if (first < low) {
        if (distance(first, high) < static_cast<std::uint64_t>(step)) continue;
        first += step;
      }
      std::vector<Tick> ticks;
      for (std::int64_t value = first; value <= high && ticks.size() <= kMaxTicks; value += step) {
        ticks.push_back({static_cast<double>(value), signedWithThousands(value)});
        if (distance(value, high) < static_cast<std::uint64_t>(step)) break;
      }
      if (ticks.size() > kMaxTicks) continue;
      bool apart = true;
      for (std::size_t i = 1; i < ticks.size() && apart; ++i) {
        const double needed =
            (labelWidth(ticks[i].label) + labelWidth(ticks[i - 1].label)) / 2 + 12;
        apart = xOf(ticks[i].value) - xOf(ticks[i - 1].value) >= needed;
      }
      if (apart) return ticks;
    }
  }
  // Past any round step (ends near the 64-bit limits): the ends themselves.
  return {{static_cast<double>(low), signedWithThousands(low)},
          {static_cast<double>(high), signedWithThousands(high)}};
}

// A series' points as drawn: in each unit of width, the first, the lowest,
// the highest and the last (in the order given), so that a long series stays
// small and keeps its spikes.
std::vector<std::pair<double, double>> stampLinePoints(const std::vector<StampPoint>& points,
                                                       const std::function<double(double)>& xOf,
                                                       const std::function<double(double)>& yOf) {
  std::vector<std::pair<double, double>> drawn;
  std::size_t start = 0;
  while (start < points.size()) {
    const double column = std::floor(xOf(static_cast<double>(points[start].x)));
    std::size_t end = start + 1;
    while (end < points.size() && std::floor(xOf(static_cast<double>(points[end].x))) == column) {
      ++end;
    }
    std::size_t lowest = start;
    std::size_t highest = start;
    for (std::size_t i = start; i < end; ++i) {
      if (points[i].y < points[lowest].y) lowest = i;
      if (points[i].y > points[highest].y) highest = i;
    }
    std::vector<std::size_t> kept{start, std::min(lowest, highest), std::max(lowest, highest),
                                  end - 1};
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    for (const std::size_t i : kept) {
      drawn.emplace_back(xOf(static_cast<double>(points[i].x)), yOf(points[i].y));
    }
    start = end;
  }
  return drawn;
}

std::string stampMarkShape(double x, double y) {
  return "<circle" + attribute("cx", x) + attribute("cy", y) + " r=\"6.5\"/><circle" +
         attribute("cx", x) + attribute("cy", y) + " r=\"1.5\" fill=\"" + kStampMarkColour +
         "\" stroke=\"none\"/>";
}

}  // namespace

std::string stampSvg(const StampChart& chart) {
  // Both axes span every point of every series and every mark.
  bool any = false;
  std::int64_t lowX = 0;
  std::int64_t highX = 0;
  double low = 0;
  double high = 0;
  bool withZero = false;
  const auto cover = [&](std::int64_t x, std::uint32_t y) {
    lowX = any ? std::min(lowX, x) : x;
    highX = any ? std::max(highX, x) : x;
    any = true;
    withZero = withZero || y == 0;
    if (y > 0) low = low == 0 ? y : std::min(low, static_cast<double>(y));
    high = std::max(high, static_cast<double>(y));
  };
  for (const StampSeries& series : chart.series) {
    for (const std::vector<StampPoint>& segment : series.segments) {
      for (const StampPoint& point : segment) cover(point.x, point.y);
    }
  }
  for (const StampMark& mark : chart.marks) cover(mark.x, mark.y);
  // A single x still needs an axis: one unit either side.
  if (lowX == highX) {
    lowX = lowX > std::numeric_limits<std::int64_t>::min() ? lowX - 1 : lowX;
    highX = highX < std::numeric_limits<std::int64_t>::max() ? highX + 1 : highX;
  }
  padValueRange(low, high);

  const double plotTop = 16;
  const double plotBottom = plotTop + 300;
  const ValueAxis axis(low, high, withZero, plotBottom, plotTop);
  // The span as a double: its ends may be 2^64 apart.
  const double span = static_cast<double>(highX) - static_cast<double>(lowX);
  const auto xOf = [&](double x) {
    return kStampLeft + (x - static_cast<double>(lowX)) / span * (kStampRight - kStampLeft);
  };
  const auto yOf = [&](double value) { return axis.position(value); };

  std::vector<LegendEntry> legend;
  for (const StampSeries& series : chart.series) {
    legend.push_back({series.label, lineSample(series.style, 2)});
  }
  if (!chart.marks.empty()) {
    legend.push_back({chart.marksLabel, std::string("<g fill=\"none\" stroke=\"") +
                                            kStampMarkColour + "\" stroke-width=\"2\">" +
                                            stampMarkShape(17, 0) + "</g>"});
  }
  const double legendTop = plotBottom + 64;
  const double height = legendTop + legendHeight(legend.size());

  std::string svg = svgStart(chart.id, "stamp", height, chart.title, chart.description);
  svg += yTicksSvg(axis.ticks(false), yOf, kPlotLeft, kPlotRight);
  svg += xTicksSvg(wholeTicks(lowX, highX, xOf), xOf, plotTop, plotBottom);
  svg += axisTitles(chart.xName, chart.valueName + " (logarithmic)", plotTop, plotBottom);
  for (const StampSeries& series : chart.series) {
    svg += "<g class=\"series\"><title>" + escapeMarkup(series.label) + "</title>\n";
    // A segment ends where a window has no figure: the line is cut there.
    std::size_t count = 0;
    for (const std::vector<StampPoint>& segment : series.segments) {
      if (segment.empty()) continue;
      svg += "<polyline class=\"line\" points=\"" + pointsText(stampLinePoints(segment, xOf, yOf)) +
             '"' + linePaint(series.style, 1.8) + "/>\n";
      count += segment.size();
    }
    svg += "<g class=\"markers\"" + markerPaint(series.style) + ">";
    const std::size_t shown = std::min(count, kMarkedPoints);
    std::size_t segment = 0;
    std::size_t before = 0;  // the points of the segments before `segment`
    for (std::size_t k = 0; k < shown; ++k) {
      // Evenly spread from the first point to the last, over the segments.
      const std::size_t i = shown == 1 ? 0 : k * (count - 1) / (shown - 1);
      while (i - before >= series.segments[segment].size()) {
        before += series.segments[segment].size();
        ++segment;
      }
      const StampPoint& point = series.segments[segment][i - before];
      svg += markerShape(series.style.marker, xOf(static_cast<double>(point.x)), yOf(point.y));
    }
    svg += "</g>\n</g>\n";
  }
  svg += "<g class=\"marked-points\" fill=\"none\" stroke=\"" + std::string(kStampMarkColour) +
         "\" stroke-width=\"2\">\n";
  for (const StampMark& mark : chart.marks) {
    svg += "<g class=\"marked-point\"><title>" + escapeMarkup(mark.title) + "</title>" +
           stampMarkShape(xOf(static_cast<double>(mark.x)), yOf(mark.y)) + "</g>\n";
  }
  svg += "</g>\n";
  return svg + chartEnd(kPlotLeft, kPlotRight, plotTop, plotBottom, legend, legendTop);
}

}  // namespace kumv::stats
