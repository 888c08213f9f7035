#include "kumv_stats/input/window_scan.h"

#include <algorithm>

namespace kumv::stats {

WindowScan::WindowScan(const WindowSettings& settings)
    : settings_(settings), interval_(settings.interval) {}

void WindowScan::elsewhere(const EventPiece& piece, std::size_t i, GroupTable& groups) {
  if (overflowed_) return;
  const std::int64_t stamp = piece.stamp[i];
  const auto w = static_cast<std::int64_t>(interval_);
  const std::int64_t window = stamp / w - (stamp % w < 0 ? 1 : 0);
  if (anyOpen_ && window < openWindow_) {
    if (late_.size() <= piece.group[i]) late_.resize(groups.groupCount());
    late_[piece.group[i]].dwell.add(piece.dwell[i]);
    late_[piece.group[i]].mill.add(piece.mill[i]);
    return;
  }
  if (anyOpen_) closeOpen(groups, !firstClosed_);
  firstClosed_ = firstClosed_ || anyOpen_;
  if (++windowsMade_ > settings_.maxWindows) {
    // Past the bound the run fails; the scan goes on for the stamps alone.
    overflowed_ = true;
    rows_.clear();
    rows_.shrink_to_fit();
    anyOpen_ = false;
    openStart_ = INT64_MIN / 2;
    return;
  }
  anyOpen_ = true;
  openWindow_ = window;
  openStart_ = windowStart(window, interval_);
  WholeWindow& open = open_[piece.group[i]];
  open.dwell.add(piece.dwell[i]);
  open.mill.add(piece.mill[i]);
}

void WindowScan::closeOpen(GroupTable& groups, bool keepWhole) {
  for (std::size_t g = 0; g < open_.size(); ++g) {
    WholeWindow& window = open_[g];
    if (window.dwell.empty()) continue;
    const GroupSummary& group = groups.group(static_cast<std::uint32_t>(g));
    if (keepWhole) {
      WindowRow row;
      row.window = openWindow_;
      row.key = group.key;
      row.pooled = group.pooled;
      row.count = window.dwell.count();
      row.dwellMax = window.dwell.max();
      row.millMax = window.mill.max();
      row.whole = WholeWindowBox(std::move(window));
      rows_.push_back(std::move(row));
    } else {
      rows_.push_back(
          closedRow(openWindow_, group.key, group.pooled, window, settings_.percentiles));
    }
    window = WholeWindow{};
  }
}

WindowSeries WindowScan::finish(GroupTable& groups) {
  if (anyOpen_) closeOpen(groups, true);
  for (std::size_t g = 0; g < late_.size(); ++g) {
    WholeWindow& window = late_[g];
    if (window.dwell.empty()) continue;
    const GroupSummary& group = groups.group(static_cast<std::uint32_t>(g));
    WindowRow row;
    row.late = true;
    row.key = group.key;
    row.pooled = group.pooled;
    row.count = window.dwell.count();
    row.dwellMax = window.dwell.max();
    row.millMax = window.mill.max();
    row.whole = WholeWindowBox(std::move(window));
    rows_.push_back(std::move(row));
  }
  std::sort(rows_.begin(), rows_.end(), rowBefore);
  // Held to the end of the run: no room to spare.
  rows_.shrink_to_fit();
  WindowSeries series;
  series.interval = interval_;
  series.stamped = stamped_;
  series.minStamp = minStamp_;
  series.maxStamp = maxStamp_;
  series.overflowed = overflowed_;
  series.percentiles = settings_.percentiles;
  series.rows = std::move(rows_);
  return series;
}

}  // namespace kumv::stats
