/*
 * Builds the text report meant for a person to read. When a baseline was read, it opens with what
 * changed. Then comes one section per input, a merged section when there are several inputs, a
 * section per baseline file and its merge, and finally the comparison table. Every section is
 * appended in place to one string, whose room is reserved ahead by sizeEstimate. Each section ends
 * in a blank line, and textOutput trims the blank lines left at the very end. Table holds its rows
 * until text() is called, because a column's width depends on every row.
 */
#include "kumv_stats/output/text_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "analysis/wide_unsigned.h"
#include "kumv_stats/output/selection_output.h"
#include "kumv_stats/output/slowest_output.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/output/window_text.h"

namespace kumv::stats {
namespace {

// A table whose columns are as wide as their widest cell: the first
// `leftColumns` are aligned left, the rest right but for the last when
// `lastLeft` (a column of words).
class Table {
 public:
  explicit Table(std::size_t leftColumns, bool lastLeft = false)
      : leftColumns_(leftColumns), lastLeft_(lastLeft) {}
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  // Two passes over the rows. The first takes, for each column position, the widest cell of any
  // row, so rows of different lengths share widths by position. The second pads each cell to that
  // width. For example, cells "ab" and "abcd" in column 0 give width 4, and "ab" becomes "ab  "
  // when aligned left.
  std::string text() const {
    std::vector<std::size_t> widths;
    for (const auto& row : rows_) {
      widths.resize(std::max(widths.size(), row.size()));
      for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    std::string out;
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += "  ";
        const std::string pad(widths[i] - row[i].size(), ' ');
        // lastLeft compares against widths.size(), the column count of the longest row. A shorter
        // row's final cell therefore stays aligned right.
        const bool left = i < leftColumns_ || (lastLeft_ && i + 1 == widths.size());
        line += left ? row[i] + pad : pad + row[i];
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line + '\n';
    }
    return out;
  }

 private:
  std::size_t leftColumns_;
  bool lastLeft_;
  std::vector<std::vector<std::string>> rows_;
};

// Summed in 128 bits: the inputs of several summaries may pass 2^64 between them.
std::string totalsText(const std::vector<InputReport>& inputs) {
  UInt128 bytes = 0;
  UInt128 records = 0;
  UInt128 events = 0;
  UInt128 skipped = 0;
  for (const InputReport& input : inputs) {
    bytes += input.bytes;
    // Each count is widened to 64 bits before it is added into the 128-bit total.
    records += static_cast<std::uint64_t>(input.records);
    events += static_cast<std::uint64_t>(input.events);
    skipped += static_cast<std::uint64_t>(input.skipped);
  }
  // Each total is printed in decimal with its thousands grouped, as in "3,306 bytes".
  const auto text = [](UInt128 value) { return groupThousands(decimalText(value)); };
  return text(bytes) + " bytes, " + text(records) + " records: " + text(events) + " events, " +
         text(skipped) + " skipped";
}

// What is wrong with the inputs of a summary, one line each.
std::string problemLines(const std::vector<InputReport>& inputs, bool nameThem) {
  std::string lines;
  for (const InputReport& input : inputs) {
    // Clean inputs give no line. Any status other than damaged is worded "not read".
    if (input.status == InputStatus::clean) continue;
    lines += "  ";
    // The input's name is printed only when the caller asks for it. This happens for merges and
    // summaries, where several inputs share one section.
    if (nameThem) lines += terminalText(input.name) + ": ";
    lines += input.status == InputStatus::damaged ? "damaged: " : "not read: ";
    lines += terminalText(input.problem) + '\n';
  }
  return lines;
}

void addStatisticsRow(Table& table, const std::string& field, const std::string& group,
                      const FieldStatistics& s, std::size_t percentiles) {
  std::vector<std::string> row{field, group, withThousands(s.count)};
  // A count of 0 has no figures. With 3 percentiles asked, the row gets 3 + 4 = 7 dashes after the
  // count, matching the heading's width.
  if (s.count == 0) {
    // Minimum, the percentiles, maximum, mean and deviation.
    row.resize(row.size() + percentiles + 4, "-");
  } else {
    row.push_back(withThousands(s.min));
    for (const std::uint32_t value : s.percentiles) row.push_back(withThousands(value));
    row.push_back(withThousands(s.max));
    row.push_back(groupThousands(s.meanText));
    row.push_back(groupThousands(s.standardDeviationText));
  }
  table.add(std::move(row));
}

std::string statisticsTable(const Summary& summary, const StatsOptions& options) {
  // Field and group are aligned left, and every figure is aligned right.
  Table table(2);
  std::vector<std::string> heading{"field", "group", "count", "min"};
  for (const std::string& p : options.percentiles) heading.push_back("p" + p);
  for (const char* name : {"max", "mean", "stddev"}) heading.emplace_back(name);
  table.add(heading);
  // The heading is built first, but with no groups the table is dropped and only "no events" is
  // returned.
  if (summary.groups.empty()) return "no events\n";
  const std::size_t percentiles = options.percentiles.size();
  // Each group gives two rows, dwell then mill, under the same group name.
  for (const GroupSummary& group : summary.groups) {
    const std::string name = groupName(options.grouping, group);
    addStatisticsRow(table, kDwellName, name, statisticsOf(group.dwell, options.percentiles),
                     percentiles);
    addStatisticsRow(table, kMillName, name, statisticsOf(group.mill, options.percentiles),
                     percentiles);
  }
  return table.text();
}

// Appends a summary's section and the blank line after it: the lists and
// windows may be megabytes, so they are written in place.
void appendSection(std::string& text, const std::string& title, const Summary& summary,
                   const StatsOptions& options, bool nameProblems) {
  // The order of the parts is fixed: the title with totals, problem lines, the selection,
  // statistics, the above table, the slowest events, then the windows.
  text += title + ": " + totalsText(summary.inputs) + '\n';
  text += problemLines(summary.inputs, nameProblems);
  text += selectionLine(summary, options);
  text += statisticsTable(summary, options);
  // With --by and no group at all, "no events" says it; a table of no rows
  // would only be a heading.
  if (options.above.any() && !summary.groups.empty()) {
    Table above(2);
    for (std::vector<std::string>& row : aboveRows(summary, options)) above.add(std::move(row));
    text += aboveTitle(options) + above.text();
  }
  appendSlowestText(text, summary, options);
  appendWindowsText(text, summary, options);
  // This blank line separates this section from the next one. textOutput removes it after the last
  // section.
  text += '\n';
}

// A change in percent as people read it, "+383.12%"; an open end of an
// interval (or a change from 0) is "?".
std::string signedPercent(double percent) {
  // Infinite or NaN values come from an open end or a change from 0, and are shown as "?".
  if (!std::isfinite(percent)) return "?";
  const std::string text = fixedWithThousands(percent, 2);
  // A plus sign is added only when the rounded text has a nonzero digit. So 0.004 prints as
  // "0.00%", not "+0.00%".
  const bool shown = text.find_first_not_of("-0.,") != std::string::npos;
  return (percent > 0 && shown ? "+" : "") + text + '%';
}

// "+250.10% to +512.00%", "? to +12.00%".
std::string intervalText(const PercentileChange& change) {
  return signedPercent(change.lowPercent) + " to " + signedPercent(change.highPercent);
}

std::string plural(std::size_t count, const char* one, const char* many) {
  // For example, plural(1, "run", "runs") gives "1 run", and 1200 gives "1,200 runs".
  return withThousands(count) + ' ' + (count == 1 ? one : many);
}

// Verdicts other than these three count as unchanged, no meaningful change among them.
bool changed(Verdict verdict) {
  return verdict == Verdict::slower || verdict == Verdict::faster || verdict == Verdict::mixed;
}

// "p99 +383.12% (+250.10% to +512.00%), 3,306 -> 15,972".
std::string percentileChangeText(const PercentileComparison& p) {
  return "p" + p.percentile + ' ' + percentText(p.value, p.baseline) + " (" +
         intervalText(p.change) + "), " + withThousands(p.baseline) + " -> " +
         withThousands(p.value);
}

// The rank-sum effect in words, by the larger share of the pairs of events.
std::string rankSumText(const RankSum& r) {
  // A tie goes to slower. For example, slower 0.62 and faster 0.38 gives "after is slower than
  // before in 62.00% of pairs of events".
  const bool slower = r.slower >= r.faster;
  return std::string("after is ") + (slower ? "slower" : "faster") + " than before in " +
         fixedWithThousands((slower ? r.slower : r.faster) * 100, 2) + "% of pairs of events";
}

// One field and group: its verdict, the percentiles that changed (all of
// them when none did), and the rank-sum effect.
std::string verdictLine(const Comparison& c) {
  std::string line = c.field + ' ' + terminalText(c.group) + ": ";
  // A comparison with no percentiles names the missing side and has no verdict or rank sum.
  if (c.percentiles.empty()) return line + "nothing to compare: " + missingSide(c) + '\n';
  line += verdictText(c.verdict);
  std::string separator = ": ";
  for (const PercentileComparison& p : c.percentiles) {
    // Inside a changed comparison, the percentiles that did not change are left out.
    if (changed(c.verdict) && !changed(p.verdict)) continue;
    line += separator + percentileChangeText(p);
    separator = "; ";
  }
  return line + "; " + rankSumText(c.rankSum) + '\n';
}

std::string methodText(const Report& report) {
  const std::size_t runs = runsRead(report.files);
  const std::size_t baselineRuns = runsRead(report.baselineFiles);
  const std::string counts =
      plural(runs, "run", "runs") + ", " + plural(baselineRuns, "baseline run", "baseline runs");
  // Any method other than runs is described as pooled events.
  return report.method == ChangeMethod::runs ? "each run's percentile one sample (" + counts + ")"
                                             : "events of each side pooled (" + counts + ")";
}

// What changed, before the tables: the verdicts that matter first.
std::string changesText(const Report& report) {
  const StatsOptions& options = report.options;
  std::string text = "what changed at " + options.confidenceText + "% confidence, threshold " +
                     options.thresholdText +
                     "%: " + plural(report.comparisonsMade, "comparison", "comparisons") +
                     " corrected together by Holm's method; " + methodText(report) + '\n';
  text += selectionNote(options);
  std::vector<const Comparison*> listed;
  std::size_t noChange = 0;
  std::size_t notEnough = 0;
  std::size_t nothing = 0;
  for (const Comparison& c : report.comparisons) {
    // With allChanges every comparison is listed. Otherwise each unlisted one is counted once: no
    // percentiles as nothing to compare, noMeaningfulChange as no change, and any other verdict as
    // not enough data.
    if (changed(c.verdict) || options.allChanges) {
      listed.push_back(&c);
    } else if (c.percentiles.empty()) {
      ++nothing;
    } else if (c.verdict == Verdict::noMeaningfulChange) {
      ++noChange;
    } else {
      ++notEnough;
    }
  }
  // The changes by size, largest first, in the page's order; the rest as
  // they come.
  std::stable_sort(listed.begin(), listed.end(), [](const Comparison* a, const Comparison* b) {
    // Changed comparisons come before unchanged ones, then the larger assuredChange comes first.
    // stable_sort keeps the page's order among equal keys.
    if (changed(a->verdict) != changed(b->verdict)) return changed(a->verdict);
    return assuredChange(*a) > assuredChange(*b);
  });
  for (const Comparison* c : listed) text += "  " + verdictLine(*c);
  const std::size_t rest = noChange + notEnough + nothing;
  if (rest > 0) {
    // For example, 2 with no change and 1 with too little data print as "  3 others: 2 no
    // meaningful change, 1 not enough data to say".
    text += listed.empty() ? "  nothing slower or faster: "
                           : "  " + plural(rest, "other", "others") + ": ";
    std::string separator;
    const auto count = [&](std::size_t n, const char* what) {
      // Zero counts are skipped. The separator starts empty, so the first count gets no comma.
      if (n == 0) return;
      text += separator + withThousands(n) + ' ' + what;
      separator = ", ";
    };
    count(noChange, "no meaningful change");
    count(notEnough, "not enough data to say");
    count(nothing, "nothing to compare");
    text += '\n';
  }
  if (!options.failIfSlower.empty()) {
    std::string rules;
    for (const GateRule& rule : options.failIfSlower) {
      // For example, rules for p99 at 5 and p50 at 10 print as "p99:5%,p50:10%".
      rules += (rules.empty() ? "p" : ",p") + rule.percentile + ':' + rule.percentText + '%';
    }
    text += "  --fail-if-slower " + rules + ": " +
            (report.gateFailures.empty() ? "passed" : "FAILED") + '\n';
    // Each failed rule gets its own line under the passed/FAILED line.
    for (const GateFailure& failure : report.gateFailures) {
      text += "    " + failure.field + ' ' + terminalText(failure.group) + " p" +
              failure.percentile + " is slower by at least " + signedPercent(failure.lowPercent) +
              ", more than " + fixedWithThousands(failure.allowedPercent, 2) + "%\n";
    }
  }
  return text;
}

std::string comparisonText(const Report& report) {
  const std::vector<std::string> names = statisticNames(report.options.percentiles);
  // The statistics before the percentiles: count, min, max, mean, stddev.
  const std::size_t firstPercentile = names.size() - report.options.percentiles.size();
  // Field, group and statistic are aligned left, and so is the last column, verdict. The figures
  // between them are aligned right.
  Table table(3, true);
  table.add({"field", "group", "statistic", "value", "baseline", "change", "change %",
             "interval of change %", "verdict"});
  for (const Comparison& c : report.comparisons) {
    const std::string missing = missingSide(c);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Index 0 is the count row, the only statistic a side can lack while the others are known.
      const bool counted = i == 0;
      const bool percentile = i >= firstPercentile;
      const std::string group = terminalText(c.group);
      if (counted && (unknownSide(c.valuePooled) || unknownSide(c.baselinePooled))) {
        // A side whose events of the group are in its pooled row has no count of it.
        table.add({c.field, group, names[i],
                   unknownSide(c.valuePooled) ? "-" : statisticText(c.value, i),
                   unknownSide(c.baselinePooled) ? "-" : statisticText(c.baseline, i), "-", "-"});
        continue;
      }
      // When a side has no events, no change is computed. A percentile row takes two more dashes,
      // for the interval and the verdict.
      if (!counted && !missing.empty()) {
        // The side with events shows them; the other has none to show.
        std::vector<std::string> row{c.field,
                                     group,
                                     names[i],
                                     c.value.count == 0 ? "-" : statisticText(c.value, i),
                                     c.baseline.count == 0 ? "-" : statisticText(c.baseline, i),
                                     "-",
                                     "-"};
        if (percentile) row.insert(row.end(), {"-", "-"});
        table.add(std::move(row));
        continue;
      }
      // Indices 3 and 4 are mean and stddev in the order above, so they get decimals. The other
      // statistics are whole numbers.
      const int decimals = i == 3 || i == 4 ? kMeanDecimals : 0;
      const double value = statisticValue(c.value, i);
      const double base = statisticValue(c.baseline, i);
      std::vector<std::string> row{c.field,
                                   group,
                                   names[i],
                                   statisticText(c.value, i),
                                   statisticText(c.baseline, i),
                                   changeText(value, base, decimals),
                                   percentText(value, base)};
      // Interval and verdict are added only when c.percentiles holds this percentile. The index
      // guard covers comparisons with fewer of them than were asked.
      if (percentile && i - firstPercentile < c.percentiles.size()) {
        const PercentileComparison& p = c.percentiles[i - firstPercentile];
        row.push_back(intervalText(p.change));
        row.emplace_back(verdictText(p.verdict));
      }
      table.add(std::move(row));
    }
  }
  return "change from the baseline\n" + selectionNote(report.options) + table.text();
}

// The baselines as the inputs are shown, and their merge when several.
std::string baselineSections(const Report& report) {
  std::string text;
  for (const Summary& file : report.baselineFiles) {
    // A baseline of one unreadable input gets one line instead of a section.
    const InputReport* single = file.inputs.size() == 1 ? &file.inputs.front() : nullptr;
    if (single != nullptr && single->status == InputStatus::unreadable) {
      text += "baseline " + terminalText(single->name) +
              ": not read: " + terminalText(single->problem) + '\n';
      continue;
    }
    appendSection(text, "baseline " + terminalText(file.source), file, report.options, true);
  }
  // The merge is shown only for several baselines, and only when baselineRead holds.
  if (report.baselineFiles.size() > 1 && baselineRead(report)) {
    appendSection(text,
                  "baseline merged over " + std::to_string(report.baselineFiles.size()) + " runs",
                  report.baseline, report.options, true);
  }
  return text;
}

// More than the text takes, as a rule, up to 64 MiB: room reserved for a
// long text at once saves growing it by copying it whole, and room not
// written to costs no memory.
std::size_t sizeEstimate(const Report& report) {
  // A rough count of lines: 64 fixed, 8 per comparison, 2 per group and per window row, and 1 per
  // slowest event. For example, 10 comparisons and nothing else give (64 + 80) × 160 = 23,040
  // bytes.
  std::size_t lines = 64 + 8 * report.comparisons.size();
  const auto count = [&lines](const Summary& summary) {
    lines += 2 * summary.groups.size() + 2 * summary.windows.rows.size();
    for (const GroupSummary& group : summary.groups) {
      lines += group.slowest.dwell.size() + group.slowest.mill.size();
    }
  };
  for (const Summary& file : report.files) count(file);
  count(report.merged);
  for (const Summary& file : report.baselineFiles) count(file);
  count(report.baseline);
  // 64 << 20 is 64 MiB, the ceiling on the reservation.
  return std::min<std::size_t>(lines * 160, std::size_t{64} << 20);
}

}  // namespace

std::string textOutput(const Report& report) {
  std::string text;
  text.reserve(sizeEstimate(report));
  // What changed comes first, and only when a baseline was read.
  if (baselineRead(report)) text += changesText(report) + '\n';
  for (const Summary& file : report.files) {
    const InputReport* single = file.inputs.size() == 1 ? &file.inputs.front() : nullptr;
    if (single != nullptr && single->status == InputStatus::unreadable) {
      // Two newlines here make this line take the place of a whole section with its blank line.
      text += terminalText(single->name) + ": not read: " + terminalText(single->problem) + "\n\n";
      continue;
    }
    // A source with kSummaryPrefix is a summary of several inputs. Its title gets their count, as
    // in " (a summary of 3 inputs)", and its problem lines name each input.
    const bool fromSummary = file.source.starts_with(kSummaryPrefix);
    std::string title = terminalText(file.source);
    if (fromSummary) {
      const std::size_t inputs = file.inputs.size();
      title += " (a summary of " + std::to_string(inputs) + (inputs == 1 ? " input)" : " inputs)");
    }
    appendSection(text, title, file, report.options, fromSummary);
  }
  // The merged section is shown only when there is more than one input.
  if (report.files.size() > 1) {
    appendSection(text, "merged over " + std::to_string(report.files.size()) + " inputs",
                  report.merged, report.options, true);
  }
  text += baselineSections(report);
  if (baselineRead(report)) text += comparisonText(report);
  // One blank line between sections, none at the end.
  while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') {
    text.pop_back();
  }
  return text;
}

}  // namespace kumv::stats
