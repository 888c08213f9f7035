/*
 * Splits the Stamp axis into windows of W stamps and keeps one row per group and window, kept
 * sorted by rowBefore with late rows last. mergeWindowSeries joins two series by concatenating
 * their rows, sending keys without a row of their own into each window's pooled row,
 * stable-sorting, and folding neighbours that sameRow calls equal. Rows keep either their whole
 * distributions or stored percentile figures laid out as n dwell values then n mill values;
 * adoptPercentiles rearranges that layout and rowPercentiles reads it back. intervalWithin picks
 * the W that a scan uses to stay within its window bound.
 */
#include "kumv_stats/model/window_series.h"

#include <algorithm>
#include <iterator>

namespace kumv::stats {
namespace {

// floor(a / b) for b > 0.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  // Integer division truncates toward zero, so a negative quotient with a remainder is one too
  // high: a = -7, b = 2 gives q = -3, and -6 > -7, so the result is -4.
  const std::int64_t q = a / b;
  return q * b > a ? q - 1 : q;
}

// The count of windows from the one holding minStamp to the one holding maxStamp, both included:
// stamps -1 and 10 with W = 5 lie in windows -1 and 2, so 2 - (-1) + 1 = 4.
std::int64_t windowsSpanned(std::int64_t minStamp, std::int64_t maxStamp, std::uint64_t interval) {
  const auto w = static_cast<std::int64_t>(interval);
  return floorDivide(maxStamp, w) - floorDivide(minStamp, w) + 1;
}

// Must agree with rowBefore on what counts as equal: late rows ignore their window field and
// pooled rows ignore their key, so after sorting, rows that should add are adjacent.
bool sameRow(const WindowRow& a, const WindowRow& b) {
  return a.late == b.late && (a.late || a.window == b.window) && a.pooled == b.pooled &&
         (a.pooled || a.key == b.key);
}

}  // namespace

// A strict order: a late row follows every windowed row, and a pooled row follows the keyed rows
// of its window.
bool rowBefore(const WindowRow& a, const WindowRow& b) {
  if (a.late != b.late) return b.late;
  if (!a.late && a.window != b.window) return a.window < b.window;
  if (a.pooled != b.pooled) return b.pooled;
  return !a.pooled && a.key < b.key;
}

std::int64_t windowStart(std::int64_t window, std::uint64_t interval) {
  return window * static_cast<std::int64_t>(interval);
}

std::int64_t windowEnd(std::int64_t window, std::uint64_t interval) {
  return windowStart(window, interval) + static_cast<std::int64_t>(interval) - 1;
}

// Relies on the rows being sorted, so each window's rows are contiguous; only the first row of
// each windowed run is counted.
std::size_t windowCount(const WindowSeries& series) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < series.rows.size(); ++i) {
    const WindowRow& row = series.rows[i];
    if (!row.late && (i == 0 || series.rows[i - 1].window != row.window)) ++count;
  }
  return count;
}

// `counted` is the last row seen without known figures; a new window is counted only when its late
// flag or window differs from that row's. Rows with their whole window are skipped because their
// figures can always be computed.
std::size_t windowsWithoutPercentiles(const WindowSeries& series) {
  std::size_t count = 0;
  const WindowRow* counted = nullptr;
  for (const WindowRow& row : series.rows) {
    if (row.whole || row.percentilesKnown) continue;
    if (counted == nullptr || counted->late != row.late || counted->window != row.window) ++count;
    counted = &row;
  }
  return count;
}

// A whole window is queried afresh for the requested percentiles. Otherwise the stored figures are
// used only if their length is exactly twice the list's, and the first half goes to dwell and the
// second to mill.
bool rowPercentiles(const WindowRow& row, const std::vector<std::string>& percentiles,
                    std::vector<std::uint32_t>& dwell, std::vector<std::uint32_t>& mill) {
  dwell.clear();
  mill.clear();
  if (row.whole) {
    dwell.resize(percentiles.size());
    mill.resize(percentiles.size());
    row.whole->dwell.valuesAtPercentiles(percentiles.data(), percentiles.size(), dwell.data());
    row.whole->mill.valuesAtPercentiles(percentiles.data(), percentiles.size(), mill.data());
    return true;
  }
  if (!row.percentilesKnown || row.percentiles.size() != 2 * percentiles.size()) return false;
  dwell.assign(row.percentiles.begin(),
               row.percentiles.begin() + static_cast<std::ptrdiff_t>(percentiles.size()));
  mill.assign(row.percentiles.begin() + static_cast<std::ptrdiff_t>(percentiles.size()),
              row.percentiles.end());
  return true;
}

// `from[i]` is the position of the i-th wanted percentile in the old list, or `had` when it is
// missing. For example, old [p50, p90, p99] and new [p99, p50] give from = [2, 0], so [d50, d90,
// d99, m50, m90, m99] becomes [d99, d50, m99, m50]. If any is missing, every stored row loses its
// figures.
void adoptPercentiles(WindowSeries& series, const std::vector<std::string>& percentiles) {
  if (series.percentiles == percentiles) return;
  const std::size_t had = series.percentiles.size();
  std::vector<std::size_t> from;
  for (const std::string& p : percentiles) {
    const auto found = std::find(series.percentiles.begin(), series.percentiles.end(), p);
    from.push_back(static_cast<std::size_t>(found - series.percentiles.begin()));
  }
  const bool all = std::all_of(from.begin(), from.end(), [had](std::size_t i) { return i < had; });
  for (WindowRow& row : series.rows) {
    if (row.whole || !row.percentilesKnown) continue;
    if (!all) {
      row.percentilesKnown = false;
      row.percentiles.clear();
      continue;
    }
    std::vector<std::uint32_t> kept;
    for (const std::size_t field : {std::size_t{0}, had}) {
      for (const std::size_t i : from) kept.push_back(row.percentiles[field + i]);
    }
    row.percentiles = std::move(kept);
  }
  series.percentiles = percentiles;
}

// The figures use the same n-dwell-then-n-mill layout as adoptPercentiles; the whole window is not
// kept, so percentilesKnown stays at its default of true.
WindowRow closedRow(std::int64_t window, const GroupKey& key, bool pooled, const WholeWindow& whole,
                    const std::vector<std::string>& percentiles) {
  WindowRow row;
  row.window = window;
  row.key = key;
  row.pooled = pooled;
  row.count = whole.dwell.count();
  row.dwellMax = whole.dwell.max();
  row.millMax = whole.mill.max();
  const std::size_t n = percentiles.size();
  row.percentiles.resize(2 * n);
  whole.dwell.valuesAtPercentiles(percentiles.data(), n, row.percentiles.data());
  whole.mill.valuesAtPercentiles(percentiles.data(), n, row.percentiles.data() + n);
  return row;
}

void mergeWindowSeries(WindowSeries& whole, const WindowSeries& part,
                       const std::vector<GroupKey>& ownKeys) {
  // A part without windows leaves `whole` untouched. A `whole` without windows takes the part's
  // interval and percentile list.
  if (part.interval == 0) return;
  if (whole.interval == 0) {
    whole.interval = part.interval;
    whole.percentiles = part.percentiles;
  }
  // The stamp range is widened only by a side that saw stamps, so a side's zero defaults never
  // count as stamps.
  if (part.stamped) {
    whole.minStamp = whole.stamped ? std::min(whole.minStamp, part.minStamp) : part.minStamp;
    whole.maxStamp = whole.stamped ? std::max(whole.maxStamp, part.maxStamp) : part.maxStamp;
    whole.stamped = true;
  }
  whole.overflowed = whole.overflowed || part.overflowed;

  std::vector<WindowRow> rows;
  rows.reserve(whole.rows.size() + part.rows.size());
  std::move(whole.rows.begin(), whole.rows.end(), std::back_inserter(rows));
  rows.insert(rows.end(), part.rows.begin(), part.rows.end());
  // A key without a row of its own in the merge is in its pooled row.
  for (WindowRow& row : rows) {
    // binary_search needs ownKeys in key order. The key is cleared so that every relabelled row
    // matches its window's pooled row in sameRow.
    if (!row.pooled && !std::binary_search(ownKeys.begin(), ownKeys.end(), row.key)) {
      row.pooled = true;
      row.key = {};
    }
  }
  // stable_sort keeps the rows of `whole` ahead of equal rows of `part`, so the row folded into is
  // always the earliest one.
  std::stable_sort(rows.begin(), rows.end(), rowBefore);
  whole.rows.clear();
  for (WindowRow& row : rows) {
    if (whole.rows.empty() || !sameRow(whole.rows.back(), row)) {
      whole.rows.push_back(std::move(row));
      continue;
    }
    WindowRow& into = whole.rows.back();
    into.count += row.count;
    into.dwellMax = std::max(into.dwellMax, row.dwellMax);
    into.millMax = std::max(into.millMax, row.millMax);
    // Two stored percentile lists cannot be combined, so unless both sides are whole, the merged
    // row keeps only its count and maxima.
    if (into.whole && row.whole) {
      // Both sides fit: their groups' counts, these among them, were checked.
      static_cast<void>(into.whole->dwell.merge(row.whole->dwell));
      static_cast<void>(into.whole->mill.merge(row.whole->mill));
    } else {
      into.whole.reset();
      into.percentilesKnown = false;
      into.percentiles.clear();
    }
  }
  // Held to the end of the run: no room to spare.
  whole.rows.shrink_to_fit();
}

std::uint64_t intervalWithin(std::int64_t minStamp, std::int64_t maxStamp, std::size_t maxWindows) {
  const auto most = static_cast<std::int64_t>(maxWindows);
  // With equal stamps, W = 1 already gives a single window. When even kLargestInterval spans more
  // than `most`, no interval fits.
  if (minStamp == maxStamp) return 1;
  if (windowsSpanned(minStamp, maxStamp, kLargestInterval) > most) return 0;
  if (most == 1) {
    // One window holds them all only as window 0 (from 0 to W - 1) or
    // window -1 (from -W to -1): the smallest W is then known.
    return minStamp >= 0 ? static_cast<std::uint64_t>(maxStamp) + 1
                         : static_cast<std::uint64_t>(-minStamp);
  }
  // Stamps d apart span at most floor(d / W) + 2 windows, fewer as W grows:
  // from W = floor(d / (N - 1)) + 1 on, at most N.
  const auto span = static_cast<std::uint64_t>(maxStamp - minStamp);
  // A worked example: stamps 0 to 100 with most = 5 start at W = 100 / 4 + 1 = 26, which spans 4
  // windows. The loop steps down while each W - 1 still fits, through 25 to 21, and stops because
  // W = 20 spans 6. The result is 21.
  std::uint64_t w =
      most >= 2 ? std::min(span / static_cast<std::uint64_t>(most - 1) + 1, kLargestInterval)
                : kLargestInterval;
  // Below that the count is not monotonic: step down while each fits, for
  // a while (far enough for the bounds people use; the answer stays safe).
  for (int steps = 0; steps < (1 << 20) && w > 1; ++steps) {
    // The loop stops at the first W - 1 that does not fit, so any smaller interval beyond it is
    // never tried; the cap of 2^20 steps bounds the work.
    if (windowsSpanned(minStamp, maxStamp, w - 1) > most) break;
    --w;
  }
  return w;
}

}  // namespace kumv::stats
