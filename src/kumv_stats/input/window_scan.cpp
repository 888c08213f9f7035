/*
 * Splits a run's events into windows of `interval` stamps and turns each closed window into
 * WindowRow entries, one for each group with events in it. elsewhere places an event: into a
 * per-group late distribution when its window lies before the open one, or else it closes the open
 * window and opens the event's window. The first window closed keeps whole distributions; later
 * ones keep only maxima and percentiles, through closedRow or heldRow. In holding mode, events go
 * raw into fixed buffers, and heldRow reduces them with per-value counters instead of building a
 * distribution; spillHeld moves them into group 0's distribution when that is needed. finish
 * closes the last window with whole states, adds the late rows and returns all rows sorted by
 * rowBefore.
 */
#include "kumv_stats/input/window_scan.h"

#include <algorithm>

namespace kumv::stats {
// The value buffers start uninitialised because only their first held_ entries are ever read. The
// counters (kHeldLimit for dwell, then kHeldLimit for mill) start at zero, as countHeld and
// reduceHeld require.
WindowScan::WindowScan(const WindowSettings& settings)
    : settings_(settings),
      interval_(settings.interval),
      heldDwell_(std::make_unique_for_overwrite<std::uint32_t[]>(kHeldValues)),
      heldMill_(std::make_unique_for_overwrite<std::uint32_t[]>(kHeldValues)),
      heldCounts_(std::make_unique<std::uint16_t[]>(std::size_t{2} * kHeldLimit)) {}

void WindowScan::spillHeld() {
  // Held values count as group 0's events, so they join open_[0]'s distributions and the buffers
  // are emptied.
  if (held_ == 0) return;
  if (open_.empty()) open_.resize(1);
  WholeWindow& open = open_[0];
  for (std::size_t i = 0; i < held_; ++i) {
    open.dwell.add(heldDwell_[i]);
    open.mill.add(heldMill_[i]);
  }
  held_ = 0;
}

void WindowScan::stopHolding() {
  // Held values are flushed before holding ends so that no held event is lost.
  spillHeld();
  holding_ = false;
}

bool WindowScan::countHeld(std::uint32_t& largestDwell, std::uint32_t& largestMill) {
  constexpr std::uint32_t kTop = kHeldLimit - 1;
  std::uint16_t* const dwellCounts = heldCounts_.get();
  std::uint16_t* const millCounts = dwellCounts + kHeldLimit;
  const std::uint32_t* const dwells = heldDwell_.get();
  const std::uint32_t* const mills = heldMill_.get();
  // A counter per value below kTop and one for all from there on, both
  // fields in one pass. Most windows hold no value past kTop, as an or of
  // all (a pass the compiler vectorises) tells: their values need no clamp,
  // and their maxima are found from the counters.
  std::uint32_t any = 0;
  for (std::size_t i = 0; i < held_; ++i) any |= dwells[i] | mills[i];
  if (any <= kTop) {
    for (std::size_t i = 0; i < held_; ++i) {
      ++dwellCounts[dwells[i]];
      ++millCounts[mills[i]];
    }
    // The or of the values is at least every value, so it bounds both maxima from above: values 3
    // and 4 give 7 while the maximum is 4. Returning false tells reduceHeld to find the true
    // maximum from the counters.
    largestDwell = any;
    largestMill = any;
    return false;
  }
  std::uint32_t dwellMax = 0;
  std::uint32_t millMax = 0;
  for (std::size_t i = 0; i < held_; ++i) {
    const std::uint32_t dwell = dwells[i];
    const std::uint32_t mill = mills[i];
    dwellMax = std::max(dwellMax, dwell);
    millMax = std::max(millMax, mill);
    // Values from kTop up share the last counter; their exact maxima were taken just above.
    ++dwellCounts[std::min(dwell, kTop)];
    ++millCounts[std::min(mill, kTop)];
  }
  largestDwell = dwellMax;
  largestMill = millMax;
  return true;
}

void WindowScan::reduceHeld(const std::uint32_t* held, std::uint16_t* counts,
                            std::uint32_t& largest, bool largestKnown, const HeldRanks& ranks,
                            std::uint32_t* values) {
  constexpr std::uint32_t kTop = kHeldLimit - 1;
  constexpr std::uint32_t kBlock = 64;
  static_assert(kHeldLimit % kBlock == 0);
  static_assert(kHeldValues <= UINT16_MAX, "a block's count fits 16 bits");
  // bound stops the block walk at the last counter that can be nonzero.
  const std::uint32_t bound = std::min(largest, kTop);
  std::uint32_t smallest = 0;
  while (counts[smallest] == 0) ++smallest;
  // If the first nonzero counter is the shared top one, every value is at least kTop, so the true
  // minimum is searched among the values themselves.
  if (smallest == kTop) smallest = *std::min_element(held, held + held_);
  // As ValueSummary::valuesAtPercentiles: the first and last ranks are the
  // extremes, the others the midpoint of their value's bucket within them.
  const std::uint64_t n = held_;
  std::size_t next = 0;
  // Ranks of 0 or 1 take the smallest value.
  for (; next < ranks.size() && ranks[next].first <= 1; ++next) {
    values[ranks[next].second] = smallest;
  }
  const std::size_t middle = next;
  std::size_t end = ranks.size();
  while (end > next && ranks[end - 1].first >= n) --end;
  bool known = true;
  std::uint64_t below = 0;
  // The blocks up to the last rank's, or when the largest value is not
  // known, up to the block where the count reaches every value.
  for (std::uint32_t block = 0; block <= bound && (next < end || !largestKnown); block += kBlock) {
    const std::uint16_t* const counted = counts + block;
    std::uint16_t sum = 0;
    for (std::uint32_t i = 0; i < kBlock; ++i) sum = static_cast<std::uint16_t>(sum + counted[i]);
    // When the largest value is unknown, the block where the running total reaches n holds it, and
    // that block's highest nonzero counter gives it.
    if (!largestKnown && below + sum == n) {
      std::uint32_t top = block + kBlock - 1;
      while (counts[top] == 0) --top;
      largest = top;
      largestKnown = true;
    }
    const std::uint64_t through = below + sum;
    if (next == end || ranks[next].first - below > sum) {
      below = through;
      continue;
    }
    for (std::uint32_t value = block; value < block + kBlock && next < end; ++value) {
      const std::uint64_t here = counts[value];
      // Several ranks can fall on one value; each takes that value's bucket midpoint, raised to at
      // least the smallest value.
      while (next < end && ranks[next].first - below <= here) {
        if (value == kTop) {
          // Values from kTop on are not told apart by their counter.
          known = false;
          next = end;
          break;
        }
        const std::uint32_t bucket = ValueSummary::bucketOf(value);
        const std::uint32_t mid =
            ValueSummary::bucketLow(bucket) + ValueSummary::bucketWidth(bucket) / 2;
        values[ranks[next++].second] = std::max(mid, smallest);
      }
      below += here;
    }
    below = through;
  }
  // The largest value known now: no middle rank's value passes it.
  for (std::size_t i = middle; i < end; ++i) {
    values[ranks[i].second] = std::min(values[ranks[i].second], largest);
  }
  for (std::size_t i = end; i < ranks.size(); ++i) values[ranks[i].second] = largest;
  // Only counters up to the largest value (or kTop) can be nonzero, so clearing them leaves this
  // half of the counters all zero for the next window.
  std::fill(counts, counts + std::min(largest, kTop) + 1, std::uint16_t{0});
  if (!known) {
    // Rare with latencies: the values go into a distribution after all.
    ValueSummary distribution;
    // The distribution recomputes every percentile in settings order and overwrites the values set
    // above; the counters were already cleared.
    for (std::size_t i = 0; i < held_; ++i) distribution.add(held[i]);
    distribution.valuesAtPercentiles(settings_.percentiles.data(), settings_.percentiles.size(),
                                     values);
  }
}

WindowRow WindowScan::heldRow(const GroupSummary& group) {
  WindowRow row;
  row.window = openWindow_;
  row.key = group.key;
  row.pooled = group.pooled;
  // All held_ events count toward this single group's row.
  row.count = held_;
  const std::vector<std::string>& percentiles = settings_.percentiles;
  const std::size_t n = percentiles.size();
  // Sorting (rank, index) pairs lets reduceHeld fill values in rank order while writing each one
  // back to its own percentile's slot.
  std::vector<std::pair<std::uint64_t, std::size_t>> ranks(n);
  for (std::size_t i = 0; i < n; ++i) {
    ranks[i] = {ValueSummary::rankAmong(held_, percentiles[i]), i};
  }
  std::sort(ranks.begin(), ranks.end());
  row.percentiles.resize(2 * n);
  // Both fields share one counting pass and its exactness flag; dwell fills percentiles [0, n) and
  // mill fills [n, 2n).
  const bool largestKnown = countHeld(row.dwellMax, row.millMax);
  reduceHeld(heldDwell_.get(), heldCounts_.get(), row.dwellMax, largestKnown, ranks,
             row.percentiles.data());
  reduceHeld(heldMill_.get(), heldCounts_.get() + kHeldLimit, row.millMax, largestKnown, ranks,
             row.percentiles.data() + n);
  // Emptied buffers start the next window.
  held_ = 0;
  return row;
}

void WindowScan::elsewhere(const EventPiece& piece, std::size_t i, GroupTable& groups) {
  if (overflowed_) return;
  const std::int64_t stamp = piece.stamp[i];
  const auto w = static_cast<std::int64_t>(interval_);
  // Floor division: stamp -7 with interval 5 gives -7 / 5 = -1 and a remainder of -2, so the
  // window is -2, covering stamps -10 to -6.
  const std::int64_t window = stamp / w - (stamp % w < 0 ? 1 : 0);
  // An event whose window lies before the open one does not reopen that window. It goes into a
  // per-group late distribution, resized to the current group count.
  if (anyOpen_ && window < openWindow_) {
    if (late_.size() <= piece.group[i]) late_.resize(groups.groupCount());
    late_[piece.group[i]].dwell.add(piece.dwell[i]);
    late_[piece.group[i]].mill.add(piece.mill[i]);
    return;
  }
  // keepWhole is true only while no window has yet been closed, so only the first closed window
  // keeps its whole distributions.
  if (anyOpen_) closeOpen(groups, !firstClosed_);
  firstClosed_ = firstClosed_ || anyOpen_;
  // windowsMade_ counts each window opened, the first included.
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
  if (holding_) {
    hold(piece.dwell[i], piece.mill[i]);
    return;
  }
  // open_ is indexed by group and must already hold an entry for this group.
  WholeWindow& open = open_[piece.group[i]];
  open.dwell.add(piece.dwell[i]);
  open.mill.add(piece.mill[i]);
}

void WindowScan::closeOpen(GroupTable& groups, bool keepWhole) {
  if (held_ > 0) {
    // When rows need not be whole and group 0's distribution is empty, the held values alone make
    // group 0's row through the counters. This path visits no other group's open window.
    if (!keepWhole && open_[0].dwell.empty()) {
      rows_.push_back(heldRow(groups.group(0)));
      return;
    }
    // Otherwise the held values join group 0's distribution, and the window is closed the ordinary
    // way.
    spillHeld();
  }
  for (std::size_t g = 0; g < open_.size(); ++g) {
    WholeWindow& window = open_[g];
    // Groups with no events in this window get no row.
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
    // The entry is reset so it can serve the next window.
    window = WholeWindow{};
  }
}

WindowSeries WindowScan::finish(GroupTable& groups) {
  // The last open window is closed with whole states.
  if (anyOpen_) closeOpen(groups, true);
  // Each group with late events gets one late row, holding its whole state and no window index.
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
  // Sorting puts late rows and window rows in the order rowBefore sets, which is the order
  // WindowsReading::row requires.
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
