/*
 * Compares the merged summary of the inputs with the baseline's, group by group, and turns each
 * field's percentile changes into verdicts and gate failures. compareWithBaseline walks the two
 * key-ordered group lists in one merge pass and builds each field's statistics, intervals and
 * tests. It then corrects all percentile p-values together with holmAdjusted, and the rank-sum
 * p-values as a second family, before percentileVerdict and fieldVerdict run. It reads files,
 * baselineFiles, merged and baseline, so those must be filled first. The remaining functions
 * derive names, sizes and reasons from the finished comparisons for the output formats.
 */
#include "kumv_stats/model/report.h"

#include <algorithm>
#include <iterator>

namespace kumv::stats {

std::string groupName(const Grouping& grouping, const GroupSummary& group) {
  return group.pooled ? "other" : keyText(grouping, group.key);
}

namespace {

// The summary of a key (or of the pooled row) in one side's summary, or none.
const GroupSummary* findGroup(const Summary& summary, const GroupSummary& like) {
  // Keyed rows sort by key and the pooled row sorts after every keyed row; two pooled rows compare
  // equal. lower_bound needs the summary's rows kept in this order.
  const auto before = [](const GroupSummary& a, const GroupSummary& b) {
    return a.pooled != b.pooled ? b.pooled : !a.pooled && a.key < b.key;
  };
  const auto found = std::lower_bound(summary.groups.begin(), summary.groups.end(), like, before);
  // Not found when the row at the bound has another key, or is keyed while the pooled row was
  // sought.
  if (found == summary.groups.end() || found->pooled != like.pooled ||
      (!like.pooled && found->key != like.key)) {
    return nullptr;
  }
  return &*found;
}

// The runs of a side that were read: each input, or each baseline, with
// events. A run without any (an empty recording, one unreadable) has no
// percentile to give, and counted would only thin out each group's.
std::vector<const Summary*> readRuns(const std::vector<Summary>& files) {
  std::vector<const Summary*> runs;
  for (const Summary& file : files) {
    // A file counts as a run once any one of its inputs was readable and had events.
    if (std::any_of(file.inputs.begin(), file.inputs.end(), [](const InputReport& input) {
          return input.status != InputStatus::unreadable && input.events > 0;
        })) {
      runs.push_back(&file);
    }
  }
  return runs;
}

// A percentile of a field of a group in each run where the group has events.
std::vector<std::uint32_t> runValues(const std::vector<const Summary*>& runs,
                                     const GroupSummary& like, bool dwell,
                                     const std::string& percentile) {
  std::vector<std::uint32_t> values;
  for (const Summary* run : runs) {
    const GroupSummary* group = findGroup(*run, like);
    // A run without the group's row is skipped rather than counted as 0, so the two sides may give
    // different numbers of samples.
    if (group == nullptr) continue;
    const ValueSummary& field = dwell ? group->dwell : group->mill;
    if (!field.empty()) values.push_back(field.valueAtPercentile(percentile));
  }
  return values;
}

Verdict percentileVerdict(const PercentileComparison& c, double alpha, double threshold) {
  const PercentileChange& change = c.change;
  // Slower needs a corrected p-value of at most alpha and the whole interval above the threshold.
  // With threshold 5, a significant interval of 3% to 12% is not slower.
  if (c.adjustedPValue <= alpha && change.lowPercent > threshold) return Verdict::slower;
  if (c.adjustedPValue <= alpha && change.highPercent < -threshold) return Verdict::faster;
  // An unbounded interval, or one reaching past the threshold without a passing test (such as 3%
  // to 12%), falls through to not enough data.
  if (change.bounded && change.lowPercent >= -threshold && change.highPercent <= threshold) {
    return Verdict::noMeaningfulChange;
  }
  return Verdict::notEnoughData;
}

Verdict fieldVerdict(const std::vector<PercentileComparison>& percentiles) {
  const auto any = [&percentiles](Verdict verdict) {
    return std::any_of(percentiles.begin(), percentiles.end(),
                       [verdict](const PercentileComparison& c) { return c.verdict == verdict; });
  };
  const bool slower = any(Verdict::slower);
  const bool faster = any(Verdict::faster);
  // One slower and one faster percentile make the field mixed. A single slower percentile
  // outweighs any number of no-change ones.
  if (slower && faster) return Verdict::mixed;
  if (slower) return Verdict::slower;
  if (faster) return Verdict::faster;
  // No meaningful change needs every percentile to say so. An empty list (no events on a side), or
  // any not-enough-data percentile, gives not enough data.
  if (!percentiles.empty() &&
      std::all_of(percentiles.begin(), percentiles.end(), [](const PercentileComparison& c) {
        return c.verdict == Verdict::noMeaningfulChange;
      })) {
    return Verdict::noMeaningfulChange;
  }
  return Verdict::notEnoughData;
}

}  // namespace

namespace {

// Each verdict in words and for programs, in the order of Verdict.
struct VerdictWords {
  const char* text;
  const char* name;
};
// Indexed by the Verdict's value, so the entries must follow the enumerators' order; the
// static_assert checks only their count.
constexpr VerdictWords kVerdictWords[] = {
    {"slower", "slower"},
    {"faster", "faster"},
    {"slower and faster", "mixed"},
    {"no meaningful change", "no_change"},
    {"not enough data to say", "not_enough_data"},
};
static_assert(std::size(kVerdictWords) == static_cast<std::size_t>(Verdict::notEnoughData) + 1);

}  // namespace

const char* verdictText(Verdict verdict) {
  return kVerdictWords[static_cast<std::size_t>(verdict)].text;
}

const char* verdictName(Verdict verdict) {
  return kVerdictWords[static_cast<std::size_t>(verdict)].name;
}

void compareWithBaseline(Report& report) {
  const StatsOptions& options = report.options;
  const Summary& merged = report.merged;
  const Summary& baseline = report.baseline;
  // Several runs a side: each run's percentile is one sample, so that how
  // much runs differ from each other counts.
  const std::vector<const Summary*> runs = readRuns(report.files);
  const std::vector<const Summary*> baselineRuns = readRuns(report.baselineFiles);
  report.method =
      runs.size() >= 2 && baselineRuns.size() >= 2 ? ChangeMethod::runs : ChangeMethod::events;
  // Both lists are in key order with the pooled row last: one pass joins the
  // rows of a key, and the pooled rows.
  const auto before = [](const GroupSummary& a, const GroupSummary& b) {
    return a.pooled != b.pooled ? b.pooled : !a.pooled && a.key < b.key;
  };
  // The figures of a side that has no row for the group: a count of 0.
  const ValueSummary none;
  std::vector<Comparison>& comparisons = report.comparisons;
  comparisons.clear();
  auto a = merged.groups.begin();
  auto b = baseline.groups.begin();
  while (a != merged.groups.end() || b != baseline.groups.end()) {
    const GroupSummary* value = nullptr;
    const GroupSummary* base = nullptr;
    // Take the merged row alone when the baseline is used up or the merged row sorts first, and
    // the baseline row alone in the mirror case; otherwise the keys match and both advance. Merged
    // keys 1,3 and baseline keys 2,3 give the rows 1 (inputs only), 2 (baseline only), 3 (both).
    if (b == baseline.groups.end() || (a != merged.groups.end() && before(*a, *b))) {
      value = &*a++;
    } else if (a == merged.groups.end() || before(*b, *a)) {
      base = &*b++;
    } else {
      value = &*a++;
      base = &*b++;
    }
    // A row found on one side only takes its group name from that side.
    const GroupSummary& either = value != nullptr ? *value : *base;
    const std::string name = groupName(options.grouping, either);
    for (const bool dwell : {true, false}) {
      const ValueSummary& x = value == nullptr ? none : dwell ? value->dwell : value->mill;
      const ValueSummary& y = base == nullptr ? none : dwell ? base->dwell : base->mill;
      Comparison comparison;
      comparison.group = name;
      comparison.field = dwell ? kDwellName : kMillName;
      comparison.value = statisticsOf(x, options.percentiles);
      comparison.baseline = statisticsOf(y, options.percentiles);
      // Intervals and tests are made only with events on both sides. Otherwise percentiles stays
      // empty, and the correction below skips the comparison.
      if (x.count() > 0 && y.count() > 0) {
        comparison.difference = compareDistributions(x, y);
        comparison.rankSum = rankSumTest(x, y);
        std::vector<PercentileChange> changes;
        // The events method computes every percentile in one comparePercentiles call. The runs
        // method computes each percentile from runValues below, so changes stays empty then.
        if (report.method == ChangeMethod::events) {
          changes = comparePercentiles(x, y, options.percentiles, options.confidence);
        }
        for (std::size_t i = 0; i < options.percentiles.size(); ++i) {
          const std::string& percentile = options.percentiles[i];
          PercentileComparison c;
          c.percentile = percentile;
          // statisticsOf lists percentiles in the order asked for, so index i matches
          // options.percentiles[i].
          c.value = comparison.value.percentiles[i];
          c.baseline = comparison.baseline.percentiles[i];
          c.change = report.method == ChangeMethod::runs
                         ? compareRunPercentiles(runValues(runs, either, dwell, percentile),
                                                 runValues(baselineRuns, either, dwell, percentile),
                                                 options.confidence)
                         : changes[i];
          comparison.percentiles.push_back(std::move(c));
        }
      } else {
        comparison.difference = {0, 1};
      }
      // A key missing from one side may lie in that side's pooled row, and keyPooledIn says
      // whether. At most one of these two branches applies, since a joined row sets both pointers.
      if (value == nullptr && !base->pooled) {
        comparison.valuePooled = keyPooledIn(merged, base->key);
      }
      if (base == nullptr && !value->pooled) {
        comparison.baselinePooled = keyPooledIn(baseline, value->key);
      }
      comparisons.push_back(std::move(comparison));
    }
  }

  // Every percentile's test of the run is one family, corrected together;
  // the rank-sum tests, which decide nothing, are a family of their own.
  std::vector<double> pValues;
  std::vector<double> rankSumPValues;
  // Comparisons without percentiles add to neither family. The second loop must skip the same ones
  // in the same order, so that next and nextRankSum stay aligned with adjusted and
  // rankSumAdjusted.
  for (const Comparison& c : comparisons) {
    if (c.percentiles.empty()) continue;
    for (const PercentileComparison& p : c.percentiles) pValues.push_back(p.change.pValue);
    rankSumPValues.push_back(c.rankSum.pValue);
  }
  const std::vector<double> adjusted = holmAdjusted(pValues);
  const std::vector<double> rankSumAdjusted = holmAdjusted(rankSumPValues);
  report.comparisonsMade = pValues.size();
  // With confidence 0.95, alpha is 0.05.
  const double alpha = 1 - options.confidence;
  std::size_t next = 0;
  std::size_t nextRankSum = 0;
  report.gateFailures.clear();
  for (Comparison& c : comparisons) {
    if (c.percentiles.empty()) continue;
    c.rankSumAdjustedPValue = rankSumAdjusted[nextRankSum++];
    for (PercentileComparison& p : c.percentiles) {
      p.adjustedPValue = adjusted[next++];
      p.verdict = percentileVerdict(p, alpha, options.threshold);
      // Each gate reuses the verdict rule with its own percent as the threshold. With threshold 5
      // and a gate of 2, a significant interval of 3% to 8% gets the verdict not enough data but
      // still fails the gate.
      for (const GateRule& rule : options.failIfSlower) {
        if (rule.percentile == p.percentile &&
            percentileVerdict(p, alpha, rule.percent) == Verdict::slower) {
          report.gateFailures.push_back(
              {c.group, c.field, p.percentile, rule.percent, p.change.lowPercent});
        }
      }
    }
    // Computed after every percentile of the comparison has its verdict.
    c.verdict = fieldVerdict(c.percentiles);
  }
}

bool baselineRead(const Report& report) {
  const std::vector<InputReport>& inputs = report.baseline.inputs;
  // A baseline whose inputs were all unreadable gives no comparison, even though hasBaseline is
  // set.
  return report.hasBaseline &&
         std::any_of(inputs.begin(), inputs.end(), [](const InputReport& input) {
           return input.status != InputStatus::unreadable;
         });
}

std::size_t runsRead(const std::vector<Summary>& files) { return readRuns(files).size(); }

double assuredChange(const Comparison& comparison) {
  // Starts at 0, so a comparison with no slower or faster percentile sorts as no change. Slower
  // intervals of 4% to 9% and 6% to 10% give 6; a faster one of -12% to -3% gives 3, so the result
  // stays 6.
  double size = 0;
  for (const PercentileComparison& p : comparison.percentiles) {
    if (p.verdict == Verdict::slower) size = std::max(size, p.change.lowPercent);
    if (p.verdict == Verdict::faster) size = std::max(size, -p.change.highPercent);
  }
  return size;
}

std::string missingSide(const Comparison& comparison) {
  // With KeyPooled::yes, "its events in the inputs are in the row 'other'"; with any other value,
  // ", if any, are" replaces " are".
  const auto pooledText = [](KeyPooled pooled, const char* side) {
    return std::string("its events in ") + side +
           (pooled == KeyPooled::yes ? " are" : ", if any, are") + " in the row 'other'";
  };
  // An unknown side is reported before the counts, since its count of 0 says nothing there.
  if (unknownSide(comparison.valuePooled)) return pooledText(comparison.valuePooled, "the inputs");
  if (unknownSide(comparison.baselinePooled)) {
    return pooledText(comparison.baselinePooled, "the baseline");
  }
  if (comparison.value.count == 0 && comparison.baseline.count == 0) {
    return "no events on either side";
  }
  if (comparison.value.count == 0) return "no events in the inputs";
  if (comparison.baseline.count == 0) return "no events in the baseline";
  // Empty only when both sides have events and neither side is unknown.
  return "";
}

}  // namespace kumv::stats
