// What the HTML page draws of each field, made from the report's summaries
// once, so that the page's writer only draws: the distribution of every event
// of the merged inputs (and of the baseline) and the lines of the percentile
// spectrum, pooled where there are too many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/value_summary.h"

namespace kumv::stats {

struct Report;

// Lines in a spectrum before the rest of the groups or inputs are pooled.
inline constexpr std::size_t kMaxSpectrumLines = 10;

// Whose line it is, which sets how it is drawn.
enum class LineRole : std::uint8_t {
  part,          // a group or an input (or the rest of them), the index-th
  partBaseline,  // the baseline of the index-th part
  combined,      // every event of the inputs together
  baseline,      // every event of the baseline
};

// A line of the spectrum; the page names it. A part is a group (by its key
// text) or an input (by its name); a part without a name is the rest pooled.
struct SpectrumLine {
  LineRole role = LineRole::part;
  std::size_t index = 0;  // of a part and of a part's baseline: its style
  std::string name;
  // Of the rest: how many groups or inputs it pools; 0 when the pooled row is
  // in it, or for the baseline's rest beside no rest of the inputs.
  std::size_t others = 0;
  ValueSummary values;  // never empty
};

struct FieldCharts {
  ValueSummary whole;                           // every event of the field in the merged inputs
  std::vector<std::uint32_t> wholePercentiles;  // at each --percentiles
  bool hasBaseline = false;                     // a baseline was read
  ValueSummary baselineWhole;
  std::vector<SpectrumLine> spectrum;
};

struct PageCharts {
  FieldCharts dwell;
  FieldCharts mill;
};

// Fills report.charts from its summaries and options; after the merges and
// the comparison.
void buildPageCharts(Report& report);

}  // namespace kumv::stats
