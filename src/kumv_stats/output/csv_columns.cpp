/*
 * Builds the CSV header once, recording where each section starts, and then writes rows cell by
 * cell, padding with empty cells. Each section's start is recorded even when it adds no columns,
 * so a missing section has no width and skipping to it adds nothing. The addSection calls must
 * follow the CsvSection order, and a row must fill its sections in that order; the asserts catch a
 * row that runs past a section's start or past the header's width.
 */
#include "kumv_stats/output/csv_columns.h"

#include <cassert>

namespace kumv::stats {
namespace {

constexpr const char* kComparisonColumns[] = {
    "ks_distance",         "ks_p_value",    "verdict",          "rank_sum_slower",
    "rank_sum_faster",     "rank_sum_tied", "rank_sum_p_value", "rank_sum_adjusted_p_value",
    "percentile",          "value",         "baseline",         "confidence",
    "threshold",           "change_low",    "change_high",      "change_low_percent",
    "change_high_percent", "p_value",       "adjusted_p_value"};
constexpr const char* kAboveColumns[] = {"above_limit", "above_count", "above_share"};
constexpr const char* kWindowColumns[] = {"window_start", "window_end"};
constexpr const char* kSlowestColumns[] = {"rank", "file", "record", "offset", "stamp",
                                           "tid",  "evt",  "prio",   "dwell",  "mill"};

// A comma goes before every name except the first, so the header has no leading or trailing comma.
void addColumn(CsvColumns& columns, std::string_view name) {
  if (columns.width > 0) columns.header += ',';
  columns.header += name;
  ++columns.width;
}

template <std::size_t N>
void addSection(CsvColumns& columns, CsvSection section, bool given,
                const char* const (&names)[N]) {
  // The start is set before the check, so a missing section begins where the next one does.
  columns.start[static_cast<std::size_t>(section)] = columns.width;
  if (given) {
    for (const char* name : names) addColumn(columns, name);
  }
}

}  // namespace

CsvColumns csvColumns(const StatsOptions& options, bool baseline) {
  CsvColumns columns;
  addSection(columns, CsvSection::lead, true, {"scope", "input", "group", "field"});
  // The statistics names depend on the run's percentiles, so this section is added by hand rather
  // than from a fixed array.
  columns.start[static_cast<std::size_t>(CsvSection::statistics)] = columns.width;
  for (const std::string& name : statisticNames(options.percentiles)) addColumn(columns, name);
  addSection(columns, CsvSection::comparison, baseline, kComparisonColumns);
  addSection(columns, CsvSection::selection, options.selection.any(), {"selection"});
  addSection(columns, CsvSection::above, options.above.any(), kAboveColumns);
  addSection(columns, CsvSection::window, options.interval > 0, kWindowColumns);
  addSection(columns, CsvSection::slowest, options.top > 0, kSlowestColumns);
  columns.header += '\n';
  return columns;
}

void addCell(CsvRow& row, std::string_view text) {
  // Keeps each row no wider than the header; the text is added without any quoting.
  assert(row.cells < row.columns.width);
  if (row.cells > 0) row.out += ',';
  row.out += text;
  ++row.cells;
}

void skipTo(CsvRow& row, CsvSection section) {
  const std::size_t first = row.columns.start[static_cast<std::size_t>(section)];
  // A row that has already passed this section's start cannot move back to it.
  assert(row.cells <= first);
  while (row.cells < first) addCell(row, "");
}

void endRow(CsvRow& row) {
  while (row.cells < row.columns.width) addCell(row, "");
  row.out += '\n';
  // Resetting the counter lets the same CsvRow go on to write the next row into the same output.
  row.cells = 0;
}

}  // namespace kumv::stats
