#include "analysis/auto_range_histogram.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <iterator>

namespace kumv {
namespace {

// Bin widths, each dividing every larger one; from 10,000,000 the ladder
// goes straight to 100,000,000 and ends there.
constexpr std::uint32_t kWidthLadder[] = {1,       5,       10,       50,       100,    500,
                                          1000,    5000,    10000,    50000,    100000, 500000,
                                          1000000, 5000000, 10000000, 100000000};
constexpr std::int32_t kLastWidthStep = std::size(kWidthLadder) - 1;

// Divides any offset below 2^32 by a width w (1 to 2^32) exactly as the
// high 64 bits of (offset + 1) * M with M = floor((2^64 - 1) / w). With
// offset = q w + t (0 <= t < w), (offset + 1) M / 2^64 is (offset + 1) / w,
// which lies in (q, q + 1], less (offset + 1)(1 + r) / (w 2^64) for the
// remainder r < w of 2^64 - 1: a loss above 0 and at most 2^-32 <= 1 / w,
// so the floor is q whether t + 1 is w or not.
constexpr std::uint64_t multiplierOf(std::uint32_t width) { return ~std::uint64_t{0} / width; }

constexpr std::uint32_t divideByMultiplier(std::uint64_t offset, std::uint64_t multiplier) {
  return static_cast<std::uint32_t>((UInt128{offset + 1} * multiplier) >> 64);
}

// Each width on the bin edges and at the end of the 32-bit range.
constexpr bool dividesExactly(std::uint32_t width) {
  const std::uint64_t m = multiplierOf(width);
  const std::uint64_t last = 0xFFFFFFFF;
  for (const std::uint64_t q :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{7}, last / width - 1, last / width}) {
    for (const std::uint64_t t : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{width} - 1}) {
      const std::uint64_t offset = q * width + t;
      if (offset > last) continue;
      if (divideByMultiplier(offset, m) != offset / width) return false;
    }
  }
  return divideByMultiplier(last, m) == last / width;
}

static_assert(std::all_of(std::begin(kWidthLadder), std::end(kWidthLadder), dividesExactly),
              "every ladder width divides exactly by its multiplier");

std::int32_t nextWidthStep(std::int32_t step) { return std::min(step + 1, kLastWidthStep); }

// Removes slot `slot`, moving the later values forward and clearing the slot
// that falls free at the end.
void removeSlot(std::uint32_t* list, std::int32_t& count, std::int32_t slot) {
  for (std::int32_t i = slot; i + 1 < count; ++i) list[i] = list[i + 1];
  --count;
  list[count] = 0;
}

}  // namespace

AutoRangeHistogram::AutoRangeHistogram(std::int32_t binCount, std::int32_t outlierCapacity,
                                       std::uint32_t outlierReach)
    : binCount_(binCount),
      outlierCapacity_(outlierCapacity),
      outlierReach_(outlierReach),
      storage_(std::make_unique<std::uint32_t[]>(2 * static_cast<std::size_t>(binCount) +
                                                 2 * static_cast<std::size_t>(outlierCapacity))),
      bins_(storage_.get()),
      scratchBins_(bins_ + binCount),
      lowOutliers_(scratchBins_ + binCount),
      highOutliers_(lowOutliers_ + outlierCapacity) {
  assert(binCount >= kMinBinCount && outlierCapacity >= 0);
}

std::uint64_t AutoRangeHistogram::binnedTotal() const {
  std::uint64_t total = 0;
  for (std::int32_t i = 0; i < binCount_; ++i) total += bins_[i];
  return total;
}

void AutoRangeHistogram::setRange(std::uint64_t start, std::int32_t widthStep) {
  widthStep_ = widthStep;
  binWidth_ = kWidthLadder[widthStep];
  widthMultiplier_ = multiplierOf(binWidth_);
  rangeLow_ = start;
  rangeSpan_ = static_cast<std::uint64_t>(binCount_) * binWidth_;
  rangeHigh_ = start + rangeSpan_;
}

bool AutoRangeHistogram::routeValue(std::uint32_t value) {
  if (!holdOutliers_) {
    if (value < rangeLow_ || value >= rangeHigh_) refitRange(value);
    return false;
  }
  if (value < rangeLow_ || !counting()) {
    holdValue(lowOutliers_, lowOutlierCount_, true, value);
    return true;
  }
  if (value < rangeHigh_) return false;
  holdValue(highOutliers_, highOutlierCount_, false, value);
  return true;
}

void AutoRangeHistogram::holdValue(std::uint32_t* list, std::int32_t& count, bool keepSmallest,
                                   std::uint32_t value) {
  if (count != outlierCapacity_) {
    list[count++] = value;
    return;
  }
  // The list keeps the most extreme values; the least extreme of the full
  // list and the new value is carried out and counted. Equal values stay put.
  std::uint32_t carried = value;
  for (std::int32_t i = 0; i < count; ++i) {
    if (keepSmallest ? list[i] > carried : list[i] < carried) std::swap(list[i], carried);
  }
  refitRange(carried);
  placeValue(carried);
}

void AutoRangeHistogram::refitRange(std::uint32_t value) {
  Fit fit;
  if (!counting()) {
    fit = fitRange(value, value);
  } else {
    std::uint64_t spanLow = 0;
    std::uint64_t spanHigh = 0;
    occupiedSpan(spanLow, spanHigh);
    fit =
        fitRange(std::min<std::uint64_t>(value, spanLow), std::max<std::uint64_t>(value, spanHigh));
    // Each old bin lies wholly inside the new bin that holds its lower bound.
    const std::uint32_t newWidth = kWidthLadder[fit.widthStep];
    std::fill_n(scratchBins_, binCount_, 0u);
    for (std::int32_t j = 0; j < binCount_; ++j) {
      if (bins_[j] == 0) continue;
      const std::uint64_t lower = rangeLow_ + static_cast<std::uint64_t>(j) * binWidth_;
      assert(lower >= fit.start && lower < fit.end);
      scratchBins_[(lower - fit.start) / newWidth] += bins_[j];
    }
    std::copy_n(scratchBins_, binCount_, bins_);
  }
  setRange(fit.start, fit.widthStep);
  mergeCovered(lowOutliers_, lowOutlierCount_);
  mergeCovered(highOutliers_, highOutlierCount_);
}

AutoRangeHistogram::Fit AutoRangeHistogram::fitRange(std::uint64_t lo, std::uint64_t hi) const {
  const auto bins = static_cast<std::uint64_t>(binCount_);
  if (!counting()) {
    const std::uint64_t start = lo < bins ? 0 : lo - bins / 2 - 1;
    return {start, start + bins, 0};
  }
  std::int32_t step = widthStep_;
  for (;;) {
    const std::uint64_t width = kWidthLadder[step];
    const std::uint64_t base = std::min(lo, rangeLow_) / width * width;
    const std::uint64_t e = (lo - base) / width;
    const std::uint64_t f = (hi - base) / width;
    if (f - e >= bins) {
      step = nextWidthStep(step);
      continue;
    }
    const std::uint64_t shift = (bins - (f - e)) / 2;
    const std::uint64_t start = e >= shift ? base + (e - shift) * width : base;
    return {start, start + bins * width, step};
  }
}

void AutoRangeHistogram::occupiedSpan(std::uint64_t& spanLow, std::uint64_t& spanHigh) const {
  spanLow = 0;
  spanHigh = 0;
  std::int32_t first = 0;
  while (first < binCount_ && bins_[first] == 0) ++first;
  if (first == binCount_) return;
  std::int32_t last = binCount_ - 1;
  while (bins_[last] == 0) --last;
  spanLow = rangeLow_ + static_cast<std::uint64_t>(first) * binWidth_;
  spanHigh = rangeLow_ + static_cast<std::uint64_t>(last + 1) * binWidth_ - 1;
}

void AutoRangeHistogram::mergeCovered(std::uint32_t* list, std::int32_t& count) {
  // Only values inside the new range are counted; one outside it stays held
  // (this happens only while a histogram that had counted nothing settles).
  std::int32_t slot = 0;
  while (slot < count) {
    const std::uint32_t value = list[slot];
    if (value >= rangeLow_ && value < rangeHigh_) {
      placeValue(value);
      removeSlot(list, count, slot);
    } else {
      ++slot;
    }
  }
}

void AutoRangeHistogram::settle() {
  // The limits stand as the range was before any merge, also when a merge
  // below refits it.
  const std::uint64_t reach = static_cast<std::uint64_t>(outlierReach_) * binWidth_;
  const std::int64_t lowLimit =
      static_cast<std::int64_t>(rangeLow_) - static_cast<std::int64_t>(reach);
  const std::uint64_t highLimit = rangeHigh_ + reach;
  holdOutliers_ = false;
  std::int32_t slot = 0;
  while (slot < lowOutlierCount_) {
    const std::uint32_t value = lowOutliers_[slot];
    if (static_cast<std::int64_t>(value) >= lowLimit) {
      removeSlot(lowOutliers_, lowOutlierCount_, slot);
      add(value);
    } else {
      ++slot;
    }
  }
  slot = 0;
  while (slot < highOutlierCount_) {
    const std::uint32_t value = highOutliers_[slot];
    if (value < highLimit) {
      removeSlot(highOutliers_, highOutlierCount_, slot);
      add(value);
    } else {
      ++slot;
    }
  }
  settled_ = true;
}

std::uint32_t AutoRangeHistogram::binAt(std::int32_t index, std::uint32_t& lowerBound,
                                        std::uint32_t& upperBound) {
  if (index < 0 || index >= binCount_) return 0xFFFFFFFFu;
  if (!settled_) settle();
  // Reported in 32 bits: a histogram without values has width 0 and so the
  // upper bound 0xFFFFFFFF.
  lowerBound =
      static_cast<std::uint32_t>(rangeLow_ + static_cast<std::uint64_t>(index) * binWidth_);
  upperBound = lowerBound + binWidth_ - 1;
  return bins_[index];
}

}  // namespace kumv
