/*
 * Merges one partial Summary into a running whole. It appends the inputs, then joins the two group
 * lists in one pass. Each list is sorted by key with any pooled row last. Rows with equal keys
 * have their dwell and mill merged. Every pooled row met, and every keyed row past the maxGroups
 * limit, folds into a single pooled row kept at the end.
 */
#include "kumv_stats/summary.h"

#include <utility>

namespace kumv::stats {
namespace {

void addInto(GroupSummary& into, const GroupSummary& from) {
  into.dwell.merge(from.dwell);
  into.mill.merge(from.mill);
}

}  // namespace

void mergeSummary(Summary& whole, const Summary& part, std::size_t maxGroups) {
  whole.inputs.insert(whole.inputs.end(), part.inputs.begin(), part.inputs.end());

  // Both lists are in key order with the pooled row last: one pass joins them.
  std::vector<GroupSummary> merged;
  merged.reserve(whole.groups.size() + part.groups.size());
  GroupSummary pooled{{}, true, {}, {}};
  bool anyPooled = false;
  auto a = whole.groups.begin();
  auto b = part.groups.begin();
  const auto takePooled = [&](const GroupSummary& group) {
    addInto(pooled, group);
    anyPooled = true;
  };
  while (a != whole.groups.end() || b != part.groups.end()) {
    if (a != whole.groups.end() && a->pooled) {
      takePooled(*a++);
    } else if (b != part.groups.end() && b->pooled) {
      takePooled(*b++);
    } else if (b == part.groups.end() || (a != whole.groups.end() && a->key < b->key)) {
      merged.push_back(std::move(*a++));
    } else if (a == whole.groups.end() || b->key < a->key) {
      merged.push_back(*b++);
    } else {
      // Equal keys: the whole's row is kept and the part's dwell and mill are merged into it.
      merged.push_back(std::move(*a++));
      addInto(merged.back(), *b++);
    }
  }
  // Keys beyond the limit join the pooled row.
  const std::size_t limit = std::max<std::size_t>(maxGroups, 1);
  // A limit of 0 still keeps one keyed row; with limit 2 and keys 1, 3, 5, key 5 is folded into
  // the pooled row.
  while (merged.size() > limit) {
    takePooled(merged.back());
    merged.pop_back();
  }
  if (anyPooled) merged.push_back(std::move(pooled));
  whole.groups = std::move(merged);
}

}  // namespace kumv::stats
