#include "kumv_stats/input/slowest_collector.h"

#include <algorithm>
#include <utility>

namespace kumv::stats {

void SlowestCollector::add(const EventPiece& piece, std::size_t i, std::uint32_t group,
                           bool dwell) {
  const RecordPlace place = piece.placeOf(i);
  // The rare event kept is read whole from its record.
  const EventRecord whole = piece.eventOf(i);
  SlowEvent event;
  event.record = place.number;
  event.offset = place.offset;
  event.stamp = whole.stamp;
  event.tid = whole.tid;
  event.evt = whole.evt;
  event.prio = whole.prio;
  event.dwell = whole.dwell;
  event.mill = whole.mill;
  std::vector<SlowEvent>& list = dwell ? lists_[group].dwell : lists_[group].mill;
  // The heap's top is the event that ranks last.
  const auto ranksBeforeIn = [dwell](const SlowEvent& a, const SlowEvent& b) {
    return ranksBefore(a, b, dwell);
  };
  if (list.size() < top_) {
    // A list grows to N at the most, never past it.
    if (list.size() == list.capacity()) {
      list.reserve(std::min<std::size_t>(top_, std::max<std::size_t>(8, 2 * list.size())));
    }
    list.push_back(event);
    std::push_heap(list.begin(), list.end(), ranksBeforeIn);
    if (list.size() < top_) return;
  } else {
    std::pop_heap(list.begin(), list.end(), ranksBeforeIn);
    list.back() = event;
    std::push_heap(list.begin(), list.end(), ranksBeforeIn);
  }
  std::vector<std::int64_t>& below = dwell ? dwellBelow_ : millBelow_;
  std::int64_t& lowest = dwell ? lowestDwellBelow_ : lowestMillBelow_;
  const std::int64_t was = below[group];
  below[group] = fieldValue(list.front(), dwell);
  // The values kept only rise; the lowest moves when its list's does. Of
  // many groups it is not followed: a recording whose times keep rising
  // would look at every group at every event.
  if (was == lowest && below.size() <= kGroupsFollowed) {
    lowest = *std::min_element(below.begin(), below.end());
  }
}

void SlowestCollector::finish(GroupTable& groups) {
  for (std::size_t g = 0; g < lists_.size(); ++g) {
    SlowestEvents& lists = lists_[g];
    std::sort_heap(lists.dwell.begin(), lists.dwell.end(),
                   [](const SlowEvent& a, const SlowEvent& b) { return ranksBefore(a, b, true); });
    std::sort_heap(lists.mill.begin(), lists.mill.end(),
                   [](const SlowEvent& a, const SlowEvent& b) { return ranksBefore(a, b, false); });
    groups.group(static_cast<std::uint32_t>(g)).slowest = std::move(lists);
  }
  lists_.clear();
}

}  // namespace kumv::stats
