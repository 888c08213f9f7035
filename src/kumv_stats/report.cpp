/*
 * Builds a run's comparisons with a baseline and the texts that explain them. compareWithBaseline
 * walks the two sorted group lists together like a merge. For each group, whether on one side or
 * both, it makes one Comparison per field, dwell then mill, with the statistics of both sides and
 * a distribution test when both have events. missingSide reads a Comparison's counts and pooled
 * markers to say why it has nothing to compare.
 */
#include "kumv_stats/report.h"

namespace kumv::stats {

std::string groupName(const Grouping& grouping, const GroupSummary& group) {
  return group.pooled ? "other" : keyText(grouping, group.key);
}

std::vector<Comparison> compareWithBaseline(const Summary& merged, const Summary& baseline,
                                            const StatsOptions& options) {
  // Both lists are in key order with the pooled row last: one pass joins the
  // rows of a key, and the pooled rows.
  const auto before = [](const GroupSummary& a, const GroupSummary& b) {
    // Keyed rows come before pooled ones, and keyed rows are ordered by key. Two pooled rows are
    // equal, so they are joined.
    return a.pooled != b.pooled ? b.pooled : !a.pooled && a.key < b.key;
  };
  // A side without a row for the group is read as this empty summary, so its statistics have a
  // count of 0.
  const ValueSummary none;
  std::vector<Comparison> comparisons;
  auto a = merged.groups.begin();
  auto b = baseline.groups.begin();
  while (a != merged.groups.end() || b != baseline.groups.end()) {
    const GroupSummary* value = nullptr;
    const GroupSummary* base = nullptr;
    // For example, with merged keys 1 and 3 and baseline keys 2 and 3, key 1 is taken from merged
    // alone, key 2 from the baseline alone, and key 3 from both together.
    if (b == baseline.groups.end() || (a != merged.groups.end() && before(*a, *b))) {
      value = &*a++;
    } else if (a == merged.groups.end() || before(*b, *a)) {
      base = &*b++;
    } else {
      value = &*a++;
      base = &*b++;
    }
    // The name comes from whichever side has the row; when both do, they carry the same key.
    const std::string name = groupName(options.grouping, value != nullptr ? *value : *base);
    for (const bool dwell : {true, false}) {
      const ValueSummary& x = value == nullptr ? none : dwell ? value->dwell : value->mill;
      const ValueSummary& y = base == nullptr ? none : dwell ? base->dwell : base->mill;
      Comparison comparison;
      comparison.group = name;
      comparison.field = dwell ? kDwellName : kMillName;
      comparison.value = statisticsOf(x, options.percentiles);
      comparison.baseline = statisticsOf(y, options.percentiles);
      if (x.count() > 0 && y.count() > 0) {
        comparison.difference = compareDistributions(x, y);
        comparison.differs = comparison.difference.pValue < kSignificance;
      } else {
        // Without events on both sides no test is run, and differs stays false.
        comparison.difference = {0, 1};
      }
      // Only a keyed row missing from one side is looked up in that side's pooled events. A pooled
      // row missing from one side leaves both markers at no.
      if (value == nullptr && !base->pooled) {
        comparison.valuePooled = keyPooledIn(merged, base->key);
      }
      if (base == nullptr && !value->pooled) {
        comparison.baselinePooled = keyPooledIn(baseline, value->key);
      }
      comparisons.push_back(std::move(comparison));
    }
  }
  return comparisons;
}

bool baselineRead(const Report& report) {
  const std::vector<InputReport>& inputs = report.baseline.inputs;
  // A baseline whose single input could not be read counts as no baseline.
  return report.hasBaseline &&
         !(inputs.size() == 1 && inputs.front().status == InputStatus::unreadable);
}

std::string missingSide(const Comparison& comparison) {
  const auto pooledText = [](KeyPooled pooled, const char* side) {
    return std::string("its events in ") + side +
           (pooled == KeyPooled::yes ? " are" : ", if any, are") + " in the row 'other'";
  };
  // The pooled cases are checked first: where a side's events may sit in 'other', its count of 0
  // is not known to be true, so "no events" would not hold.
  if (unknownSide(comparison.valuePooled)) return pooledText(comparison.valuePooled, "the inputs");
  if (unknownSide(comparison.baselinePooled)) {
    return pooledText(comparison.baselinePooled, "the baseline");
  }
  if (comparison.value.count == 0 && comparison.baseline.count == 0) {
    return "no events on either side";
  }
  if (comparison.value.count == 0) return "no events in the inputs";
  if (comparison.baseline.count == 0) return "no events in the baseline";
  // The empty text means both sides have events and known figures.
  return "";
}

}  // namespace kumv::stats
