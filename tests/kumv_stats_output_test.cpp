// kumv-stats' formats of a comparison from a report made here, with
// verdicts of every kind: what changed, in which order, with which figures,
// and how open intervals are written in text, CSV and JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kumv_stats/model/report.h"
#include "kumv_stats/output/csv_output.h"
#include "kumv_stats/output/json_output.h"
#include "kumv_stats/output/text_output.h"
#include "text_lines.h"

namespace kumv {
namespace {

using nlohmann::json;
using stats::Comparison;
using stats::PercentileComparison;
using stats::Verdict;

// The two percentiles every field in this file is summarized at; index 0 is p50 and index 1 is
// p99, the order `comparison` relies on when it reads `percentiles[i]`.
const std::vector<std::string> kPercentiles{"50", "99"};

// Adds each value to a fresh summary and takes its statistics; an empty list gives a field with no
// events, as used for the one-sided group below.
stats::FieldStatistics fieldOf(std::initializer_list<std::uint32_t> values) {
  ValueSummary summary;
  for (const std::uint32_t value : values) summary.add(value);
  return stats::statisticsOf(summary, kPercentiles);
}

// One percentile's change: the interval's bounds as percents of the baseline, its raw and
// Holm-adjusted p-values, and its verdict; an infinite bound stands for an open end.
struct Change {
  double lowPercent;
  double highPercent;
  double pValue;
  double adjustedPValue;
  Verdict verdict;
};

// A field of a group with events on both sides, its two percentiles
// changed as given.
Comparison comparison(const char* field, const char* group,
                      std::initializer_list<std::uint32_t> after,
                      std::initializer_list<std::uint32_t> before, Change p50, Change p99,
                      Verdict verdict, double slowerShare, double fasterShare, double tiedShare) {
  Comparison c;
  c.field = field;
  c.group = group;
  c.value = fieldOf(after);
  c.baseline = fieldOf(before);
  // These two figures reappear as `ks_distance` 0.250000 and `ks_p_value` 0.001 in the CSV rows.
  c.difference = {0.25, 0.001};
  std::size_t i = 0;
  for (const Change& change : {p50, p99}) {
    PercentileComparison p;
    p.percentile = kPercentiles[i];
    p.value = c.value.percentiles[i];
    p.baseline = c.baseline.percentiles[i];
    p.change.lowPercent = change.lowPercent;
    p.change.highPercent = change.highPercent;
    // Absolute bounds are scaled from the percents by the baseline percentile: 250.1% of 3,306
    // gives 8,268.306, the `change_low` the CSV and JSON expect; an infinite percent stays
    // infinite here.
    p.change.low = change.lowPercent * p.baseline / 100;
    p.change.high = change.highPercent * p.baseline / 100;
    // Bounded only when both ends are finite, so a single open end, such as `-kOpen` to 30,
    // already makes the interval unbounded.
    p.change.bounded = std::isfinite(change.lowPercent) && std::isfinite(change.highPercent);
    p.change.pValue = change.pValue;
    p.adjustedPValue = change.adjustedPValue;
    p.verdict = change.verdict;
    c.percentiles.push_back(p);
    ++i;
  }
  // Shares of pairs where after is slower, faster or tied, then the rank-sum p-value; the text
  // quotes the slower share for a slower verdict and the faster share for a faster one.
  c.rankSum = {slowerShare, fasterShare, tiedShare, 0.0004};
  c.rankSumAdjustedPValue = 0.002;
  c.verdict = verdict;
  return c;
}

// A run of one input named as its file; the single event is what lets it count toward the "3 runs"
// in the text's head.
stats::Summary runOf(const std::string& name) {
  stats::Summary run;
  run.source = name;
  run.inputs.push_back({});
  run.inputs.back().name = name;
  run.inputs.back().events = 1;  // a run counts only with events
  return run;
}

// An infinite bound marks an open end of an interval: the text writes it as "?", the CSV leaves
// its cell empty and the JSON writes null.
constexpr double kOpen = HUGE_VAL;

// Three runs a side, compared run by run; the smaller change listed first
// in the report, and a gate on p99 that failed.
stats::Report sampleReport() {
  stats::Report report;
  report.options.percentiles = kPercentiles;
  report.options.grouping = {stats::GroupField::evt};
  report.options.confidence = 0.99;
  report.options.confidenceText = "99";
  report.options.threshold = 2;
  report.options.thresholdText = "2";
  // A gate on p99 allowing 5%; the failure itself is set by hand in `gateFailures` rather than
  // derived from the comparisons.
  report.options.failIfSlower = {{"99", 5, "5"}};
  report.options.baselines = {"b1.mnv", "b2.mnv", "b3.mnv"};
  report.files = {runOf("a1.mnv"), runOf("a2.mnv"), runOf("a3.mnv")};
  report.merged.inputs = {report.files[0].inputs[0]};
  report.hasBaseline = true;
  report.baselineFiles = {runOf("b1.mnv"), runOf("b2.mnv"), runOf("b3.mnv")};
  report.baseline.inputs = {report.baselineFiles[0].inputs[0]};
  report.method = stats::ChangeMethod::runs;
  // Four fields of groups with two percentiles each, the count the text says Holm's method
  // corrected together.
  report.comparisonsMade = 8;
  // An interval from -1.5% to +1.25% holds zero, so the verdict is no meaningful change.
  const Change none{-1.5, 1.25, 0.1, 1, Verdict::noMeaningfulChange};
  const Change unknown{-kOpen, kOpen, 1, 1, Verdict::notEnoughData};
  // Listed smaller change first: mill evt=2 at -20% before dwell evt=2 at +383.97%, so the text
  // must reorder them while the JSON entries keep this order.
  report.comparisons = {
      comparison("mill", "evt=2", {800, 900}, {1000, 1000},
                 {-25, -15, 0.0001, 0.001, Verdict::faster},
                 {-kOpen, 30, 0.05, 0.5, Verdict::notEnoughData}, Verdict::faster, 0.2, 0.75, 0.05),
      comparison("dwell", "evt=2", {1000, 16000}, {1001, 3306}, none,
                 {250.1, kOpen, 0.000002, 0.00002, Verdict::slower}, Verdict::slower, 0.52, 0.46,
                 0.02),
      comparison("dwell", "evt=3", {1000, 2000}, {1000, 2000}, none, none,
                 Verdict::noMeaningfulChange, 0.4, 0.4, 0.2),
      comparison("mill", "evt=3", {10, 20}, {11, 22}, unknown, unknown, Verdict::notEnoughData, 0.3,
                 0.6, 0.1),
  };
  // A group with events in the inputs only.
  Comparison one;
  // Only value and baseline are set: with no percentiles and no rank sum, the outputs give this
  // group no percentile rows or tests, and its verdict stays at the default the JSON shows as
  // `not_enough_data`.
  one.field = "dwell";
  one.group = "evt=4";
  one.value = fieldOf({7});
  one.baseline = fieldOf({});
  one.difference = {0, 1};
  report.comparisons.push_back(one);
  // The failure quotes the low percent of dwell evt=2's p99 interval, 250.1, against the allowed
  // 5.
  report.gateFailures = {{"evt=2", "dwell", "99", 5, 250.1}};
  return report;
}

// Keeps the text through the end of its first paragraph, newline included; with no blank line
// `find` gives npos, npos + 1 wraps to 0, and the result is empty.
std::string firstSection(const std::string& text) { return text.substr(0, text.find("\n\n") + 1); }

TEST(ComparisonOutput, TextSaysWhatChangedLargestFirstAndCountsTheRest) {
  stats::Report report = sampleReport();
  EXPECT_EQ(
      firstSection(stats::textOutput(report)),
      "what changed at 99% confidence, threshold 2%: 8 comparisons corrected together by Holm's "
      "method; each run's percentile one sample (3 runs, 3 baseline runs)\n"
      "  dwell evt=2: slower: p99 +383.97% (+250.10% to ?), 3,306 -> 16,000; after is slower "
      "than before in 52.00% of pairs of events\n"
      "  mill evt=2: faster: p50 -20.00% (-25.00% to -15.00%), 1,000 -> 800; after is faster "
      "than before in 75.00% of pairs of events\n"
      "  3 others: 1 no meaningful change, 1 not enough data to say, 1 nothing to compare\n"
      "  --fail-if-slower p99:5%: FAILED\n"
      "    dwell evt=2 p99 is slower by at least +250.10%, more than 5.00%\n");

  // Every field and group, the changes first; the rest as they come, with
  // all their percentiles.
  report.options.allChanges = true;
  // Without gate failures the gate reads "passed", even though dwell evt=2's p99 still rises by at
  // least 250.10%: the text reports the recorded failures, not a recomputation.
  report.gateFailures.clear();
  EXPECT_EQ(
      firstSection(stats::textOutput(report)),
      "what changed at 99% confidence, threshold 2%: 8 comparisons corrected together by Holm's "
      "method; each run's percentile one sample (3 runs, 3 baseline runs)\n"
      "  dwell evt=2: slower: p99 +383.97% (+250.10% to ?), 3,306 -> 16,000; after is slower "
      "than before in 52.00% of pairs of events\n"
      "  mill evt=2: faster: p50 -20.00% (-25.00% to -15.00%), 1,000 -> 800; after is faster "
      "than before in 75.00% of pairs of events\n"
      "  dwell evt=3: no meaningful change: p50 0.00% (-1.50% to +1.25%), 1,000 -> 1,000; p99 "
      "0.00% (-1.50% to +1.25%), 2,000 -> 2,000; after is slower than before in 40.00% of pairs "
      "of events\n"
      "  mill evt=3: not enough data to say: p50 -9.09% (? to ?), 11 -> 10; p99 -9.09% (? to ?), "
      "22 -> 20; after is faster than before in 60.00% of pairs of events\n"
      "  dwell evt=4: nothing to compare: no events in the baseline\n"
      "  --fail-if-slower p99:5%: passed\n");
}

// Every percentile row of every comparison shows in the table, including undecided ones, with "?"
// for open ends and "-" where a side has no events.
TEST(ComparisonOutput, TheTableGivesEachPercentileItsIntervalAndVerdict) {
  const std::string text = stats::textOutput(sampleReport());
  const std::string table = text.substr(text.find("change from the baseline\n"));
  std::vector<std::string> percentileRows;
  for (const std::string& line : testing::linesOf(table)) {
    // Only rows naming a percentile are kept; the spaces around "p50" and "p99" keep header words
    // and other columns from matching.
    if (line.find(" p50 ") != std::string::npos || line.find(" p99 ") != std::string::npos) {
      percentileRows.push_back(line);
    }
  }
  EXPECT_EQ(
      percentileRows,
      (std::vector<std::string>{
          "mill   evt=2  p50              800      1,000        -200   -20.00%    "
          "-25.00% to -15.00%  faster",
          "mill   evt=2  p99              900      1,000        -100   -10.00%          "
          "? to +30.00%  not enough data to say",
          "dwell  evt=2  p50            1,000      1,001          -1    -0.10%      "
          "-1.50% to +1.25%  no meaningful change",
          "dwell  evt=2  p99           16,000      3,306     +12,694  +383.97%         "
          "+250.10% to ?  slower",
          "dwell  evt=3  p50            1,000      1,000           0     0.00%      "
          "-1.50% to +1.25%  no meaningful change",
          "dwell  evt=3  p99            2,000      2,000           0     0.00%      "
          "-1.50% to +1.25%  no meaningful change",
          "mill   evt=3  p50               10         11          -1    -9.09%                "
          "? to ?  not enough data to say",
          "mill   evt=3  p99               20         22          -2    -9.09%                "
          "? to ?  not enough data to say",
          "dwell  evt=4  p50                7          -           -         -                "
          "     -  -",
          "dwell  evt=4  p99                7          -           -         -                "
          "     -  -",
      }));
  // The old verdict of the whole distribution is gone from the text.
  EXPECT_EQ(text.find("Kolmogorov"), std::string::npos);
}

// The CSV has one row per percentile of a comparison, with open interval ends left empty.
TEST(ComparisonOutput, CsvGivesARowPerPercentileWithOpenEndsEmpty) {
  const std::string csv = stats::csvOutput(sampleReport());
  const std::vector<std::string> lines = testing::linesOf(csv);
  EXPECT_EQ(lines[0],
            "scope,input,group,field,count,min,max,mean,stddev,p50,p99,ks_distance,ks_p_value,"
            "verdict,rank_sum_slower,rank_sum_faster,rank_sum_tied,rank_sum_p_value,"
            "rank_sum_adjusted_p_value,percentile,value,baseline,confidence,threshold,change_low,"
            "change_high,change_low_percent,change_high_percent,p_value,adjusted_p_value");
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    // The baseline statistics row also names evt=2 and dwell, so it is dropped by its scope to
    // leave only the change rows.
    if (line.find(",evt=2,dwell,") != std::string::npos && !line.starts_with("baseline")) {
      rows.push_back(line);
    }
  }
  // The change row subtracts baseline from value figure by figure: count 2 - 2 = 0, min 1,000 -
  // 1,001 = -1 and p99 16,000 - 3,306 = 12,694; the p50 percentile row scales -1.5% and 1.25% of
  // 1,001 into -15.015 and 12.5125.
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "change,,evt=2,dwell,0,-1,12694,6346.500000,6347.500000,-1,12694,0.250000,0.001,"
                "slower,0.52,0.46,0.02,0.0004,0.002,,,,,,,,,,,",
                "change_percent,,evt=2,dwell,0.000000,-0.099900,383.968542,294.706292,"
                "550.759219,-0.099900,383.968542,0.250000,0.001,slower,0.52,0.46,0.02,0.0004,"
                "0.002,,,,,,,,,,,",
                "change_percentile,,evt=2,dwell,,,,,,,,,,no_change,,,,,,50,1000,1001,99,2,"
                "-15.015000,12.512500,-1.500000,1.250000,0.1,1",
                "change_percentile,,evt=2,dwell,,,,,,,,,,slower,,,,,,99,16000,3306,99,2,"
                "8268.306000,,250.100000,,2e-06,2e-05",
            }));
  // A group on one side only has no percentile rows; every row has every column.
  EXPECT_EQ(csv.find("change_percentile,,evt=4"), std::string::npos);
  // The header names 30 columns, so 29 commas; this holds only because no cell value itself
  // contains a comma.
  for (const std::string& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 29) << line;
  }
}

TEST(ComparisonOutput, JsonCarriesTheHeadEachPercentileAndNullForOpenEnds) {
  const json document = json::parse(stats::jsonOutput(sampleReport()));
  EXPECT_EQ(document["schema_version"], 3);
  const json& comparison = document["comparison"];
  EXPECT_EQ(comparison["confidence"], 99);
  EXPECT_EQ(comparison["threshold"], 2);
  EXPECT_EQ(comparison["comparisons"], 8);
  EXPECT_EQ(comparison["method"], "runs");
  EXPECT_EQ(comparison["runs"], 3);
  EXPECT_EQ(comparison["baseline_runs"], 3);
  EXPECT_EQ(comparison["fail_if_slower"],
            json::parse(R"([{"percentile":"99","allowed_percent":5}])"));
  EXPECT_EQ(comparison["gate_failures"],
            json::parse(R"([{"group":"evt=2","field":"dwell","percentile":"99",
                             "allowed_percent":5.0,"low_percent":250.1}])"));
  // JSON entries follow the report's order, so index 1 is dwell evt=2 even though the text puts it
  // first.
  const json& slower = comparison["entries"][1];
  EXPECT_EQ(slower["verdict"], "slower");
  // The open upper end is null in both absolute and percent form, while the closed low end carries
  // 250.1% of 3,306.
  EXPECT_EQ(slower["percentiles"]["99"],
            json::parse(R"({"value":16000,"baseline":3306,"change":12694.0,
                            "change_percent":383.96854204476705,
                            "interval":{"low":8268.306,"high":null,"low_percent":250.1,
                                        "high_percent":null},
                            "p_value":2e-06,"adjusted_p_value":2e-05,"verdict":"slower"})"));
  EXPECT_EQ(slower["rank_sum"], json::parse(R"({"slower":0.52,"faster":0.46,"tied":0.02,
                                                 "p_value":0.0004,"adjusted_p_value":0.002})"));
  // Entry 3, mill evt=3, has both ends open, so all four interval members are null.
  EXPECT_EQ(comparison["entries"][3]["percentiles"]["50"]["interval"],
            json::parse(R"({"low":null,"high":null,"low_percent":null,"high_percent":null})"));
  EXPECT_EQ(comparison["entries"][3]["verdict"], "not_enough_data");
  // A group on one side only: no tests, nothing to compare.
  const json& one = comparison["entries"][4];
  // Entry 4, the group with no baseline events, has neither percentile tests nor a rank sum, so
  // both keys are absent rather than null.
  EXPECT_FALSE(one.contains("percentiles"));
  EXPECT_FALSE(one.contains("rank_sum"));
  EXPECT_EQ(one["verdict"], "not_enough_data");
}

}  // namespace
}  // namespace kumv
