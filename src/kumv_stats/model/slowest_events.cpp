/*
 * Combines and trims the rank-ordered lists of slowest events of each field. Merging adds
 * inputShift to the input index of each incoming event so that it counts among the inputs of the
 * combined summary, and keeps only the first top events. Cutting and shifting apply the same limit
 * to a single list.
 */
#include "kumv_stats/model/slowest_events.h"

#include <algorithm>

namespace kumv::stats {
namespace {

// A two-way merge of lists already in rank order that stops at top entries. On a full tie the
// existing entry goes first, because the incoming one is taken only when it ranks strictly before.
void mergeList(std::vector<SlowEvent>& into, const std::vector<SlowEvent>& from,
               std::uint32_t inputShift, std::size_t top, bool dwell) {
  std::vector<SlowEvent> merged;
  merged.reserve(std::min(top, into.size() + from.size()));
  auto a = into.begin();
  auto b = from.begin();
  while (merged.size() < top && (a != into.end() || b != from.end())) {
    // The incoming candidate is shifted before the comparison, so ties are broken by its input
    // index in the combined summary.
    SlowEvent shifted{};
    if (b != from.end()) {
      shifted = *b;
      shifted.input += inputShift;
    }
    if (b == from.end() || (a != into.end() && !ranksBefore(shifted, *a, dwell))) {
      merged.push_back(*a++);
    } else {
      merged.push_back(shifted);
      ++b;
    }
  }
  into = std::move(merged);
}

}  // namespace

void mergeSlowest(SlowestEvents& into, const SlowestEvents& from, std::uint32_t inputShift,
                  std::size_t top) {
  mergeList(into.dwell, from.dwell, inputShift, top, true);
  mergeList(into.mill, from.mill, inputShift, top, false);
}

void cutSlowest(SlowestEvents& lists, std::size_t top) {
  if (lists.dwell.size() > top) lists.dwell.resize(top);
  if (lists.mill.size() > top) lists.mill.resize(top);
}

void shiftSlowest(SlowestEvents& lists, std::uint32_t inputShift, std::size_t top) {
  // Cut before shifting, so dropped events are never renumbered.
  cutSlowest(lists, top);
  for (std::vector<SlowEvent>* list : {&lists.dwell, &lists.mill}) {
    for (SlowEvent& event : *list) event.input += inputShift;
  }
}

}  // namespace kumv::stats
