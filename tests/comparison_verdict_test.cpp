// kumv-stats' verdicts on simulated recordings: no change claimed where
// there is none (over many pairs of runs and dozens of groups, after the
// correction), a real change found where it is, and no verdict at all where
// the events are too few. Seeded, so every run sees the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "kumv_stats/model/report.h"
#include "kumv_stats/model/summary.h"
#include "value_distribution.h"

namespace kumv::stats {
namespace {

// The values of one field of one group of a simulated run.
using Shape = std::function<void(std::vector<std::uint32_t>&)>;

std::vector<std::uint32_t> draw(gen::DistributionKind kind, std::uint32_t scale, std::uint64_t seed,
                                std::size_t count) {
  gen::ValueDistribution distribution(kind, scale, seed);
  std::vector<std::uint32_t> values(count);
  distribution.fill(values);
  return values;
}

ValueSummary summaryOf(const std::vector<std::uint32_t>& values) {
  ValueSummary summary;
  for (const std::uint32_t value : values) summary.add(value);
  return summary;
}

// A run grouped by event code: code c has counts[c] events, dwell and mill
// log-normal around a scale of its own; `change` may alter a code's dwell.
struct RunSettings {
  std::vector<std::size_t> counts;
  std::uint64_t seed = 1;
  double scaleFactor = 1;  // how this run as a whole is slower or faster
  std::function<void(std::size_t code, std::vector<std::uint32_t>& dwell)> change;
};

Summary simulatedRun(const RunSettings& settings) {
  Summary summary;
  summary.source = "run" + std::to_string(settings.seed);
  InputReport input;
  input.name = summary.source;
  for (std::size_t code = 0; code < settings.counts.size(); ++code) {
    const auto scale =
        static_cast<std::uint32_t>(static_cast<double>(500 + 150 * code) * settings.scaleFactor);
    const std::uint64_t seed = settings.seed * 1000 + code;
    std::vector<std::uint32_t> dwell =
        draw(gen::DistributionKind::kLognormal, scale, seed * 2, settings.counts[code]);
    if (settings.change) settings.change(code, dwell);
    GroupSummary group;
    group.key.values[0] = static_cast<std::int32_t>(code + 2);
    group.dwell = summaryOf(dwell);
    group.mill = summaryOf(
        draw(gen::DistributionKind::kBimodal, scale, seed * 2 + 1, settings.counts[code]));
    input.events += static_cast<std::int64_t>(settings.counts[code]);
    summary.groups.push_back(std::move(group));
  }
  input.records = input.events;
  summary.inputs.push_back(std::move(input));
  return summary;
}

// A report of `after` against `before`, compared as kumv-stats does.
Report compared(std::vector<Summary> after, std::vector<Summary> before,
                std::vector<std::string> percentiles = {"50", "90", "99", "99.9"},
                double threshold = 1) {
  Report report;
  report.options.grouping = {GroupField::evt};
  report.options.percentiles = std::move(percentiles);
  report.options.threshold = threshold;
  report.hasBaseline = true;
  report.files = std::move(after);
  report.baselineFiles = std::move(before);
  for (const Summary& file : report.files) {
    EXPECT_TRUE(mergeSummary(report.merged, file, report.options.maxGroups));
  }
  for (const Summary& file : report.baselineFiles) {
    EXPECT_TRUE(mergeSummary(report.baseline, file, report.options.maxGroups));
  }
  compareWithBaseline(report);
  return report;
}

bool claimsChange(Verdict verdict) {
  return verdict == Verdict::slower || verdict == Verdict::faster || verdict == Verdict::mixed;
}

const PercentileComparison& percentileOf(const Report& report, const std::string& group,
                                         const std::string& field, const std::string& percentile) {
  for (const Comparison& c : report.comparisons) {
    if (c.group != group || c.field != field) continue;
    for (const PercentileComparison& p : c.percentiles) {
      if (p.percentile == percentile) return p;
    }
  }
  ADD_FAILURE() << "no " << field << " " << group << " p" << percentile;
  static const PercentileComparison none;
  return none;
}

// The field and group lines that claim a change.
std::vector<std::string> changesClaimed(const Report& report) {
  std::vector<std::string> claimed;
  for (const Comparison& c : report.comparisons) {
    if (claimsChange(c.verdict)) claimed.push_back(c.field + " " + c.group);
  }
  return claimed;
}

TEST(ComparisonVerdicts, RunsWithTheSameSettingsRarelyClaimAnyChange) {
  // 32 event codes from 20 to 3,000 events: dwell and mill give 64 fields
  // and groups, 256 percentiles, all corrected together.
  std::vector<std::size_t> counts;
  for (std::size_t code = 0; code < 32; ++code) counts.push_back(20 + code * code * 3);
  constexpr int kPairs = 200;
  int runsClaiming = 0;
  int percentilesClaiming = 0;
  std::size_t comparisons = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    const auto seed = static_cast<std::uint64_t>(pair) * 2 + 1;
    const Report report =
        compared({simulatedRun({counts, seed, 1, {}})}, {simulatedRun({counts, seed + 1, 1, {}})});
    comparisons = report.comparisonsMade;
    bool any = false;
    for (const Comparison& c : report.comparisons) {
      for (const PercentileComparison& p : c.percentiles) {
        if (claimsChange(p.verdict)) {
          ++percentilesClaiming;
          any = true;
        }
      }
    }
    runsClaiming += any ? 1 : 0;
  }
  EXPECT_EQ(comparisons, 256u);
  std::printf("false alarms: %d of %d runs (%.1f %%) claimed a change; %d of %zu percentiles\n",
              runsClaiming, kPairs, 100.0 * runsClaiming / kPairs, percentilesClaiming,
              comparisons * kPairs);
  // At the 95 % level at most 5 % of the runs may claim anything.
  EXPECT_LE(runsClaiming, kPairs * 5 / 100);
}

// 2 % of one code's dwell times 20 times longer: only the tail moves.
void tailRegression(std::size_t code, std::vector<std::uint32_t>& dwell) {
  if (code != 1) return;
  for (std::size_t i = 0; i < dwell.size(); i += 50) dwell[i] *= 20;
}

TEST(ComparisonVerdicts, ATailOnlyRegressionIsFoundInItsGroupAndOverall) {
  const std::vector<std::size_t> counts(8, 2500);
  const Report byCode = compared({simulatedRun({counts, 11, 1, tailRegression})},
                                 {simulatedRun({counts, 12, 1, {}})});
  EXPECT_EQ(percentileOf(byCode, "evt=3", "dwell", "99").verdict, Verdict::slower);
  // The top two or three events of a code cannot bound its p99.9.
  EXPECT_EQ(percentileOf(byCode, "evt=3", "dwell", "99.9").verdict, Verdict::notEnoughData);
  EXPECT_EQ(changesClaimed(byCode), std::vector<std::string>{"dwell evt=3"});

  // All codes as one group: 20,000 events a side bound p99.9 too.
  Report whole;
  {
    Summary after = simulatedRun({counts, 11, 1, tailRegression});
    Summary before = simulatedRun({counts, 12, 1, {}});
    for (Summary* run : {&after, &before}) {
      GroupSummary all;
      for (GroupSummary& group : run->groups) {
        ASSERT_TRUE(all.dwell.merge(group.dwell));
        ASSERT_TRUE(all.mill.merge(group.mill));
      }
      run->groups.clear();
      run->groups.push_back(std::move(all));
    }
    whole = compared({after}, {before});
  }
  EXPECT_EQ(percentileOf(whole, "evt=0", "dwell", "99").verdict, Verdict::slower);
  EXPECT_EQ(percentileOf(whole, "evt=0", "dwell", "99.9").verdict, Verdict::slower);
  EXPECT_EQ(percentileOf(whole, "evt=0", "dwell", "50").verdict, Verdict::notEnoughData);
}

TEST(ComparisonVerdicts, OneCodeSlowerByAFifthIsTheOnlyOneFlagged) {
  const std::vector<std::size_t> counts(8, 2500);
  const auto slowerFifth = [](std::size_t code, std::vector<std::uint32_t>& dwell) {
    if (code != 5) return;
    for (std::uint32_t& value : dwell) value += value / 5;
  };
  const Report report =
      compared({simulatedRun({counts, 21, 1, slowerFifth})}, {simulatedRun({counts, 22, 1, {}})});
  EXPECT_EQ(changesClaimed(report), std::vector<std::string>{"dwell evt=7"});
  const PercentileComparison& median = percentileOf(report, "evt=7", "dwell", "50");
  EXPECT_EQ(median.verdict, Verdict::slower);
  EXPECT_LT(median.change.lowPercent, 20);
  EXPECT_GT(median.change.highPercent, 20);
}

TEST(ComparisonVerdicts, AShiftBelowTheThresholdIsNoMeaningfulChange) {
  const std::vector<std::size_t> counts{200000};
  const auto slightlySlower = [](std::size_t, std::vector<std::uint32_t>& dwell) {
    for (std::uint32_t& value : dwell) value += value / 500;  // 0.2 %
  };
  const Report report = compared({simulatedRun({counts, 31, 1, slightlySlower})},
                                 {simulatedRun({counts, 32, 1, {}})}, {"50", "90"});
  for (const std::string percentile : {"50", "90"}) {
    EXPECT_EQ(percentileOf(report, "evt=2", "dwell", percentile).verdict,
              Verdict::noMeaningfulChange)
        << "p" << percentile;
  }
  // A shift of 5 % is a change at the default threshold, and none at 10 %.
  const auto fivePercentSlower = [](std::size_t, std::vector<std::uint32_t>& dwell) {
    for (std::uint32_t& value : dwell) value += value / 20;
  };
  for (const double threshold : {1.0, 10.0}) {
    const Report shifted = compared({simulatedRun({counts, 31, 1, fivePercentSlower})},
                                    {simulatedRun({counts, 32, 1, {}})}, {"50"}, threshold);
    const PercentileComparison& median = percentileOf(shifted, "evt=2", "dwell", "50");
    EXPECT_EQ(median.verdict, threshold == 1 ? Verdict::slower : Verdict::noMeaningfulChange);
    EXPECT_LT(median.change.lowPercent, 5);
    EXPECT_GT(median.change.highPercent, 5);
  }
}

TEST(ComparisonVerdicts, FewEventsAreNotEnoughDataNeverNoChange) {
  struct Case {
    const char* name;
    std::size_t events;
    double factor;  // after's values against before's
  };
  for (const Case& c : {Case{"five alike", 5, 1}, Case{"five ten times slower", 5, 10},
                        Case{"one alike", 1, 1}, Case{"twenty alike", 20, 1}}) {
    const auto scaled = [&c](std::size_t, std::vector<std::uint32_t>& dwell) {
      for (std::uint32_t& value : dwell) value = static_cast<std::uint32_t>(value * c.factor);
    };
    const Report report = compared({simulatedRun({{c.events}, 41, 1, scaled})},
                                   {simulatedRun({{c.events}, 42, 1, {}})});
    for (const Comparison& comparison : report.comparisons) {
      for (const PercentileComparison& p : comparison.percentiles) {
        if (p.percentile == "50" && c.events >= 20) continue;  // a median of 20 may be bounded
        EXPECT_EQ(p.verdict, Verdict::notEnoughData)
            << c.name << ": " << comparison.field << " p" << p.percentile;
      }
    }
  }
}

TEST(ComparisonVerdicts, SeveralRunsASideCountHowMuchRunsDiffer) {
  // Runs whose speed differs by up to 10 % from one to the next: pooled
  // events take the sides' small difference for a change; the runs as
  // samples see that it is within how much runs differ.
  const std::vector<std::size_t> counts{20000};
  // After's runs are 2 % faster on the whole than before's, well within
  // how much its runs differ from each other.
  const double speeds[] = {0.90, 1.10, 1.06, 0.96, 1.08, 0.94, 1.04, 0.92, 1.00, 0.95};
  std::vector<Summary> after;
  std::vector<Summary> before;
  for (std::size_t i = 0; i < 5; ++i) {
    after.push_back(simulatedRun({counts, 51 + i, speeds[i], {}}));
    before.push_back(simulatedRun({counts, 61 + i, speeds[i + 5], {}}));
  }
  const Report report = compared(after, before, {"50", "99"});
  EXPECT_EQ(report.method, ChangeMethod::runs);
  EXPECT_TRUE(changesClaimed(report).empty());
  // The same runs pooled, one a side, take the runs' spread for a change.
  Summary pooledAfter;
  Summary pooledBefore;
  for (std::size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(mergeSummary(pooledAfter, after[i], 1000));
    ASSERT_TRUE(mergeSummary(pooledBefore, before[i], 1000));
  }
  const Report pooled = compared({pooledAfter}, {pooledBefore}, {"50", "99"});
  EXPECT_EQ(pooled.method, ChangeMethod::events);
  EXPECT_FALSE(changesClaimed(pooled).empty());

  // A third slower in every run is found all the same.
  for (std::size_t i = 0; i < after.size(); ++i) {
    after[i] = simulatedRun({counts, 51 + i, speeds[i] * 4 / 3, {}});
  }
  const Report slower = compared(after, before, {"50", "99"});
  const PercentileComparison& median = percentileOf(slower, "evt=2", "dwell", "50");
  EXPECT_EQ(median.verdict, Verdict::slower);
  EXPECT_LT(median.change.lowPercent, 100.0 / 3);
  EXPECT_GT(median.change.highPercent, 100.0 / 3);
}

TEST(ComparisonVerdicts, RunsAlikeOnEachSideAreNoProofOfAChange) {
  // Whole-number times whose median sits on the edge of 10 and 11: one
  // event more or less moves it, so runs of the same program may share
  // theirs exactly. Two runs a side that agree within the side say
  // nothing certain; five a side do.
  const auto edge = [](std::size_t tens) {
    return [tens](std::size_t, std::vector<std::uint32_t>& dwell) {
      for (std::size_t i = 0; i < dwell.size(); ++i) dwell[i] = i < tens ? 10 : 11;
    };
  };
  for (const std::size_t runs : {std::size_t{2}, std::size_t{5}}) {
    std::vector<Summary> after;
    std::vector<Summary> before;
    for (std::size_t i = 0; i < runs; ++i) {
      after.push_back(simulatedRun({{2001}, 71 + i, 1, edge(1000)}));
      before.push_back(simulatedRun({{2001}, 81 + i, 1, edge(1001)}));
    }
    const Report report = compared(after, before, {"50"});
    ASSERT_EQ(report.method, ChangeMethod::runs);
    const PercentileComparison& median = percentileOf(report, "evt=2", "dwell", "50");
    EXPECT_EQ(median.value, 11u);
    EXPECT_EQ(median.baseline, 10u);
    EXPECT_EQ(median.verdict, runs == 2 ? Verdict::notEnoughData : Verdict::slower) << runs;
  }
}

TEST(ComparisonVerdicts, ARunWithoutEventsIsNoRunOfItsOwn) {
  // An empty recording (a run that crashed) beside the real one, on each
  // side: still one run a side, so the events decide and the tail
  // regression is found; as two runs a side each group would have one
  // value a side and nothing could be said.
  const std::vector<std::size_t> counts{2500};
  const auto tail = [](std::size_t, std::vector<std::uint32_t>& dwell) {
    for (std::size_t i = 0; i < dwell.size(); i += 20) dwell[i] *= 20;
  };
  std::vector<Summary> after{simulatedRun({counts, 91, 1, tail}), simulatedRun({{}, 92, 1, {}})};
  std::vector<Summary> before{simulatedRun({counts, 93, 1, {}}), simulatedRun({{}, 94, 1, {}})};
  const Report report = compared(after, before, {"50", "99"});
  EXPECT_EQ(report.method, ChangeMethod::events);
  EXPECT_EQ(runsRead(report.files), 1u);
  EXPECT_EQ(runsRead(report.baselineFiles), 1u);
  EXPECT_EQ(percentileOf(report, "evt=2", "dwell", "99").verdict, Verdict::slower);
}

TEST(ComparisonVerdicts, TheGateNamesEachPercentileSlowerThanItAllows) {
  const std::vector<std::size_t> counts(8, 2500);
  const auto slowerFifth = [](std::size_t code, std::vector<std::uint32_t>& dwell) {
    if (code != 5) return;
    for (std::uint32_t& value : dwell) value += value / 5;
  };
  for (const double allowed : {2.0, 50.0}) {
    Report report;
    report.options.grouping = {GroupField::evt};
    report.options.percentiles = {"50", "99"};
    report.options.failIfSlower = {{"50", allowed, ""}};
    report.hasBaseline = true;
    report.files = {simulatedRun({counts, 21, 1, slowerFifth})};
    report.baselineFiles = {simulatedRun({counts, 22, 1, {}})};
    ASSERT_TRUE(mergeSummary(report.merged, report.files[0], 1000));
    ASSERT_TRUE(mergeSummary(report.baseline, report.baselineFiles[0], 1000));
    compareWithBaseline(report);
    if (allowed == 2.0) {
      ASSERT_EQ(report.gateFailures.size(), 1u);
      EXPECT_EQ(report.gateFailures[0].group, "evt=7");
      EXPECT_EQ(report.gateFailures[0].field, "dwell");
      EXPECT_EQ(report.gateFailures[0].percentile, "50");
      EXPECT_GT(report.gateFailures[0].lowPercent, 2.0);
    } else {
      EXPECT_TRUE(report.gateFailures.empty());
    }
  }
}

}  // namespace
}  // namespace kumv::stats
