// The slowest events (--top N) in every format: a table per summary and
// field in the text, rows of scope slowest in the CSV, lists in each JSON
// group, and on the page a table per field and marks on the histogram.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kumv_stats/model/report.h"
#include "kumv_stats/output/csv_columns.h"
#include "kumv_stats/output/svg_chart.h"

namespace kumv::stats {

// Appends the text's section of a summary's lists, after its statistics;
// nothing without --top or without events.
void appendSlowestText(std::string& text, const Summary& summary, const StatsOptions& options);

// With --top: the CSV rows of scope slowest of the lists of the inputs,
// the merge and the baselines (baseline_slowest).
void addSlowestCsv(std::string& csv, const CsvColumns& columns, const Report& report);

// A summary's JSON member "top" (with its comma before it), or "" without
// lists.
std::string slowestTopJson(const Summary& summary);
// The names of a summary's inputs as JSON texts, for its groups' lists.
std::vector<std::string> slowestJsonNames(const Summary& summary);
// A group's member "slowest", as a JSON text, or "" without lists.
std::string slowestGroupJson(const GroupSummary& group, const Summary& summary,
                             const std::vector<std::string>& names);

// The page's table of the merged summary's lists of one field, and what
// goes with it; "" without --top.
std::string slowestHtml(const Report& report, bool dwell);

// The events of the page's table of a field that the histogram marks: the
// slowest of all groups, at most N, titled with their rank in the table.
std::vector<EventMark> slowestMarks(const Report& report, bool dwell);

// The events the Stamp chart of a field marks, at their Stamp and value: the
// slowest N of the groups named in `groups` (as the chart's lines name them;
// all groups when empty), titled as the histogram's, with their Stamp.
// Nothing without --top.
std::vector<StampMark> slowestStampMarks(const Report& report, bool dwell,
                                         const std::vector<std::string>& groups);

// Notes on standard error for json: inputs made with a smaller N (or
// without --top), whose lists are shorter than this run's.
std::string slowestNotes(const Report& report);

// "a.mnv record 17 at byte offset 512": where an event is.
std::string slowEventPlace(const Summary& summary, const SlowEvent& event);

}  // namespace kumv::stats
