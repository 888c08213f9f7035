// Everything one run of kumv-stats reports, ready for any output format.
#pragma once

#include <string>
#include <vector>

#include "analysis/distribution_difference.h"
#include "analysis/percentile_change.h"
#include "analysis/value_summary.h"
#include "kumv_stats/model/field_statistics.h"
#include "kumv_stats/model/page_charts.h"
#include "kumv_stats/model/summary.h"
#include "kumv_stats/stats_options.h"

namespace kumv::stats {

// What a comparison says of a change. A change is said (slower, faster)
// only when its test passes after the correction for all the comparisons of
// the run and its whole interval lies beyond the threshold; no meaningful
// change only when the whole interval lies within the threshold.
enum class Verdict : std::uint8_t {
  slower,
  faster,
  mixed,  // a field slower at some percentiles and faster at others
  noMeaningfulChange,
  notEnoughData,
};

// "slower", "faster", "slower and faster", "no meaningful change",
// "not enough data to say".
const char* verdictText(Verdict verdict);
// For programs: "slower", "faster", "mixed", "no_change", "not_enough_data".
const char* verdictName(Verdict verdict);

// What the intervals and tests were made from.
enum class ChangeMethod : std::uint8_t {
  events,  // the events of each side, pooled over its runs
  runs,    // one value per run on each side: how much runs differ counts
};

// One requested percentile of one field and group, before and after.
struct PercentileComparison {
  std::string percentile;  // as asked for: "99.9"
  std::uint32_t value = 0;
  std::uint32_t baseline = 0;
  // The interval of the change and the test's raw p-value.
  PercentileChange change;
  double adjustedPValue = 1;  // after the correction for all comparisons of the run
  Verdict verdict = Verdict::notEnoughData;
};

// One field of one group of the merged summary beside the same of the
// baseline. A group found on one side only has a count of 0 on the other,
// and no other statistics there.
struct Comparison {
  std::string group;
  std::string field;
  FieldStatistics value;
  FieldStatistics baseline;
  DistributionDifference difference{};
  // With events on both sides: one per requested percentile, in order, and
  // the rank-sum comparison of the whole distribution. Empty otherwise.
  std::vector<PercentileComparison> percentiles;
  RankSum rankSum;
  double rankSumAdjustedPValue = 1;
  // The field's verdict from those of its percentiles.
  Verdict verdict = Verdict::notEnoughData;
  // A side without a row for the group whose pooled row holds (or may hold)
  // some of its events: its figures there are not known.
  KeyPooled valuePooled = KeyPooled::no;
  KeyPooled baselinePooled = KeyPooled::no;
};

// A percentile of a group found slower than --fail-if-slower allows.
struct GateFailure {
  std::string group;
  std::string field;
  std::string percentile;
  double allowedPercent = 0;
  double lowPercent = 0;  // the lower end of the change's interval
};

struct Report {
  StatsOptions options;
  std::vector<Summary> files;  // one per input, in argument order
  Summary merged;
  bool hasBaseline = false;
  std::vector<Summary> baselineFiles;   // one per --baseline, in argument order
  Summary baseline;                     // their merge
  std::vector<Comparison> comparisons;  // with a baseline
  ChangeMethod method = ChangeMethod::events;
  std::size_t comparisonsMade = 0;  // the tests corrected together
  std::vector<GateFailure> gateFailures;
  PageCharts charts;  // with --html: what the page draws (buildPageCharts)
};

// Compares the merged summary with the baseline, group by group in key
// order, the pooled rows last, and gives every comparison its intervals,
// tests and verdicts; fills report.comparisons, method, comparisonsMade
// and gateFailures.
void compareWithBaseline(Report& report);

// Whether there is a baseline that could be read, and so a comparison.
bool baselineRead(const Report& report);

// How many of a side's runs (inputs, or baselines) could be read and have
// events: the runs of the method `runs`.
std::size_t runsRead(const std::vector<Summary>& files);

// How much a comparison changed at least, to list the largest first in
// every output: over its percentiles said slower or faster, the largest end
// of their intervals nearest 0 (the change it is sure of), in percent.
double assuredChange(const Comparison& comparison);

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
