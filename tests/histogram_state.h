// Puts a histogram into a given settled state, for tests of its readers.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "analysis/auto_range_histogram.h"

namespace kumv {

struct HistogramStateAccess {
  // A settled histogram with bins of `width` from `rangeLow`, the given
  // non-empty bins, and held values.
  static void set(AutoRangeHistogram& h, std::uint32_t width, std::uint64_t rangeLow,
                  const std::map<int, std::uint32_t>& counts,
                  const std::vector<std::uint32_t>& lowHeld = {},
                  const std::vector<std::uint32_t>& highHeld = {}) {
    static constexpr std::uint32_t kLadder[] = {
        1,     5,     10,     50,     100,     500,     1000,     5000,
        10000, 50000, 100000, 500000, 1000000, 5000000, 10000000, 100000000};
    for (std::int32_t step = 0; step < 16; ++step) {
      if (kLadder[step] == width) h.setRange(rangeLow, step);
    }
    for (int i = 0; i < h.binCount_; ++i) h.bins_[i] = 0;
    for (const auto& [bin, count] : counts) {
      h.bins_[bin] = count;
    }
    h.lowOutlierCount_ = static_cast<std::int32_t>(lowHeld.size());
    for (std::size_t i = 0; i < lowHeld.size(); ++i) h.lowOutliers_[i] = lowHeld[i];
    h.highOutlierCount_ = static_cast<std::int32_t>(highHeld.size());
    for (std::size_t i = 0; i < highHeld.size(); ++i) h.highOutliers_[i] = highHeld[i];
    h.holdOutliers_ = false;
    h.settled_ = true;
  }
};

}  // namespace kumv
