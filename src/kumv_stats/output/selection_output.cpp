/*
 * Builds the pieces of text, table and CSV output that report an event selection and the --above
 * limits. The selected count sums each group's dwell count, and the events read sum each input's
 * events; both are summed in 128 bits and printed with thousands separators. Each piece is empty,
 * or has its cells omitted, when no selection was given or the field has no limit, so callers can
 * append the pieces unconditionally.
 */
#include "kumv_stats/output/selection_output.h"

#include <cstdio>

#include "analysis/wide_unsigned.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/selection/event_selection.h"

namespace kumv::stats {
namespace {

// Summed in 128 bits: the inputs of several summaries may pass 2^64 between them.
UInt128 eventsRead(const Summary& summary) {
  UInt128 events = 0;
  for (const InputReport& input : summary.inputs) {
    events += static_cast<std::uint64_t>(input.events);
  }
  return events;
}

// True asks about dwell and false about mill; the other helpers use this to drop the cells of a
// field without a limit.
bool limited(const StatsOptions& options, bool dwell) {
  return dwell ? options.above.dwellGiven : options.above.millGiven;
}

}  // namespace

std::string selectedCountText(const Summary& summary) {
  // Each group's dwell count stands for its selected events; the mill counts are not added to it.
  UInt128 selected = 0;
  for (const GroupSummary& group : summary.groups) selected += group.dwell.count();
  return groupThousands(decimalText(selected));
}

std::string selectionLine(const Summary& summary, const StatsOptions& options) {
  const std::string selection = selectionText(options.selection);
  if (selection.empty()) return "";
  const UInt128 events = eventsRead(summary);
  // The line reads, for example, '1,234 of 5,000 events'; 'event' is singular only when exactly
  // one event was read.
  return "selected by " + selection + ": " + selectedCountText(summary) + " of " +
         groupThousands(decimalText(events)) + (events == 1 ? " event\n" : " events\n");
}

std::string selectionNote(const StatsOptions& options) {
  const std::string selection = selectionText(options.selection);
  return selection.empty() ? "" : "selected by " + selection + '\n';
}

std::string aboveTitle(const StatsOptions& options) {
  return "events above --above " + aboveText(options.above) + '\n';
}

std::vector<std::vector<std::string>> aboveRows(const Summary& summary,
                                                const StatsOptions& options) {
  std::vector<std::vector<std::string>> rows;
  if (!options.above.any()) return rows;
  // The heading row comes first; then, for each group, a dwell row comes before a mill row, each
  // only where that field has a limit.
  rows.push_back({"field", "group", "limit", "count", "above limit", "share"});
  for (const GroupSummary& group : summary.groups) {
    const std::string name = terminalText(groupName(options.grouping, group));
    for (const bool dwell : {true, false}) {
      if (!limited(options, dwell)) continue;
      const std::uint64_t count = (dwell ? group.dwell : group.mill).count();
      const std::uint64_t above = dwell ? group.above.dwell : group.above.mill;
      rows.push_back({dwell ? kDwellName : kMillName, name,
                      withThousands(dwell ? options.above.dwell : options.above.mill),
                      withThousands(count), withThousands(above), aboveShareText(above, count)});
    }
  }
  return rows;
}

void addSelectionCells(CsvRow& row, const StatsOptions& options, const GroupSummary& group,
                       bool dwell) {
  // The selection cell is placed first, so the above cells land after it even when only a
  // selection was given.
  addSelectionCells(row, options);
  if (!limited(options, dwell)) return;
  const std::uint64_t count = (dwell ? group.dwell : group.mill).count();
  const std::uint64_t above = dwell ? group.above.dwell : group.above.mill;
  // Left empty when the field has no events; otherwise it has six significant digits, so 1 above
  // out of 3 gives 0.333333.
  char share[64] = "";
  if (count > 0) {
    std::snprintf(share, sizeof share, "%.6g",
                  static_cast<double>(above) / static_cast<double>(count));
  }
  skipTo(row, CsvSection::above);
  addCell(row, dwell ? options.above.dwell : options.above.mill);
  addCell(row, above);
  addCell(row, share);
}

void addSelectionCells(CsvRow& row, const StatsOptions& options) {
  skipTo(row, CsvSection::selection);
  if (options.selection.any()) addCell(row, csvField(selectionText(options.selection)));
}

std::string selectionNote(const Report& report) {
  const StatsOptions& options = report.options;
  std::string note;
  if (options.selection.any()) {
    const UInt128 events = eventsRead(report.merged);
    // Each sentence starts with a space so that it can follow a sentence already written; 'over
    // all inputs' is added when more than one file was read.
    note += " Events selected by " + selectionText(options.selection) + ": " +
            selectedCountText(report.merged) + " of " + groupThousands(decimalText(events)) +
            (report.files.size() > 1 ? " over all inputs." : ".");
  }
  if (options.above.any()) {
    note += " Counted above --above " + aboveText(options.above) + ".";
  }
  return note;
}

std::vector<std::string> aboveHeadings(const StatsOptions& options, bool dwell) {
  if (!limited(options, dwell)) return {};
  return {"above " + withThousands(dwell ? options.above.dwell : options.above.mill), "share"};
}

std::vector<std::string> aboveCells(const StatsOptions& options, const GroupSummary& group,
                                    bool dwell) {
  if (!limited(options, dwell)) return {};
  // Gives two cells that match the two aboveHeadings, or none when the field has no limit.
  const std::uint64_t count = (dwell ? group.dwell : group.mill).count();
  const std::uint64_t above = dwell ? group.above.dwell : group.above.mill;
  return {withThousands(above), aboveShareText(above, count)};
}

}  // namespace kumv::stats
