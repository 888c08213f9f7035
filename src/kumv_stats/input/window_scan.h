// The scan's step for --interval: each event into the window of its stamp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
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
    if (holding_ && groups.groupCount() > 1) stopHolding();
    if (holding_) {
      // One group: every event of the piece is of group 0. Room for the
      // whole piece is made first, so that the loop checks none.
      if (held_ + piece.count > kHeldValues) spillHeld();
      std::uint32_t* const dwells = heldDwell_.get();
      std::uint32_t* const mills = heldMill_.get();
      if (inOpen(low) && inOpen(high)) {
        // The whole piece within the open window, as most are: copied
        // without a look at each stamp.
        std::copy(piece.dwell, piece.dwell + piece.count, dwells + held_);
        std::copy(piece.mill, piece.mill + piece.count, mills + held_);
        held_ += piece.count;
        return;
      }
      for (std::size_t i = 0; i < piece.count;) {
        // The run of events within the open window, copied whole.
        std::size_t end = i;
        while (end < piece.count && inOpen(piece.stamp[end])) ++end;
        std::copy(piece.dwell + i, piece.dwell + end, dwells + held_);
        std::copy(piece.mill + i, piece.mill + end, mills + held_);
        held_ += end - i;
        if (end == piece.count) break;
        elsewhere(piece, end, groups);
        i = end + 1;
      }
      return;
    }
    WholeWindow* const open = open_.data();
    for (std::size_t i = 0; i < piece.count; ++i) {
      // Within the open window: one compare.
      if (inOpen(piece.stamp[i])) [[likely]] {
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
  // Whether a stamp is within the open window: one compare.
  bool inOpen(std::int32_t stamp) const {
    return static_cast<std::uint64_t>(std::int64_t{stamp} - openStart_) < interval_;
  }
  // An event outside the open window: a later window opens, or it is late.
  void elsewhere(const EventPiece& piece, std::size_t i, GroupTable& groups);
  // Reduces the open window to its rows (whole, when it is the first).
  void closeOpen(GroupTable& groups, bool keepWhole);

  // While there is only one group, the open window's values are held as
  // they come, and a window closed with no more than kHeldValues is reduced
  // to its figures from them through a table of counts by value: no
  // distribution is made but for the windows kept whole, which costs less
  // per event. More values, or a second group, go into the
  // distributions as before.
  static constexpr std::size_t kHeldValues = 16384;
  // Values below kHeldLimit - 1 have a counter each when reduced.
  static constexpr std::uint32_t kHeldLimit = 16384;
  static_assert(kRunPieceEvents <= kHeldValues);
  void hold(std::uint32_t dwell, std::uint32_t mill) {
    if (held_ == kHeldValues) [[unlikely]] {
      spillHeld();
    }
    heldDwell_[held_] = dwell;
    heldMill_[held_] = mill;
    ++held_;
  }
  // Adds the held values to the open window's distributions of group 0.
  void spillHeld();
  void stopHolding();
  // The row of the held values of group 0, with the run's percentiles.
  WindowRow heldRow(const GroupSummary& group);
  // Counts the held values of both fields into their tables. True with
  // each field's maximum in `largest...`; false with a bound on both below
  // kHeldLimit, each maximum then found by reduceHeld.
  bool countHeld(std::uint32_t& largestDwell, std::uint32_t& largestMill);
  // The percentiles of the held values of one field, counted into `counts`
  // (which it leaves all 0), into `values` (in the run's order; `ranks`
  // ascending, each with its percentile's place); `largest` the field's
  // maximum after, and before when `largestKnown`, else a bound on it.
  using HeldRanks = std::vector<std::pair<std::uint64_t, std::size_t>>;
  void reduceHeld(const std::uint32_t* held, std::uint16_t* counts, std::uint32_t& largest,
                  bool largestKnown, const HeldRanks& ranks, std::uint32_t* values);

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
  bool holding_ = true;
  std::size_t held_ = 0;
  std::unique_ptr<std::uint32_t[]> heldDwell_;
  std::unique_ptr<std::uint32_t[]> heldMill_;
  std::unique_ptr<std::uint16_t[]> heldCounts_;  // 2 x kHeldLimit, all 0 between reductions
};

}  // namespace kumv::stats
