// Counts, per group, the events of each piece above the --above limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kumv_stats/input/event_piece.h"
#include "kumv_stats/input/group_table.h"
#include "kumv_stats/model/exceedance.h"

namespace kumv::stats {

class ExceedanceTally {
 public:
  explicit ExceedanceTally(const AboveLimits& limits)
      : active_(limits.any()),
        // A field without a limit counts nothing: no value is above the largest.
        dwell_(limits.dwellGiven ? limits.dwell : UINT32_MAX),
        mill_(limits.millGiven ? limits.mill : UINT32_MAX) {}

  // The events of `piece`, whose groups are found, of `groups` groups so far.
  void add(const EventPiece& piece, std::size_t groups) {
    if (!active_) return;
    if (counts_.size() < groups) counts_.resize(groups);
    if (groups == 1) {
      // One group, as without a grouping: a count over the piece.
      std::uint32_t dwells = 0;
      std::uint32_t mills = 0;
      for (std::size_t i = 0; i < piece.count; ++i) {
        dwells += piece.dwell[i] > dwell_ ? 1 : 0;
        mills += piece.mill[i] > mill_ ? 1 : 0;
      }
      counts_[0].dwell += dwells;
      counts_[0].mill += mills;
      return;
    }
    AboveCounts* const counts = counts_.data();
    for (std::size_t i = 0; i < piece.count; ++i) {
      AboveCounts& group = counts[piece.group[i]];
      group.dwell += piece.dwell[i] > dwell_ ? 1 : 0;
      group.mill += piece.mill[i] > mill_ ? 1 : 0;
    }
  }
  // Into the groups, by the index each was made with.
  void addInto(GroupTable& groups) const {
    for (std::size_t i = 0; i < counts_.size(); ++i) {
      AboveCounts& above = groups.group(static_cast<std::uint32_t>(i)).above;
      above.dwell += counts_[i].dwell;
      above.mill += counts_[i].mill;
    }
  }

 private:
  bool active_;
  std::uint32_t dwell_;
  std::uint32_t mill_;
  std::vector<AboveCounts> counts_;  // by group index
};

}  // namespace kumv::stats
