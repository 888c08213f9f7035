// Inline SVG charts for kumv-stats' HTML page: a histogram on a logarithmic
// value axis, a percentile spectrum, and a forest plot of changes. The
// bytes depend on the data alone: coordinates are rounded by integer
// arithmetic, never by printf, so every platform writes the same page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/value_summary.h"

namespace kumv::stats {

// A number with at most one decimal, rounded half away from zero: "12.3",
// "-4", "7".
std::string coordinate(double value);

// The share count/total in percent with `decimals` decimals: "4.35%".
std::string shareText(std::uint64_t count, std::uint64_t total, int decimals);

// How one line of a chart looks: colour, dash pattern and marker shape
// differ from one series to the next, so that no reader needs the colour.
enum class Marker : std::uint8_t { circle, square, triangle, diamond, cross, triangleDown };
struct LineStyle {
  const char* colour;
  const char* dash;  // an SVG dash array, empty for a solid line
  Marker marker;
  bool hollow;  // the marker drawn in outline
};
LineStyle seriesStyle(std::size_t index);
LineStyle combinedStyle();  // the line of everything together
LineStyle baselineStyle();
// The baseline's line of a series: its colour and marker, dashed and hollow.
LineStyle baselineStyleOf(const LineStyle& style);
// Distinct colours for series before they repeat (with another dash).
inline constexpr std::size_t kSeriesColours = 12;

struct Tick {
  double value;
  std::string label;
};

// An axis for unsigned whole numbers: logarithmic from `low` to `high` (both
// at least 1), with a slot of its own for 0 in front of it when `withZero`,
// since no logarithmic axis reaches 0. Pixels run from `start` to `end`, in
// either direction.
class ValueAxis {
 public:
  ValueAxis(double low, double high, bool withZero, double start, double end);
  // Where a value lies; 0 lies in the middle of the zero slot.
  double position(double value) const;
  // The zero slot's edges (meaningful with a zero slot).
  double zeroSlotStart() const { return start_; }
  double zeroSlotEnd() const { return start_ + direction() * kZeroSlot; }
  bool withZero() const { return withZero_; }
  // Where the logarithmic part starts.
  double logStart() const { return logStart_; }
  double end() const { return end_; }
  // Round values with thousands separators, spaced so that their labels do
  // not touch: horizontal labels by their width, vertical ones by a line's
  // height; "0" first with a zero slot.
  std::vector<Tick> ticks(bool horizontal) const;

  static constexpr double kZeroSlot = 26;
  static constexpr double kZeroGap = 16;

 private:
  double direction() const { return end_ >= start_ ? 1 : -1; }
  bool fits(const std::vector<double>& values, bool horizontal) const;

  double low_;
  double high_;
  bool withZero_;
  double start_;
  double end_;
  double logStart_;
};

// The bars of a histogram: eight per doubling from 8 on, one per value
// below. The eight of a doubling are equal ranges of values, so on the
// logarithmic axis each is narrower than the one before it (the last 0.55
// times as wide as the first); the chart draws each as high as its share per
// doubling. Each bar gathers whole buckets of the log-linear histogram (64
// of them above 2048), so its count is exact. Empty bars are left out; a bar
// of 0 is the zero slot's.
struct HistogramBar {
  std::uint32_t low;
  std::uint32_t high;  // inclusive
  std::uint64_t count;
};
std::vector<HistogramBar> histogramBars(const ValueSummary& values);

struct PercentileMark {
  std::string percentile;  // "99.9"
  std::uint32_t value;
};

// One of the slowest events, marked above the bars at its value.
struct EventMark {
  std::string rank;  // as its table gives it: "1", or "evt=3 #2" with groups
  std::uint32_t value;
  std::string note;  // what it is and where: its title
};

struct HistogramChart {
  std::string id;  // unique within the page
  std::string title;
  std::string description;
  std::string valueName;  // the value axis' title: "dwell time"
  std::string label;      // what the bars are, for the legend
  ValueSummary values;
  std::vector<PercentileMark> marks;
  std::vector<EventMark> slowest;
  bool hasBaseline = false;
  std::string baselineLabel;
  ValueSummary baseline;
};
std::string histogramSvg(const HistogramChart& chart);

// One line of a percentile spectrum.
struct SpectrumSeries {
  std::string label;
  LineStyle style;
  ValueSummary values;
};

struct SpectrumChart {
  std::string id;
  std::string title;
  std::string description;
  std::string valueName;
  std::vector<std::string> percentiles;  // marked on every line
  std::vector<SpectrumSeries> series;
};
std::string spectrumSvg(const SpectrumChart& chart);

// A chart of values against a linear axis of whole numbers (the Stamp):
// each series a line in its own style through its points in the order
// given, cut where one segment ends and the next begins, and marked points
// (the slowest events) drawn as rings over them, each with its title. The
// value axis is the spectrum's: logarithmic with a slot for 0. A long line
// is thinned to the first, lowest, highest and last point of each unit of
// width, which keeps its spikes.
struct StampPoint {
  std::int64_t x;
  std::uint32_t y;
};

struct StampSeries {
  std::string label;
  LineStyle style;
  std::vector<std::vector<StampPoint>> segments;
};

struct StampMark {
  std::int64_t x;
  std::uint32_t y;
  std::string title;  // the mark's tooltip
};

struct StampChart {
  std::string id;
  std::string title;
  std::string description;
  std::string xName;      // the x axis' title: "Stamp"
  std::string valueName;  // the value axis' title: "dwell time"
  std::vector<StampSeries> series;
  std::vector<StampMark> marks;
  std::string marksLabel;  // the marks' legend entry: "slowest events"
};
std::string stampSvg(const StampChart& chart);

// A change in percent as the page writes it: "+383%", "-12.3%", "+0.35%",
// "0%"; an open end "+inf%" or "-inf%".
std::string percentChangeText(double percent);

// A label cut, with an ellipsis, to what fits in `width` chart units at the
// widest the chart's font draws it.
std::string fittedLabel(const std::string& label, double width);

// The axis of a change in percent: logarithmic both ways from 0, a rise r
// at log10(1 + r / 1%), so that +500% leaves room for +5%, and a fall where
// the rise that undoes it would be, mirrored (-50% opposite +100%), so that
// large falls stay apart. It spans [low, high] (-100 < low < 0 < high) in
// pixels from `start` to `end`; changes beyond it lie at its edges.
class ChangeAxis {
 public:
  ChangeAxis(double low, double high, double start, double end);
  double position(double percent) const;
  bool inside(double percent) const { return percent >= low_ && percent <= high_; }
  double low() const { return low_; }
  double high() const { return high_; }
  // 0 and round changes (rises of 1, 2 or 5 times a power of ten, round
  // falls) whose labels do not touch.
  std::vector<Tick> ticks() const;
  // Where a change is transformed to before scaling.
  static double transformed(double percent);

  // The largest rise the axis shows (and -99% the largest fall); beyond
  // them ends are drawn as arrows.
  static constexpr double kHighest = 10'000;

 private:
  double low_;
  double high_;
  double start_;
  double end_;
};

// The span of a forest plot's axis for changes from `lowest` to `highest`
// (finite ends and points, in percent) and a threshold: both rounded out,
// past the threshold, rises to 1, 2 or 5 times a power of ten up to
// kHighest, falls to a round fall up to -99%.
std::pair<double, double> changeDomain(double lowest, double highest, double threshold);

// What a percentile's change says, as the forest plot draws it.
enum class ChangeKind : std::uint8_t { slower, faster, noChange, unsure };

// One row of a forest plot: a percentile of a group.
struct ForestRow {
  std::string group;       // written on the first row of each group
  std::string percentile;  // "99.9"
  bool hasPoint = false;   // false where the baseline's value is 0
  double point = 0;        // the change in percent
  double low = 0;          // the interval in percent; -inf / +inf when open
  double high = 0;
  ChangeKind kind = ChangeKind::unsure;
  std::string label;  // beside the row, right of the plot: "+383% slower"
  std::string note;   // the row's tooltip
};

struct ForestChart {
  std::string id;
  std::string title;
  std::string description;
  double threshold = 1;  // percent
  std::string thresholdText;
  std::vector<ForestRow> rows;  // in group order, a group's rows together
};
std::string forestSvg(const ForestChart& chart);

// Where a percentile (a decimal text below 100) lies on the spectrum's axis:
// 0 for the minimum, then 50, 90, 99, 99.9, 99.99 at 1, 2, 3, 4, 5 (each
// further nine one more), linear in the percentile up to 50 and in
// -log10(1 - p/100) above.
double percentilePosition(std::string_view percentile);

}  // namespace kumv::stats
