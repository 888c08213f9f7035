// Everything one run of kumv-stats reports, ready for any output format.
#pragma once

#include <string>
#include <vector>

#include "analysis/distribution_difference.h"
#include "analysis/value_summary.h"
#include "kumv_stats/field_statistics.h"
#include "kumv_stats/stats_options.h"
#include "kumv_stats/summary.h"

namespace kumv::stats {

// One field of one group of the merged summary beside the same of the
// baseline. A group found on one side only has a count of 0 on the other,
// and no other statistics there.
struct Comparison {
  std::string group;
  std::string field;
  FieldStatistics value;
  FieldStatistics baseline;
  DistributionDifference difference{};
  bool differs = false;  // by more than chance would explain
  // A side without a row for the group whose pooled row holds (or may hold)
  // some of its events: its figures there are not known.
  KeyPooled valuePooled = KeyPooled::no;
  KeyPooled baselinePooled = KeyPooled::no;
};

// Below this p-value two distributions differ by more than chance would explain.
inline constexpr double kSignificance = 0.01;

struct Report {
  StatsOptions options;
  std::vector<Summary> files;  // one per input, in argument order
  Summary merged;
  bool hasBaseline = false;
  Summary baseline;
  std::vector<Comparison> comparisons;  // with a baseline
};

// Compares the merged summary with the baseline, group by group in key
// order, the pooled rows last.
std::vector<Comparison> compareWithBaseline(const Summary& merged, const Summary& baseline,
                                            const StatsOptions& options);

// Whether there is a baseline that could be read, and so a comparison.
bool baselineRead(const Report& report);

// Why a comparison has nothing to compare ("no events in the baseline"),
// or "" when both sides have events.
std::string missingSide(const Comparison& comparison);

// Whether a side's figures are not known: the group's events there, if
// any, are in its pooled row.
inline bool unknownSide(KeyPooled pooled) { return pooled != KeyPooled::no; }

// The name of a field in every format.
inline constexpr const char* kDwellName = "dwell";
inline constexpr const char* kMillName = "mill";

// The key text of a group, or "other" for the pooled row.
std::string groupName(const Grouping& grouping, const GroupSummary& group);

}  // namespace kumv::stats
