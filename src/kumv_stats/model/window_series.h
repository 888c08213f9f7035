// The events of a summary over the Stamp axis: window k holds the stamps
// k*W to (k+1)*W - 1, and each window has a row per group with events in it.
// A scan keeps only the figures of a window it has closed (count, maximum,
// the run's percentiles) and keeps its first and last windows whole, so
// that the summaries of parts of one recording merge exactly; events whose
// stamp comes after a later window's are late, and kept whole to the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/value_summary.h"
#include "kumv_stats/model/group_key.h"

namespace kumv::stats {

// What --interval and --max-windows ask of a scan.
struct WindowSettings {
  std::uint64_t interval = 0;  // W; 0: no windows
  std::size_t maxWindows = 10000;
  std::vector<std::string> percentiles;  // those of the rows it closes
};

inline constexpr std::uint64_t kLargestInterval = std::uint64_t{1} << 32;

// Both distributions of a row kept whole.
struct WholeWindow {
  ValueSummary dwell;
  ValueSummary mill;
};

// A copyable owner of a whole window, or none.
class WholeWindowBox {
 public:
  WholeWindowBox() = default;
  explicit WholeWindowBox(WholeWindow window)
      : window_(std::make_unique<WholeWindow>(std::move(window))) {}
  WholeWindowBox(const WholeWindowBox& other)
      : window_(other.window_ ? std::make_unique<WholeWindow>(*other.window_) : nullptr) {}
  WholeWindowBox& operator=(const WholeWindowBox& other) {
    if (this != &other) {
      window_ = other.window_ ? std::make_unique<WholeWindow>(*other.window_) : nullptr;
    }
    return *this;
  }
  WholeWindowBox(WholeWindowBox&&) noexcept = default;
  WholeWindowBox& operator=(WholeWindowBox&&) noexcept = default;
  ~WholeWindowBox() = default;

  explicit operator bool() const { return window_ != nullptr; }
  WholeWindow& operator*() const { return *window_; }
  WholeWindow* operator->() const { return window_.get(); }
  void reset() { window_.reset(); }

 private:
  std::unique_ptr<WholeWindow> window_;
};

// One group in one window (or in the late window).
struct WindowRow {
  std::int64_t window = 0;  // k; meaningless when late
  bool late = false;
  GroupKey key;
  bool pooled = false;  // the row 'other'; its key means nothing
  std::uint64_t count = 0;
  std::uint32_t dwellMax = 0;
  std::uint32_t millMax = 0;
  // Without the whole window: the run's percentiles, dwell's then mill's,
  // or none when they are not known.
  bool percentilesKnown = true;
  std::vector<std::uint32_t> percentiles;
  WholeWindowBox whole;
};

// Rows in order: windows ascending, the late rows last; within a window,
// groups in key order with the pooled row last.
bool rowBefore(const WindowRow& a, const WindowRow& b);

struct WindowSeries {
  std::uint64_t interval = 0;  // 0: the summary has no windows
  // The smallest and largest stamp of the events, when there are any.
  bool stamped = false;
  std::int64_t minStamp = 0;
  std::int64_t maxStamp = 0;
  // A scan that went past its --max-windows and stopped making windows.
  bool overflowed = false;
  // The percentiles that rows without their whole window keep, in order.
  std::vector<std::string> percentiles;
  std::vector<WindowRow> rows;
};

// Makes the rows keep `percentiles` in place of the series' own: those of
// a row that lacks any of them are not known.
void adoptPercentiles(WindowSeries& series, const std::vector<std::string>& percentiles);

// The first and last stamps of window k.
std::int64_t windowStart(std::int64_t window, std::uint64_t interval);
std::int64_t windowEnd(std::int64_t window, std::uint64_t interval);

// The distinct windows of the rows, the late window not counted.
std::size_t windowCount(const WindowSeries& series);
// The distinct windows with a row whose percentiles are not known.
std::size_t windowsWithoutPercentiles(const WindowSeries& series);

// The figures of a row for the series' percentiles (the run's): from its
// whole window, or as it keeps them; false when they are not known.
bool rowPercentiles(const WindowRow& row, const std::vector<std::string>& percentiles,
                    std::vector<std::uint32_t>& dwell, std::vector<std::uint32_t>& mill);

// The figures of a window reduced from its distributions.
WindowRow closedRow(std::int64_t window, const GroupKey& key, bool pooled, const WholeWindow& whole,
                    const std::vector<std::string>& percentiles);

// Adds `part` into `whole`: rows of the same window and group add (count
// and maximum exactly; whole windows merge whole; otherwise their
// percentiles are not known). A row whose key has no row of its own in
// `groups` (the merged summary's, in key order with the pooled row last)
// goes into the pooled row of its window.
void mergeWindowSeries(WindowSeries& whole, const WindowSeries& part,
                       const std::vector<GroupKey>& ownKeys);

// An interval from which on every interval up to kLargestInterval keeps the
// stamps from `minStamp` to `maxStamp` within `maxWindows` windows: the
// smallest such, unless each window would have to hold a million intervals'
// worth more; 0 when none does.
std::uint64_t intervalWithin(std::int64_t minStamp, std::int64_t maxStamp, std::size_t maxWindows);

}  // namespace kumv::stats
