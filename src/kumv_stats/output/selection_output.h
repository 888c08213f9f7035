// What every format says of a run's selection of events and of its --above
// counts, for the writers to place.
#pragma once

#include <string>
#include <vector>

#include "kumv_stats/model/report.h"
#include "kumv_stats/output/csv_columns.h"

namespace kumv::stats {

// The events of a summary that its groups hold: with a selection, those
// selected.
std::string selectedCountText(const Summary& summary);

// Text: the line under a section's title, "selected by --evt 2-3: 4 of 7
// events"; "" without a selection.
std::string selectionLine(const Summary& summary, const StatsOptions& options);

// Text: the line under a title of the comparison, "selected by --evt 2-3";
// "" without a selection.
std::string selectionNote(const StatsOptions& options);

// Text: the title of the table of counts above the limits, and its rows
// (the heading first): field, group, limit, count, above, share. Empty
// without --above.
std::string aboveTitle(const StatsOptions& options);
std::vector<std::vector<std::string>> aboveRows(const Summary& summary,
                                                const StatsOptions& options);

// CSV: the cells of the selection and the --above columns of a row of a
// field of a group, and of a row of another kind (the selection, nothing
// else); nothing where neither is given.
void addSelectionCells(CsvRow& row, const StatsOptions& options, const GroupSummary& group,
                       bool dwell);
void addSelectionCells(CsvRow& row, const StatsOptions& options);

// The page: the sentence of the heading on the selection and the limits,
// " Events selected by --evt 2-3: 4 of 7." ("" without either); the headings
// and cells of the statistics table of a field with a limit.
std::string selectionNote(const Report& report);
std::vector<std::string> aboveHeadings(const StatsOptions& options, bool dwell);
std::vector<std::string> aboveCells(const StatsOptions& options, const GroupSummary& group,
                                    bool dwell);

}  // namespace kumv::stats
