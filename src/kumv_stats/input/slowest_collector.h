// Gathers the slowest events of each group during a scan (--top N): per
// group and field a heap of at most N whose worst event is on top, so that
// most events cost one compare with the value it holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kumv_stats/input/event_piece.h"
#include "kumv_stats/input/group_table.h"
#include "kumv_stats/model/slowest_events.h"

namespace kumv::stats {

class SlowestCollector {
 public:
  explicit SlowestCollector(std::uint32_t top) : top_(top) {}

  bool wanted() const { return top_ > 0; }

  // Lists for the groups made since the last call.
  void addGroups(std::size_t groups) {
    if (lists_.size() >= groups) return;
    lists_.resize(groups);
    dwellBelow_.resize(groups, kNotFull);
    millBelow_.resize(groups, kNotFull);
    lowestDwellBelow_ = kNotFull;
    lowestMillBelow_ = kNotFull;
  }

  // The events of a piece, their groups found. Events come in the order of
  // the recording, so an event as slow as the worst one kept ranks after it.
  void take(const EventPiece& piece) {
    // Once every list is full, most pieces hold nothing above the lowest
    // value any list keeps: a compare per value, or'd in vector registers.
    if (lowestDwellBelow_ != kNotFull && lowestMillBelow_ != kNotFull) {
      const auto dwellBelow = static_cast<std::uint32_t>(lowestDwellBelow_);
      const auto millBelow = static_cast<std::uint32_t>(lowestMillBelow_);
      std::uint32_t above = 0;
      for (std::size_t i = 0; i < piece.count; ++i) {
        above |= static_cast<std::uint32_t>(piece.dwell[i] > dwellBelow) |
                 static_cast<std::uint32_t>(piece.mill[i] > millBelow);
      }
      if (above == 0) return;
    }
    const std::int64_t* const dwellBelow = dwellBelow_.data();
    const std::int64_t* const millBelow = millBelow_.data();
    for (std::size_t i = 0; i < piece.count; ++i) {
      const std::uint32_t group = piece.group[i];
      if (std::int64_t{piece.dwell[i]} > dwellBelow[group]) [[unlikely]] {
        add(piece, i, group, true);
      }
      if (std::int64_t{piece.mill[i]} > millBelow[group]) [[unlikely]] {
        add(piece, i, group, false);
      }
    }
  }

  // Hands each group its lists, in rank order.
  void finish(GroupTable& groups);

 private:
  // A list not yet full takes any value.
  static constexpr std::int64_t kNotFull = -1;
  // Up to this many groups the lowest value kept over all lists is known,
  // so that whole pieces can be passed over.
  static constexpr std::size_t kGroupsFollowed = 64;

  void add(const EventPiece& piece, std::size_t i, std::uint32_t group, bool dwell);

  std::uint32_t top_;
  std::vector<SlowestEvents> lists_;  // by group index, heaps until finish()
  // By group index: the value an event must pass to enter the list.
  std::vector<std::int64_t> dwellBelow_;
  std::vector<std::int64_t> millBelow_;
  // The lowest of each, kNotFull while a list is not full.
  std::int64_t lowestDwellBelow_ = kNotFull;
  std::int64_t lowestMillBelow_ = kNotFull;
};

}  // namespace kumv::stats
