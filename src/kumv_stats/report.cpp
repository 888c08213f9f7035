#include "kumv_stats/report.h"

#include <map>

namespace kumv::stats {

std::string groupName(const Grouping& grouping, const GroupSummary& group) {
  return group.pooled ? "other" : keyText(grouping, group.key);
}

std::vector<Comparison> compareWithBaseline(const Summary& merged, const Summary& baseline,
                                            const StatsOptions& options) {
  // Groups by name, so that the pooled rows meet as well; in merged order,
  // then the baseline's groups that the inputs do not have.
  std::vector<std::string> order;
  std::map<std::string, std::pair<const GroupSummary*, const GroupSummary*>> sides;
  for (const GroupSummary& group : merged.groups) {
    const std::string name = groupName(options.grouping, group);
    order.push_back(name);
    sides[name].first = &group;
  }
  for (const GroupSummary& group : baseline.groups) {
    const std::string name = groupName(options.grouping, group);
    auto& side = sides[name];
    if (side.first == nullptr && side.second == nullptr) order.push_back(name);
    side.second = &group;
  }
  const ValueSummary none;
  std::vector<Comparison> comparisons;
  for (const std::string& name : order) {
    const auto [value, base] = sides[name];
    for (const bool dwell : {true, false}) {
      const ValueSummary& a = value == nullptr ? none : dwell ? value->dwell : value->mill;
      const ValueSummary& b = base == nullptr ? none : dwell ? base->dwell : base->mill;
      Comparison comparison;
      comparison.group = name;
      comparison.field = dwell ? kDwellName : kMillName;
      comparison.value = statisticsOf(a, options.percentiles);
      comparison.baseline = statisticsOf(b, options.percentiles);
      if (a.count() > 0 && b.count() > 0) {
        comparison.difference = compareDistributions(a, b);
        comparison.differs = comparison.difference.pValue < kSignificance;
      } else {
        comparison.difference = {0, 1};
      }
      comparisons.push_back(std::move(comparison));
    }
  }
  return comparisons;
}

}  // namespace kumv::stats
