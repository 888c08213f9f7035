#include "kumv_stats/model/summary.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace kumv::stats {
namespace {

// `inputShift`: how many inputs of the merge come before those of `from`.
void addInto(GroupSummary& into, const GroupSummary& from, std::uint32_t inputShift,
             std::uint32_t top) {
  // Cannot fail: the totals of both summaries were found to fit first.
  static_cast<void>(into.dwell.merge(from.dwell));
  static_cast<void>(into.mill.merge(from.mill));
  into.above.dwell += from.above.dwell;
  into.above.mill += from.above.mill;
  mergeSlowest(into.slowest, from.slowest, inputShift, top);
}

bool hasEvents(const Summary& summary) {
  return std::any_of(summary.groups.begin(), summary.groups.end(),
                     [](const GroupSummary& group) { return group.dwell.count() > 0; });
}

bool hasPooledRow(const Summary& summary) {
  return !summary.groups.empty() && summary.groups.back().pooled;
}

// Adds the counts of one field over all groups into `total`; false past 2^64 - 1.
template <class Field>
bool addCounts(const Summary& summary, Field field, std::uint64_t& total) {
  for (const GroupSummary& group : summary.groups) {
    const std::uint64_t count = field(group).count();
    if (count > std::numeric_limits<std::uint64_t>::max() - total) return false;
    total += count;
  }
  return true;
}

}  // namespace

KeyPooled keyPooledIn(const Summary& summary, const GroupKey& key) {
  if (!hasPooledRow(summary)) return KeyPooled::no;
  if (summary.pooledKeys.empty()) return KeyPooled::maybe;
  return std::binary_search(summary.pooledKeys.begin(), summary.pooledKeys.end(), key)
             ? KeyPooled::yes
             : KeyPooled::no;
}

bool countsFit(const Summary& whole, const Summary& part) {
  for (const bool dwell : {true, false}) {
    const auto field = [dwell](const GroupSummary& group) -> const ValueSummary& {
      return dwell ? group.dwell : group.mill;
    };
    std::uint64_t total = 0;
    if (!addCounts(whole, field, total) || !addCounts(part, field, total)) return false;
  }
  return true;
}

bool mergeSummary(Summary& whole, const Summary& part, std::size_t maxGroups,
                  PooledByMerge* pooledByMerge) {
  if (!countsFit(whole, part)) return false;
  if (whole.inputs.empty()) {
    whole.selection = part.selection;
    whole.aboveLimits = part.aboveLimits;
  }
  // The part's inputs follow the whole's; its lists of slowest events too.
  const auto shift = static_cast<std::uint32_t>(whole.inputs.size());
  const std::uint32_t top = !hasEvents(whole)  ? part.top
                            : !hasEvents(part) ? whole.top
                                               : std::min(whole.top, part.top);
  whole.top = top;
  whole.inputs.insert(whole.inputs.end(), part.inputs.begin(), part.inputs.end());

  // The keys of the pooled row: both sides' and those pooled here, while
  // both sides know theirs.
  const bool listed = (!hasPooledRow(whole) || !whole.pooledKeys.empty()) &&
                      (!hasPooledRow(part) || !part.pooledKeys.empty());
  std::vector<GroupKey> pooledKeys;
  if (listed) {
    std::set_union(whole.pooledKeys.begin(), whole.pooledKeys.end(), part.pooledKeys.begin(),
                   part.pooledKeys.end(), std::back_inserter(pooledKeys));
  }
  std::vector<GroupKey> newlyPooled;

  // Both lists are in key order with the pooled row last: one pass joins them.
  std::vector<GroupSummary> merged;
  merged.reserve(whole.groups.size() + part.groups.size());
  GroupSummary pooled{{}, true, {}, {}, {}, {}};
  bool anyPooled = false;
  auto a = whole.groups.begin();
  auto b = part.groups.begin();
  const auto takePooled = [&](const GroupSummary& group, std::uint32_t inputShift) {
    addInto(pooled, group, inputShift, top);
    anyPooled = true;
  };
  // Keeps the row of a key that `other` has no row for, unless `other`
  // pooled (or may have pooled) some of its events: the row would not be
  // the whole of the key.
  const auto takeRow = [&](GroupSummary&& group, const Summary& other, std::uint32_t inputShift) {
    const KeyPooled pooledThere = keyPooledIn(other, group.key);
    if (pooledThere == KeyPooled::no) {
      shiftSlowest(group.slowest, inputShift, top);
      merged.push_back(std::move(group));
      return;
    }
    takePooled(group, inputShift);
    newlyPooled.push_back(group.key);
    if (pooledByMerge != nullptr) {
      (pooledThere == KeyPooled::yes ? pooledByMerge->split : pooledByMerge->maybeSplit)
          .push_back(group.key);
    }
  };
  while (a != whole.groups.end() || b != part.groups.end()) {
    if (a != whole.groups.end() && a->pooled) {
      takePooled(*a++, 0);
    } else if (b != part.groups.end() && b->pooled) {
      takePooled(*b++, shift);
    } else if (b == part.groups.end() || (a != whole.groups.end() && a->key < b->key)) {
      takeRow(std::move(*a++), part, 0);
    } else if (a == whole.groups.end() || b->key < a->key) {
      takeRow(GroupSummary(*b++), whole, shift);
    } else {
      merged.push_back(std::move(*a++));
      addInto(merged.back(), *b++, shift, top);
    }
  }
  // Keys beyond the limit join the pooled row.
  const std::size_t limit = std::max<std::size_t>(maxGroups, 1);
  while (merged.size() > limit) {
    newlyPooled.push_back(merged.back().key);
    if (pooledByMerge != nullptr) pooledByMerge->beyondLimit.push_back(merged.back().key);
    takePooled(merged.back(), 0);
    merged.pop_back();
  }
  if (anyPooled) merged.push_back(std::move(pooled));
  whole.groups = std::move(merged);

  whole.pooledKeys.clear();
  if (listed && pooledKeys.size() + newlyPooled.size() <= kPooledKeysListed) {
    std::sort(newlyPooled.begin(), newlyPooled.end());
    std::set_union(pooledKeys.begin(), pooledKeys.end(), newlyPooled.begin(), newlyPooled.end(),
                   std::back_inserter(whole.pooledKeys));
  }
  std::vector<GroupKey> ownKeys;
  for (const GroupSummary& group : whole.groups) {
    if (!group.pooled) ownKeys.push_back(group.key);
  }
  mergeWindowSeries(whole.windows, part.windows, ownKeys);
  return true;
}

}  // namespace kumv::stats
