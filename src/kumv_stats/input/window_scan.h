// The scan's step for --interval: each event into the window of its stamp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kumv_stats/input/event_piece.h"
#include "kumv_stats/input/group_table.h"
#include "kumv_stats/model/window_series.h"

namespace kumv::stats {

// Holds the latest window open with the distributions of its groups; a
// window is reduced to its figures when a later one opens, but for the
// first, kept whole. An event of an earlier window than the open one goes
// to the late window of its group.
class WindowScan {
 public:
  explicit WindowScan(const WindowSettings& settings);

  // The piece's events, their groups found.
  void take(const EventPiece& piece, GroupTable& groups) {
    if (piece.count == 0) return;
    std::int32_t low = piece.stamp[0];
    std::int32_t high = piece.stamp[0];
    for (std::size_t i = 1; i < piece.count; ++i) {
      low = std::min(low, piece.stamp[i]);
      high = std::max(high, piece.stamp[i]);
    }
    if (!stamped_ || low < minStamp_) minStamp_ = low;
    if (!stamped_ || high > maxStamp_) maxStamp_ = high;
    stamped_ = true;
    // Past the bound the run fails: only the stamps matter, for its message.
    if (overflowed_) return;
    if (open_.size() < groups.groupCount()) open_.resize(groups.groupCount());
    WholeWindow* const open = open_.data();
    for (std::size_t i = 0; i < piece.count; ++i) {
      // Within the open window: one compare.
      if (static_cast<std::uint64_t>(std::int64_t{piece.stamp[i]} - openStart_) < interval_)
          [[likely]] {
        WholeWindow& window = open[piece.group[i]];
        window.dwell.add(piece.dwell[i]);
        window.mill.add(piece.mill[i]);
      } else {
        elsewhere(piece, i, groups);
      }
    }
  }

  // The windows, the open one kept whole, in row order.
  WindowSeries finish(GroupTable& groups);

 private:
  // An event outside the open window: a later window opens, or it is late.
  void elsewhere(const EventPiece& piece, std::size_t i, GroupTable& groups);
  // Reduces the open window to its rows (whole, when it is the first).
  void closeOpen(GroupTable& groups, bool keepWhole);

  WindowSettings settings_;
  std::uint64_t interval_;
  bool anyOpen_ = false;
  bool firstClosed_ = false;
  std::int64_t openWindow_ = 0;
  // The first stamp of the open window; with none open, one no stamp is
  // within an interval of.
  std::int64_t openStart_ = INT64_MIN / 2;
  std::size_t windowsMade_ = 0;
  bool overflowed_ = false;
  bool stamped_ = false;
  std::int32_t minStamp_ = 0;
  std::int32_t maxStamp_ = 0;
  std::vector<WholeWindow> open_;  // by group index
  std::vector<WholeWindow> late_;  // by group index
  std::vector<WindowRow> rows_;
};

}  // namespace kumv::stats
