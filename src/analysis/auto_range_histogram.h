// A histogram of unsigned 32-bit values with a fixed number of equal-width
// bins whose range and width fit themselves to the values added. In holding
// mode the most extreme values below and above the range are kept apart in
// two short lists, so that a few far-off values do not widen the range.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "analysis/wide_unsigned.h"

namespace kumv {

class AutoRangeHistogram {
 public:
  // Smallest bin count for which widening always ends: at the widest width
  // any two 32-bit values lie at most 42 bins apart.
  static constexpr std::int32_t kMinBinCount = 43;

  // An empty histogram in holding mode; binCount is at least kMinBinCount.
  AutoRangeHistogram(std::int32_t binCount, std::int32_t outlierCapacity,
                     std::uint32_t outlierReach);
  AutoRangeHistogram(const AutoRangeHistogram&) = delete;
  AutoRangeHistogram& operator=(const AutoRangeHistogram&) = delete;
  ~AutoRangeHistogram() = default;

  // Counts or holds the value, refitting the range when needed. A value in
  // the range is counted at once in either mode; only one outside it (or any
  // value before the first fit) takes the way through routeValue.
  void add(std::uint32_t value) {
    const std::uint64_t offset = value - rangeLow_;  // wraps above rangeSpan_ when below
    if (offset < rangeSpan_) {
      ++bins_[binOf(offset)];
      return;
    }
    if (!routeValue(value)) placeValue(value);
  }

  // The count of bin `index` with its inclusive bounds. An index outside the
  // bins answers 0xFFFFFFFF and writes neither bound. The first call with a
  // valid index settles the histogram: held values within reach of the range
  // are merged back and holding mode ends.
  std::uint32_t binAt(std::int32_t index, std::uint32_t& lowerBound, std::uint32_t& upperBound);

  bool holdOutliers() const { return holdOutliers_; }
  // Only before the first value: a histogram that does not hold refits its
  // range for every value outside it.
  void setHoldOutliers(bool hold) { holdOutliers_ = hold; }

  // The held values in stored order.
  std::span<const std::uint32_t> lowOutliers() const {
    return {lowOutliers_, static_cast<std::size_t>(lowOutlierCount_)};
  }
  std::span<const std::uint32_t> highOutliers() const {
    return {highOutliers_, static_cast<std::size_t>(highOutlierCount_)};
  }

  // The state as it stands, without settling.
  std::int32_t binCount() const { return binCount_; }
  std::int32_t outlierCapacity() const { return outlierCapacity_; }
  std::span<const std::uint32_t> bins() const {
    return {bins_, static_cast<std::size_t>(binCount_)};
  }
  std::uint32_t binWidth() const { return binWidth_; }
  // Exact bounds: rangeHigh passes 2^32 at the widest widths.
  std::uint64_t rangeLow() const { return rangeLow_; }
  std::uint64_t rangeHigh() const { return rangeHigh_; }
  // The number of values counted in the bins, summed on request.
  std::uint64_t binnedTotal() const;
  bool settled() const { return settled_; }

 private:
  // Tests put histograms into states that the report and chart examples need.
  friend struct HistogramStateAccess;

  struct Fit {
    std::uint64_t start;
    std::uint64_t end;
    std::int32_t widthStep;
  };

  // True when the value was held, or was counted on the way.
  bool routeValue(std::uint32_t value);

  // Counts a value that lies in the range. No running total is kept: a
  // counter bumped for every value would chain each add to the one before.
  void placeValue(std::uint32_t value) { ++bins_[binOf(value - rangeLow_)]; }

  // The bin of an offset from rangeLow below rangeSpan_ (so below 2^32):
  // offset / binWidth as the high half of one 64 x 64-bit product.
  std::uint32_t binOf(std::uint64_t offset) const {
    return static_cast<std::uint32_t>((UInt128{offset + 1} * widthMultiplier_) >> 64);
  }

  // Whether values are counted yet: the value that makes the first fit is
  // always counted right after it, so this is the same as a total above 0.
  bool counting() const { return binWidth_ != 0; }

  // Bins of the ladder width `widthStep` from `start`.
  void setRange(std::uint64_t start, std::int32_t widthStep);
  void holdValue(std::uint32_t* list, std::int32_t& count, bool keepSmallest, std::uint32_t value);
  void refitRange(std::uint32_t value);
  Fit fitRange(std::uint64_t lo, std::uint64_t hi) const;
  void occupiedSpan(std::uint64_t& spanLow, std::uint64_t& spanHigh) const;
  void mergeCovered(std::uint32_t* list, std::int32_t& count);
  void settle();

  std::int32_t binCount_;
  std::int32_t outlierCapacity_;
  std::uint32_t outlierReach_;
  std::unique_ptr<std::uint32_t[]> storage_;
  std::uint32_t* bins_;
  std::uint32_t* scratchBins_;
  std::uint32_t binWidth_ = 0;
  std::int32_t widthStep_ = 0;  // index of binWidth_ on the width ladder
  std::uint64_t rangeLow_ = 0;
  std::uint64_t rangeHigh_ = 0;
  std::uint64_t rangeSpan_ = 0;  // rangeHigh_ - rangeLow_, 0 before the first fit
  // floor((2^64 - 1) / binWidth_), by which binOf divides.
  std::uint64_t widthMultiplier_ = 0;
  bool holdOutliers_ = true;
  bool settled_ = false;
  std::int32_t lowOutlierCount_ = 0;
  std::uint32_t* lowOutliers_;
  std::int32_t highOutlierCount_ = 0;
  std::uint32_t* highOutliers_;
};

}  // namespace kumv
