/*
 * Builds one self-contained HTML page from a Report: a header with the title and notes on
 * grouping, percentiles and selection, a "What changed" panel when a baseline was read, the tables
 * of inputs and baselines, then a section for the dwell field and one for the mill field, and a
 * footer. htmlReport fixes that order. fieldSection fills the chart structs that the svg_chart
 * functions draw, then adds the statistics table, the slowest events and, with a baseline, the
 * forest plot and the table of changes. Table rows reuse the text format's statistic helpers, so
 * the values match that format. Report text that this file writes into markup itself goes through
 * escapeMarkup; text placed in the chart structs is left to the chart code.
 */
#include "kumv_stats/output/html_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "kumv_stats/output/selection_output.h"
#include "kumv_stats/output/slowest_output.h"
#include "kumv_stats/output/svg_chart.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/output/window_page.h"

namespace kumv::stats {
namespace {

// The page's only style. Charts scale with the page; tables scroll on their
// own rather than widen it; printing starts each field on a page of its own.
constexpr const char* kStyle =
    R"(body{margin:0 auto;max-width:1200px;padding:12px 24px 32px;color:#1a1a1a;background:#fff;font:15px/1.45 system-ui,"Segoe UI",Roboto,"Liberation Sans","DejaVu Sans",Arial,sans-serif}
h1{font-size:1.55em;margin:.3em 0}
h2{font-size:1.3em;margin:1.4em 0 .4em;padding-bottom:.15em;border-bottom:2px solid #0072B2}
h3{font-size:1.05em;margin:1.1em 0 .3em}
p{margin:.35em 0}
nav a{margin-right:1em}
.note{color:#444}
.scroll{overflow-x:auto}
table{border-collapse:collapse;font-variant-numeric:tabular-nums;margin:.3em 0 .6em}
th,td{padding:2px 7px;text-align:right;white-space:nowrap;border-bottom:1px solid #e2e2e2}
th{border-bottom:1.5px solid #888;font-weight:600}
.text{text-align:left}
figure{margin:.5em 0 1em}
svg.chart{display:block;width:100%;height:auto}
svg.chart text{font-size:13px;fill:#1a1a1a}
svg.chart .tick line{stroke:#d9d9d9;stroke-width:1}
svg.chart .frame{stroke:#555;stroke-width:1}
section.panel{border:1px solid #ccc;border-left:5px solid #0072B2;padding:.2em 1em .6em;margin:1em 0}
section.panel h2{margin-top:.4em}
section.panel ul{margin:.3em 0;padding-left:1.3em}
section.panel li{margin:.25em 0}
li.slower strong{color:#A63F00}
li.faster strong{color:#005A8C}
.gate.fail{color:#8B0000}
@media print{body{max-width:none;padding:0;font-size:11pt}section.field{break-before:page}h2,h3{break-after:avoid}figure,table{break-inside:avoid}.scroll{overflow:visible}nav{display:none}}
)";

// An input whose name equals its summary's source is named once; otherwise the source is the
// prefix, e.g. source "run1" and input "a.mnv" give "run1: a.mnv".
std::string inputName(const Summary& summary, const InputReport& input) {
  return summary.source == input.name ? input.name : summary.source + ": " + input.name;
}

// Only n == 1 takes the singular, so zero is plural: countOf(0, "run", "runs") gives "0 runs", and
// 1234 gives "1,234 runs".
std::string countOf(std::uint64_t n, const char* one, const char* many) {
  return withThousands(n) + ' ' + (n == 1 ? one : many);
}

// The baseline by name: its file, or the first of several "and 2 more".
std::string baselineName(const Report& report) {
  // With no baseline file or one, the merged baseline's source names it. With three files it is
  // the first file's source and "and 2 more"; the noun "more" is the same in both forms.
  if (report.baselineFiles.size() <= 1) return report.baseline.source;
  return report.baselineFiles.front().source + " and " +
         countOf(report.baselineFiles.size() - 1, "more", "more");
}

// What the baseline's lines and rows are called: "baseline before.mnv", or
// the merge of several.
std::string baselineLabel(const Report& report) {
  // Uses the same cut at one file as baselineName, so a single baseline is labelled by its source
  // and several by their merge.
  return report.baselineFiles.size() <= 1 ? "baseline " + report.baseline.source : "all baselines";
}

// Cells are right-aligned by default for numbers; isText adds the .text class, which aligns text
// to the left.
std::string cell(const std::string& text, bool isText = false) {
  return (isText ? "<td class=\"text\">" : "<td>") + escapeMarkup(text) + "</td>";
}

// The first textColumns headings get the .text class so that they line up with their left-aligned
// cells; the rest stay right-aligned.
std::string headings(const std::vector<std::string>& names, std::size_t textColumns) {
  std::string row = "<tr>";
  for (std::size_t i = 0; i < names.size(); ++i) {
    row += (i < textColumns ? "<th class=\"text\">" : "<th>") + escapeMarkup(names[i]) + "</th>";
  }
  return row + "</tr>\n";
}

// Any status that is neither clean nor damaged is reported as not read, with its problem. The
// pooled keys are added only when some were pooled.
std::string stateText(const InputReport& input) {
  std::string text = input.status == InputStatus::clean     ? "read to its end"
                     : input.status == InputStatus::damaged ? "damaged: " + input.problem
                                                            : "not read: " + input.problem;
  if (input.pooledKeys > 0) {
    text += "; " + countOf(input.pooledKeys, "key", "keys") + " pooled in the group other";
  }
  return text;
}

// One row per input of each summary, in the order given. The counts are widened to uint64 so that
// withThousands groups them.
std::string inputsTable(const std::vector<const Summary*>& summaries) {
  std::string html = "<div class=\"scroll\"><table class=\"inputs\">\n<thead>" +
                     headings({"input", "bytes", "records", "events", "skipped", "state"}, 1) +
                     "</thead>\n<tbody>\n";
  for (const Summary* summary : summaries) {
    for (const InputReport& input : summary->inputs) {
      html += "<tr>" + cell(inputName(*summary, input), true) + cell(withThousands(input.bytes)) +
              cell(withThousands(static_cast<std::uint64_t>(input.records))) +
              cell(withThousands(static_cast<std::uint64_t>(input.events))) +
              cell(withThousands(static_cast<std::uint64_t>(input.skipped))) +
              cell(stateText(input), true) + "</tr>\n";
    }
  }
  return html + "</tbody>\n</table></div>\n";
}

// A row of the text format's table, without its field column.
std::vector<std::string> statisticsCells(const FieldStatistics& s, std::size_t percentiles) {
  // The count always comes first. It is the only real cell in a row with no events.
  std::vector<std::string> cells{withThousands(s.count)};
  // An empty field still fills every column, one dash for each of the statistics listed below, so
  // that the row stays as wide as the headings.
  if (s.count == 0) {
    // Minimum, the percentiles, maximum, mean and deviation.
    cells.resize(cells.size() + percentiles + 4, "-");
    return cells;
  }
  // This order must match the headings that statisticsTable builds: min, the percentiles in option
  // order, max, mean, then stddev.
  cells.push_back(withThousands(s.min));
  for (const std::uint32_t value : s.percentiles) cells.push_back(withThousands(value));
  cells.push_back(withThousands(s.max));
  // The mean and deviation arrive as ready-made text, so only their thousands grouping is added
  // here.
  cells.push_back(groupThousands(s.meanText));
  cells.push_back(groupThousands(s.standardDeviationText));
  return cells;
}

// One row per group of each block. The blocks are each input, then "all inputs" when there are
// several, then each baseline file when there are several, then the baseline merge. For example,
// two inputs and one baseline give blocks a, b, all inputs and baseline X.
std::string statisticsTable(const Report& report, bool dwell) {
  const StatsOptions& options = report.options;
  // One input alone needs no input column.
  const bool named = report.files.size() > 1 || report.hasBaseline;
  std::vector<std::pair<std::string, const Summary*>> blocks;
  for (const Summary& file : report.files) blocks.emplace_back(file.source, &file);
  if (report.files.size() > 1) blocks.emplace_back("all inputs", &report.merged);
  // A single baseline file gets no block of its own here; it appears once, as the baseline merge
  // added below.
  if (report.baselineFiles.size() > 1) {
    for (const Summary& file : report.baselineFiles) {
      blocks.emplace_back("baseline " + file.source, &file);
    }
  }
  if (report.hasBaseline) blocks.emplace_back(baselineLabel(report), &report.baseline);

  std::vector<std::string> names;
  if (named) names.emplace_back("input");
  names.emplace_back("group");
  names.emplace_back("count");
  names.emplace_back("min");
  for (const std::string& p : options.percentiles) names.push_back("p" + p);
  for (const char* name : {"max", "mean", "stddev"}) names.emplace_back(name);
  // The above-threshold columns come last in both the heading row and the data rows, from
  // aboveHeadings and aboveCells with the same options and field.
  const std::vector<std::string> above = aboveHeadings(options, dwell);
  names.insert(names.end(), above.begin(), above.end());

  std::string rows;
  for (const auto& [name, summary] : blocks) {
    for (const GroupSummary& group : summary->groups) {
      rows += "<tr>";
      if (named) rows += cell(name, true);
      rows += cell(groupName(options.grouping, group), true);
      const FieldStatistics s = statisticsOf(dwell ? group.dwell : group.mill, options.percentiles);
      for (const std::string& text : statisticsCells(s, options.percentiles.size())) {
        rows += cell(text);
      }
      for (const std::string& text : aboveCells(options, group, dwell)) rows += cell(text);
      rows += "</tr>\n";
    }
  }
  // Rows are empty only when no block has a group; then a sentence stands in for an empty table.
  if (rows.empty()) return "<p>No events.</p>\n";
  // The left-aligned heading columns are input and group when inputs are named, otherwise group
  // alone.
  return "<div class=\"scroll\"><table class=\"statistics\">\n<thead>" +
         headings(names, named ? 2 : 1) + "</thead>\n<tbody>\n" + rows +
         "</tbody>\n</table></div>\n";
}

// The text format's table of changes, for one field.
std::string changesHtml(const Report& report, const char* field) {
  // Each comparison of the field gets one row per statistic name, and the index i picks the same
  // statistic in statisticText and statisticValue.
  const std::vector<std::string> names = statisticNames(report.options.percentiles);
  std::string rows;
  for (const Comparison& c : report.comparisons) {
    if (c.field != field) continue;
    const std::string missing = missingSide(c);
    for (std::size_t i = 0; i < names.size(); ++i) {
      rows += "<tr>" + cell(c.group, true) + cell(names[i], true);
      // On the first statistic, a side whose group was pooled shows a dash instead of its value,
      // and both change columns are dashes; continue skips the normal row.
      if (i == 0 && (unknownSide(c.valuePooled) || unknownSide(c.baselinePooled))) {
        // A side whose events of the group are in its pooled row has no count of it.
        rows += cell(unknownSide(c.valuePooled) ? "-" : statisticText(c.value, i)) +
                cell(unknownSide(c.baselinePooled) ? "-" : statisticText(c.baseline, i)) +
                cell("-") + cell("-") + "</tr>\n";
        continue;
      }
      // Past the first statistic, a comparison that lacks a side can show values but cannot work
      // out a change.
      if (i != 0 && !missing.empty()) {
        // The side with events shows them; the other has none to show.
        rows += cell(c.value.count == 0 ? "-" : statisticText(c.value, i)) +
                cell(c.baseline.count == 0 ? "-" : statisticText(c.baseline, i)) + cell("-") +
                cell("-") + "</tr>\n";
        continue;
      }
      // Only statistics 3 and 4 get kMeanDecimals in the change column; every other change is
      // written with no decimals.
      const int decimals = i == 3 || i == 4 ? kMeanDecimals : 0;
      // statisticValue gives the doubles that changeText and percentText work from, while
      // statisticText gives the values as shown.
      const double value = statisticValue(c.value, i);
      const double base = statisticValue(c.baseline, i);
      rows += cell(statisticText(c.value, i)) + cell(statisticText(c.baseline, i)) +
              cell(changeText(value, base, decimals)) + cell(percentText(value, base)) + "</tr>\n";
    }
  }
  return "<div class=\"scroll\"><table class=\"changes\">\n<thead>" +
         headings({"group", "statistic", "value", "baseline", "change", "change %"}, 2) +
         "</thead>\n<tbody>\n" + rows + "</tbody>\n</table></div>\n";
}

// What a spectrum's line is called: its group or input, the rest pooled,
// everything together, or the baseline.
std::string lineLabel(const Report& report, const SpectrumLine& line) {
  // Combined and baseline lines have fixed labels. Part lines use their own name; an empty name
  // stands for the pooled rest.
  const bool grouped = !report.options.grouping.empty();
  // The same rule as in fieldSection, so that chart titles and line labels agree.
  const std::string wholeLabel =
      report.files.size() == 1 ? report.files.front().source : "all inputs";
  switch (line.role) {
    case LineRole::combined:
      return grouped ? wholeLabel + ", all groups" : wholeLabel;
    case LineRole::baseline:
      return baselineLabel(report);
    case LineRole::part:
    case LineRole::partBaseline:
      break;
  }
  std::string name = line.name;
  if (name.empty()) {
    // Without grouping the rest are inputs, e.g. "the other 12 inputs". With grouping they are
    // "the other 3 groups" when a count is known, and "the other groups" when others is 0.
    name = !grouped          ? "the other " + withThousands(line.others) + " inputs"
           : line.others > 0 ? "the other " + withThousands(line.others) + " groups"
                             : "the other groups";
  }
  return line.role == LineRole::partBaseline ? name + ", baseline" : name;
}

// A part and its baseline line both start from seriesStyle(line.index), so baselineStyleOf derives
// the baseline's look from the part's own.
LineStyle lineStyle(const SpectrumLine& line) {
  switch (line.role) {
    case LineRole::part:
      return seriesStyle(line.index);
    case LineRole::partBaseline:
      return baselineStyleOf(seriesStyle(line.index));
    case LineRole::combined:
      return combinedStyle();
    case LineRole::baseline:
      break;
  }
  // The baseline role breaks out of the switch to reach this return.
  return baselineStyle();
}

// A separator goes in only after text has built up, so {"a", "b"} with "; " gives "a; b", and an
// empty first part adds no leading separator.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// The confidence level's interval of a change, in words.
std::string intervalText(const PercentileChange& change, const std::string& level) {
  // Any end that is not finite, whether infinity or NaN, counts as open.
  const bool lowOpen = !std::isfinite(change.lowPercent);
  const bool highOpen = !std::isfinite(change.highPercent);
  const std::string interval = level + "% interval ";
  if (lowOpen && highOpen) return interval + "open at both ends";
  // For example, an open low end with a high end of 210 gives "95% interval up to " plus
  // percentChangeText(210) plus ", open below".
  if (lowOpen) return interval + "up to " + percentChangeText(change.highPercent) + ", open below";
  if (highOpen) return interval + "from " + percentChangeText(change.lowPercent) + ", open above";
  return interval + percentChangeText(change.lowPercent) + " to " +
         percentChangeText(change.highPercent);
}

// A percentile's own change: "+175%", or from 0 "from 0".
std::string pointText(const PercentileComparison& p) {
  // A baseline of 0 has no ratio. Both zero is "0%", and any other value is "from 0".
  if (p.baseline == 0) return p.value == 0 ? "0%" : "from 0";
  // For example, 3,306 against 1,200 is (2.755 - 1) * 100 = 175.5 percent, written by
  // percentChangeText.
  return percentChangeText((static_cast<double>(p.value) / p.baseline - 1) * 100);
}

std::string pValueText(double p) {
  // Below 0.001, three decimals would show 0.000, so a bound is written instead.
  return p < 0.001 ? "p < 0.001" : "p = " + fixedWithThousands(p, 3);
}

// Only these three verdicts go to the list of changes; noMeaningfulChange and every other verdict
// fall into the counted rest in changePanel.
bool isChange(Verdict verdict) {
  return verdict == Verdict::slower || verdict == Verdict::faster || verdict == Verdict::mixed;
}

// "p99 from 1,200 to 3,306: +175% (95% interval +150% to +210%)".
std::string percentileChangeText(const PercentileComparison& p, const std::string& level) {
  return "p" + p.percentile + " from " + withThousands(p.baseline) + " to " +
         withThousands(p.value) + ": " + pointText(p) + " (" + intervalText(p.change, level) + ")";
}

std::string rankSumText(const Comparison& c) {
  // A fraction becomes a percent with one decimal, e.g. 0.625 becomes "62.5%".
  const auto share = [](double fraction) { return fixedWithThousands(fraction * 100, 1) + '%'; };
  return "Over the whole distribution, an event is slower than a baseline event in " +
         share(c.rankSum.slower) + " of pairs and faster in " + share(c.rankSum.faster) + " (" +
         share(c.rankSum.tied) + " tied; rank-sum test " + pValueText(c.rankSumAdjustedPValue) +
         " after correction).";
}

// One comparison in the panel: its verdict, the percentiles it rests on (all
// of them where nothing changed), and the rank-sum effect.
std::string panelEntry(const Comparison& c, const StatsOptions& options) {
  // The class also drives colour: kStyle colours the strong text of li.slower and li.faster.
  const char* name = c.verdict == Verdict::slower               ? "slower"
                     : c.verdict == Verdict::faster             ? "faster"
                     : c.verdict == Verdict::mixed              ? "mixed"
                     : c.verdict == Verdict::noMeaningfulChange ? "no-change"
                                                                : "unsure";
  std::string html = std::string("<li class=\"") + name + "\"><strong>" +
                     escapeMarkup(c.field + ", " + c.group) + ": ";
  const std::string missing = missingSide(c);
  // A comparison that lacks a side stops here, with no percentiles and no rank-sum sentence.
  if (!missing.empty()) {
    return html + "nothing to compare</strong>: " + escapeMarkup(missing) + ".</li>\n";
  }
  html += std::string(verdictText(c.verdict)) + "</strong>: ";
  std::vector<std::string> parts;
  for (const PercentileComparison& p : c.percentiles) {
    // Under a change verdict, only percentiles that went slower or faster themselves are listed;
    // under any other verdict, all of them are.
    if (!isChange(c.verdict) || p.verdict == Verdict::slower || p.verdict == Verdict::faster) {
      parts.push_back(percentileChangeText(p, options.confidenceText));
    }
  }
  return html + escapeMarkup(joined(parts, "; ")) + ". " + escapeMarkup(rankSumText(c)) + "</li>\n";
}

// What changed, first on the page: how the comparisons were made, the gate,
// each change largest first, and the rest counted.
std::string changePanel(const Report& report) {
  const StatsOptions& options = report.options;
  // The run counts of both sides are shown after the method so that the reader can see what each
  // side's values rest on.
  const std::size_t runs = runsRead(report.files);
  const std::size_t baselineRuns = runsRead(report.baselineFiles);
  std::string html = "<section class=\"panel\" id=\"what-changed\">\n<h2>What changed</h2>\n";
  html +=
      std::string("<p class=\"how\">Against the baseline") +
      (report.baselineFiles.size() > 1 ? "s " : " ") + escapeMarkup(baselineName(report)) +
      ". Confidence level " + escapeMarkup(options.confidenceText) +
      "%; a change counts past the threshold of \u00B1" + escapeMarkup(options.thresholdText) +
      "%. " + countOf(report.comparisonsMade, "percentile comparison", "percentile comparisons") +
      " corrected together (Holm). Method: " +
      (report.method == ChangeMethod::runs ? "runs, one value of each percentile per run"
                                           : "events, each side's events pooled over its runs") +
      " (" + countOf(runs, "run", "runs") + " against " +
      countOf(baselineRuns, "baseline run", "baseline runs") + ").</p>\n";
  // The gate paragraph appears only when --fail-if-slower rules were given.
  if (!options.failIfSlower.empty()) {
    std::vector<std::string> rules;
    for (const GateRule& rule : options.failIfSlower) {
      rules.push_back("p" + rule.percentile + ":" + rule.percentText + "%");
    }
    const std::string gate = "--fail-if-slower " + joined(rules, ",");
    if (report.gateFailures.empty()) {
      html += "<p class=\"gate pass\">Gate " + escapeMarkup(gate) + ": passed.</p>\n";
    } else {
      html += "<div class=\"gate fail\"><p><strong>Gate " + escapeMarkup(gate) +
              " failed</strong> (exit status 4):</p>\n<ul>\n";
      for (const GateFailure& failure : report.gateFailures) {
        // The allowance as it was given: "+5%".
        std::string allowed = percentChangeText(failure.allowedPercent);
        // Where a rule for the failure's percentile exists, its own text replaces the computed
        // allowance. With several such rules, the last one wins.
        for (const GateRule& rule : options.failIfSlower) {
          if (rule.percentile == failure.percentile) allowed = "+" + rule.percentText + "%";
        }
        html += "<li>" +
                escapeMarkup(failure.field + ", " + failure.group + ": p" + failure.percentile +
                             " slower by at least " + percentChangeText(failure.lowPercent) +
                             ", past the " + allowed + " allowed") +
                "</li>\n";
      }
      html += "</ul></div>\n";
    }
  }
  std::vector<const Comparison*> changes;
  std::vector<const Comparison*> rest;
  // A comparison that lacks a side goes to the rest even if its verdict is a change.
  for (const Comparison& c : report.comparisons) {
    (missingSide(c).empty() && isChange(c.verdict) ? changes : rest).push_back(&c);
  }
  // The sort is stable, so comparisons with equal assuredChange keep their report order; the
  // largest comes first.
  std::stable_sort(changes.begin(), changes.end(), [](const Comparison* a, const Comparison* b) {
    return assuredChange(*a) > assuredChange(*b);
  });
  if (changes.empty()) {
    html += "<p class=\"none\">No change found.</p>\n";
  } else {
    html += "<ul class=\"changes\">\n";
    for (const Comparison* c : changes) html += panelEntry(*c, options);
    html += "</ul>\n";
  }
  if (!rest.empty()) {
    std::size_t same = 0;
    std::size_t unsure = 0;
    std::size_t nothing = 0;
    // Each comparison in the rest is counted once: a missing side first, then no meaningful
    // change, and every other verdict as not enough data.
    for (const Comparison* c : rest) {
      if (!missingSide(*c).empty()) {
        ++nothing;
      } else if (c->verdict == Verdict::noMeaningfulChange) {
        ++same;
      } else {
        ++unsure;
      }
    }
    std::vector<std::string> counts;
    if (same > 0) counts.push_back(withThousands(same) + " no meaningful change");
    if (unsure > 0) counts.push_back(withThousands(unsure) + " not enough data to say");
    if (nothing > 0) counts.push_back(withThousands(nothing) + " nothing to compare");
    // "All" is used when no change was listed above it, and "The other" otherwise.
    html += "<p class=\"rest\">" +
            escapeMarkup((changes.empty() ? "All " : "The other ") +
                         countOf(rest.size(), "comparison", "comparisons") +
                         " of a field and group: " + joined(counts, ", ") + '.') +
            "</p>\n";
    // allChanges lists the rest in full as well, in report order.
    if (options.allChanges) {
      html += "<ul class=\"rest\">\n";
      for (const Comparison* c : rest) html += panelEntry(*c, options);
      html += "</ul>\n";
    }
  }
  return html + "</section>\n";
}

// The forest plot of a field's changes, and the groups it cannot draw.
std::string forestHtml(const Report& report, bool dwell) {
  const StatsOptions& options = report.options;
  const char* field = dwell ? kDwellName : kMillName;
  ForestChart chart;
  chart.id = std::string(field) + "-changes";
  chart.threshold = options.threshold;
  chart.thresholdText = options.thresholdText;
  std::size_t groups = 0;
  // Counted by ChangeKind's value; the description reads indices 0 to 3 as slower, faster, no
  // meaningful change and not enough data, in that order.
  std::size_t kinds[4] = {};
  std::vector<std::string> notDrawn;
  for (const Comparison& c : report.comparisons) {
    if (c.field != field) continue;
    // A comparison with no percentiles gives no rows; it is named under the chart with what it
    // lacks.
    if (c.percentiles.empty()) {
      notDrawn.push_back(c.group + " (" + missingSide(c) + ')');
      continue;
    }
    ++groups;
    for (const PercentileComparison& p : c.percentiles) {
      ForestRow row;
      row.group = c.group;
      row.percentile = p.percentile;
      // A point is drawn only when the baseline value is positive, while the interval bar comes
      // from the change whatever the baseline is.
      row.hasPoint = p.baseline > 0;
      if (row.hasPoint) row.point = (static_cast<double>(p.value) / p.baseline - 1) * 100;
      row.low = p.change.lowPercent;
      row.high = p.change.highPercent;
      row.kind = p.verdict == Verdict::slower               ? ChangeKind::slower
                 : p.verdict == Verdict::faster             ? ChangeKind::faster
                 : p.verdict == Verdict::noMeaningfulChange ? ChangeKind::noChange
                                                            : ChangeKind::unsure;
      ++kinds[static_cast<std::size_t>(row.kind)];
      row.label = pointText(p);
      if (row.kind == ChangeKind::slower) row.label += " slower";
      if (row.kind == ChangeKind::faster) row.label += " faster";
      row.note = c.group + ' ' + percentileChangeText(p, options.confidenceText) + "; " +
                 pValueText(p.adjustedPValue) + " after correction: " + verdictText(p.verdict);
      chart.rows.push_back(std::move(row));
    }
  }
  std::string html;
  if (!chart.rows.empty()) {
    chart.title = "Change of the " + std::string(field) + " times from the baseline";
    chart.description =
        "For each of " + countOf(groups, "group", "groups") +
        " and each percentile, the change from the baseline in percent on a logarithmic axis "
        "(a fall opposite the rise that undoes it): a point for the change of the percentile's "
        "value and a bar for its " +
        options.confidenceText +
        "% interval, an arrow to the edge where an end is open or past the axis; a line at 0 "
        "and dashed lines at \u00B1" +
        options.thresholdText + "%, the threshold. " + countOf(chart.rows.size(), "row", "rows") +
        ": " + withThousands(kinds[0]) + " slower, " + withThousands(kinds[1]) + " faster, " +
        withThousands(kinds[2]) + " no meaningful change, " + withThousands(kinds[3]) +
        " not enough data to say.";
    html += "<figure>\n" + forestSvg(chart) + "</figure>\n";
  }
  if (!notDrawn.empty()) {
    html +=
        "<p class=\"note\">Nothing to compare: " + escapeMarkup(joined(notDrawn, "; ")) + ".</p>\n";
  }
  return html;
}

std::string fieldSection(const Report& report, bool dwell) {
  const char* field = dwell ? kDwellName : kMillName;
  const std::string timeName = std::string(field) + " time";
  const std::string timesName = std::string(field) + " times";
  const std::string id = field;
  std::string html = "<section class=\"field\" id=\"" + id + "\">\n<h2>" +
                     (dwell ? "Dwell time" : "Mill time") + "</h2>\n";

  // The forest plot and the table of changes need a baseline that was read; a baseline that was
  // only given still gets rows in the statistics table.
  if (baselineRead(report)) {
    html += "<h3>Change from the baseline</h3>\n" + forestHtml(report, dwell);
  }
  const FieldCharts& charts = dwell ? report.charts.dwell : report.charts.mill;
  const ValueSummary& whole = charts.whole;
  const std::string wholeLabel =
      report.files.size() == 1 ? report.files.front().source : "all inputs";
  // With no events, every chart and the window page are skipped, but the statistics and
  // slowest-event tables still follow.
  if (whole.count() == 0) {
    html += "<p>No events, so no charts.</p>\n";
  } else {
    HistogramChart histogram;
    histogram.id = id + "-histogram";
    histogram.valueName = timeName;
    histogram.label = wholeLabel;
    histogram.values = whole;
    std::vector<std::string> marked;
    // wholePercentiles is read by the index of options.percentiles, so the two lists are taken to
    // be in step.
    for (std::size_t i = 0; i < report.options.percentiles.size(); ++i) {
      const std::string& p = report.options.percentiles[i];
      const std::uint32_t value = charts.wholePercentiles[i];
      histogram.marks.push_back({p, value});
      marked.push_back("p" + p + " " + withThousands(value));
    }
    // The bar count in the description comes from histogramBars(whole).
    const std::size_t bars = histogramBars(whole).size();
    histogram.title = "Distribution of the " + timesName + " of " + wholeLabel;
    histogram.description =
        "Histogram of " + countOf(whole.count(), "event", "events") +
        " on a logarithmic axis of the " + timeName + " from " + withThousands(whole.min()) +
        " to " + withThousands(whole.max()) + ": " + countOf(bars, "bar", "bars") +
        ", eight to each doubling of the value, each as high as its share of the events per "
        "doubling, so that bars of any width compare. Marked: " +
        joined(marked, ", ") + '.';
    histogram.slowest = slowestMarks(report, dwell);
    if (!histogram.slowest.empty()) {
      histogram.description +=
          " Marked above the bars: the " +
          countOf(histogram.slowest.size(), "slowest event", "slowest events") +
          ", each titled with its rank in the table of slowest events.";
    }
    // A baseline that could not be read has nothing to outline.
    if (charts.hasBaseline) {
      histogram.hasBaseline = true;
      histogram.baselineLabel = baselineLabel(report);
      histogram.baseline = charts.baselineWhole;
      histogram.description += " The " + histogram.baselineLabel + " (" +
                               countOf(histogram.baseline.count(), "event", "events") +
                               ") is drawn over it as a dashed outline.";
    }
    html += "<figure>\n<h3>Distribution</h3>\n" + histogramSvg(histogram) + "</figure>\n";

    SpectrumChart spectrum;
    spectrum.id = id + "-spectrum";
    spectrum.valueName = timeName;
    spectrum.percentiles = report.options.percentiles;
    // Each spectrum line becomes one series, labelled and styled by its role, in the order
    // charts.spectrum holds them.
    for (const SpectrumLine& line : charts.spectrum) {
      spectrum.series.push_back({lineLabel(report, line), lineStyle(line), line.values});
    }
    std::vector<std::string> lines;
    for (const SpectrumSeries& s : spectrum.series) {
      lines.push_back(s.label + " (" + countOf(s.values.count(), "event", "events") + ')');
    }
    std::vector<std::string> percentiles;
    for (const std::string& p : report.options.percentiles) percentiles.push_back("p" + p);
    spectrum.title = "Percentile spectrum of the " + timesName;
    spectrum.description =
        "The " + timeName +
        " at each percentile, on a logarithmic axis, against the percentile on an axis where 50, "
        "90, 99, 99.9 and 99.99 are equally spaced, from the minimum to the maximum. " +
        countOf(lines.size(), "line", "lines") + ": " + joined(lines, "; ") +
        ". Each line is marked at " + joined(percentiles, ", ") +
        "; the statistics table gives the values.";
    html += "<figure>\n<h3>Percentile spectrum</h3>\n" + spectrumSvg(spectrum) + "</figure>\n";
    html += windowsHtml(report, dwell);
  }
  html += "<h3>Statistics</h3>\n" + statisticsTable(report, dwell);
  html += slowestHtml(report, dwell);
  if (baselineRead(report)) {
    html += "<h3>Statistics against the baseline</h3>\n" + changesHtml(report, field);
  }
  return html + "</section>\n";
}

// Used for both the title element and the h1. For example: "kumv-stats: a.mnv and 2 more against
// b.mnv".
std::string pageTitle(const Report& report) {
  std::string title = "kumv-stats: ";
  if (report.files.empty()) return title + "no inputs";
  title += report.files.front().source;
  if (report.files.size() > 1) title += " and " + countOf(report.files.size() - 1, "more", "more");
  if (report.hasBaseline) title += " against " + baselineName(report);
  return title;
}

}  // namespace

std::string htmlReport(const Report& report, const HtmlSettings& settings) {
  const StatsOptions& options = report.options;
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Nothing may be fetched: the page is whole as it stands.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
      "'unsafe-inline'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"generator\" content=\"kumv-stats " KUMV_VERSION "\">\n<title>" +
      escapeMarkup(pageTitle(report)) + "</title>\n<style>\n" + kStyle +
      "</style>\n</head>\n<body>\n";

  html += "<header>\n<h1>" + escapeMarkup(pageTitle(report)) +
          "</h1>\n<p class=\"note\">Made by kumv-stats " KUMV_VERSION;
  // An empty madeAt leaves out the time element, so the page then carries no time.
  if (!settings.madeAt.empty()) html += " on <time>" + escapeMarkup(settings.madeAt) + "</time>";
  html += ". ";
  if (options.grouping.empty()) {
    html += "Not grouped. ";
  } else {
    // Pooled groups are not counted as groups; the pooled row is mentioned only when one exists.
    const auto keyed = static_cast<std::size_t>(
        std::count_if(report.merged.groups.begin(), report.merged.groups.end(),
                      [](const GroupSummary& group) { return !group.pooled; }));
    const bool pooled = keyed < report.merged.groups.size();
    html += "Grouped by " + groupingText(options.grouping) + " (" +
            countOf(keyed, "group", "groups") + (pooled ? " and the pooled row, other" : "") +
            "). ";
  }
  std::vector<std::string> percentiles;
  for (const std::string& p : options.percentiles) percentiles.push_back("p" + p);
  html += "Percentiles by nearest rank: " + joined(percentiles, ", ") + ".";
  // The selection note follows the period directly, with no space added, and is escaped like other
  // report text.
  html += escapeMarkup(selectionNote(report)) + "</p>\n";
  html += "<nav>";
  // The link is added under the same condition as the panel it points to, below.
  if (baselineRead(report)) html += "<a href=\"#what-changed\">What changed</a>";
  html += "<a href=\"#dwell\">Dwell time</a><a href=\"#mill\">Mill time</a></nav>\n</header>\n";

  std::vector<const Summary*> inputs;
  for (const Summary& file : report.files) inputs.push_back(&file);
  if (baselineRead(report)) html += changePanel(report);
  html += "<h2>Inputs</h2>\n" + inputsTable(inputs);
  // The baseline inputs table depends on hasBaseline, not on whether the baseline was read, so a
  // baseline that could not be read still shows its state.
  if (report.hasBaseline) {
    std::vector<const Summary*> baselines;
    for (const Summary& file : report.baselineFiles) baselines.push_back(&file);
    html += std::string("<h3>") + (baselines.size() > 1 ? "Baselines" : "Baseline") + "</h3>\n" +
            inputsTable(baselines);
  }

  html += fieldSection(report, true);
  html += fieldSection(report, false);
  html +=
      "<footer>\n<p class=\"note\">Histograms: eight bars to each doubling of the value, one bar "
      "to each value below 8, and 0 in a slot of its own; a bar's height is its share of the "
      "events divided by its width in doublings (the slot of 0 counts as one), so that bars of "
      "different widths compare. Percentiles by nearest rank, exact below 2,048 and within 0.1% "
      "above. Spectrum lines step from the minimum through each percentile to the "
      "maximum.</p>\n</footer>\n";
  return html + "</body>\n</html>\n";
}

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  // Floored rather than truncated, so a time before the epoch falls back to the previous second
  // and day.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  // The time of day is what remains after the whole days. For example, 86,461.7 s after the epoch
  // gives day 1, 1970-01-02, and 61 s, so "1970-01-02 00:01:01 UTC".
  const std::chrono::hh_mm_ss clock{seconds - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace kumv::stats
