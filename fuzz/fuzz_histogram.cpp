// The auto-range histogram over arbitrary streams of values, holding far
// values or not, with any bin count from the smallest allowed, any outlier
// capacity and reach, settled at the end or part-way through. After every
// add no value is lost and the held values lie outside the range; at the end
// every counted value sits in the bin that covers it, and reading any index,
// also outside the bins, stays inside the storage.
//
// Input: byte 0 bit 0 holding mode, bits 1-2 how values are coded (0: four
// bytes; 1: two bytes above a four-byte base; 2: one byte above that base;
// 3: a byte shifted left by the next byte mod 32); byte 1 the bin count above
// the smallest; byte 2 the outlier capacity (low four bits) and reach (high
// four bits); byte 3, when not 0, the number of values after which the
// histogram is read and so settled, before the rest is added.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "analysis/auto_range_histogram.h"
#include "fuzz_check.h"

namespace kumv::fuzz {
namespace {

constexpr std::size_t kControlSize = 4;
constexpr std::uint32_t kWidths[] = {1,       5,       10,       50,       100,    500,
                                     1000,    5000,    10000,    50000,    100000, 500000,
                                     1000000, 5000000, 10000000, 100000000};

std::uint32_t load32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::vector<std::uint32_t> decodeValues(unsigned coding, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> values;
  std::uint32_t base = 0;
  if (coding == 1 || coding == 2) {
    if (bytes.size() < 4) return values;
    base = load32(bytes.data());
    bytes = bytes.subspan(4);
  }
  switch (coding) {
    case 0:
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) values.push_back(load32(&bytes[i]));
      break;
    case 1:
      for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) {
        values.push_back(base + (bytes[i] | static_cast<std::uint32_t>(bytes[i + 1]) << 8));
      }
      break;
    case 2:
      for (const std::uint8_t byte : bytes) values.push_back(base + byte);
      break;
    default:
      for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) {
        values.push_back(static_cast<std::uint32_t>(bytes[i]) << (bytes[i + 1] % 32u));
      }
      break;
  }
  return values;
}

std::size_t heldCount(const AutoRangeHistogram& histogram) {
  return histogram.lowOutliers().size() + histogram.highOutliers().size();
}

// The cheap properties, checked after every add.
void checkState(const AutoRangeHistogram& histogram, std::size_t added,
                std::uint32_t& previousWidth) {
  std::uint64_t sum = 0;
  for (const std::uint32_t count : histogram.bins()) sum += count;
  check(sum == histogram.binnedTotal(), "binnedTotal is the sum of the bins");
  check(sum + heldCount(histogram) == added, "bins plus held values equal the values added");
  check(
      histogram.lowOutliers().size() <= static_cast<std::size_t>(histogram.outlierCapacity()) &&
          histogram.highOutliers().size() <= static_cast<std::size_t>(histogram.outlierCapacity()),
      "a list holds at most its capacity");

  const std::uint32_t width = histogram.binWidth();
  check((width == 0) == (histogram.binnedTotal() == 0), "the range is fitted once values count");
  check(width >= previousWidth, "the width never shrinks");
  previousWidth = width;
  if (width == 0) {
    check(histogram.rangeLow() == 0 && histogram.rangeHigh() == 0, "no range before the first fit");
    check(histogram.highOutliers().empty(), "before the first fit values are held low");
    if (!histogram.holdOutliers()) check(added == 0, "a histogram that does not hold fits at once");
    return;
  }
  check(std::find(std::begin(kWidths), std::end(kWidths), width) != std::end(kWidths),
        "the width comes from the ladder");
  check(histogram.rangeLow() % width == 0, "the range begins on a multiple of its width");
  check(histogram.rangeHigh() ==
            histogram.rangeLow() + static_cast<std::uint64_t>(histogram.binCount()) * width,
        "the range ends after the last bin");
  check(histogram.rangeLow() <= UINT32_MAX, "the range begins at a 32-bit value");
  for (const std::uint32_t value : histogram.lowOutliers()) {
    check(value < histogram.rangeLow(), "a held low value lies below the range");
  }
  for (const std::uint32_t value : histogram.highOutliers()) {
    check(value >= histogram.rangeHigh(), "a held high value lies at or above the range");
  }
}

// Every value added is held or counted in the bin that covers it.
void checkContents(const AutoRangeHistogram& histogram, std::vector<std::uint32_t> added) {
  std::vector<std::uint32_t> held(histogram.lowOutliers().begin(), histogram.lowOutliers().end());
  held.insert(held.end(), histogram.highOutliers().begin(), histogram.highOutliers().end());
  std::sort(added.begin(), added.end());
  std::sort(held.begin(), held.end());
  std::vector<std::uint32_t> counted;
  std::set_difference(added.begin(), added.end(), held.begin(), held.end(),
                      std::back_inserter(counted));
  check(counted.size() + held.size() == added.size(), "every held value was added");
  if (counted.empty()) return;
  std::vector<std::uint32_t> bins(static_cast<std::size_t>(histogram.binCount()), 0);
  for (const std::uint32_t value : counted) {
    check(value >= histogram.rangeLow() && value < histogram.rangeHigh(),
          "every counted value lies in the range");
    ++bins[static_cast<std::size_t>((value - histogram.rangeLow()) / histogram.binWidth())];
  }
  check(std::equal(bins.begin(), bins.end(), histogram.bins().begin(), histogram.bins().end()),
        "every value is counted in the bin that covers it");
}

// Reads every bin and the indexes just outside; the first valid read settles.
void readAll(AutoRangeHistogram& histogram) {
  const bool wasSettled = histogram.settled();
  const std::int32_t outside[] = {-1, histogram.binCount(), INT32_MIN, INT32_MAX};
  for (const std::int32_t index : outside) {
    std::uint32_t lower = 0x5EED;
    std::uint32_t upper = 0xF00D;
    check(histogram.binAt(index, lower, upper) == 0xFFFFFFFFu, "an index outside answers all ones");
    check(lower == 0x5EED && upper == 0xF00D, "an index outside writes no bound");
    check(histogram.settled() == wasSettled, "an index outside does not settle");
  }

  std::uint64_t total = 0;
  for (std::int32_t index = 0; index < histogram.binCount(); ++index) {
    std::uint32_t lower = 0;
    std::uint32_t upper = 0;
    const std::uint32_t count = histogram.binAt(index, lower, upper);
    check(histogram.settled() && !histogram.holdOutliers(), "a valid read settles");
    const std::uint64_t expectedLower =
        histogram.rangeLow() + static_cast<std::uint64_t>(index) * histogram.binWidth();
    check(lower == static_cast<std::uint32_t>(expectedLower), "the lower bound of the bin");
    check(upper == static_cast<std::uint32_t>(lower + histogram.binWidth() - 1),
          "the upper bound of the bin");
    check(count == histogram.bins()[static_cast<std::size_t>(index)], "the count of the bin");
    total += count;
  }
  check(total == histogram.binnedTotal(), "the bins read add up to the total");
}

// Settles through a read and checks that held values beyond reach are all that stays held.
void settleAndCheck(AutoRangeHistogram& histogram, std::uint32_t outlierReach,
                    const std::vector<std::uint32_t>& added, std::uint32_t& previousWidth) {
  const bool wasSettled = histogram.settled();
  const std::uint64_t reach = static_cast<std::uint64_t>(outlierReach) * histogram.binWidth();
  const std::int64_t lowLimit =
      static_cast<std::int64_t>(histogram.rangeLow()) - static_cast<std::int64_t>(reach);
  const std::uint64_t highLimit = histogram.rangeHigh() + reach;
  readAll(histogram);
  checkState(histogram, added.size(), previousWidth);
  checkContents(histogram, added);
  if (wasSettled) return;
  for (const std::uint32_t value : histogram.lowOutliers()) {
    check(static_cast<std::int64_t>(value) < lowLimit, "a low value within reach is merged");
  }
  for (const std::uint32_t value : histogram.highOutliers()) {
    check(value >= highLimit, "a high value within reach is merged");
  }
}

void testOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t control[kControlSize] = {};
  const std::size_t controlSize = std::min(size, kControlSize);
  std::copy_n(data, controlSize, control);
  const bool hold = (control[0] & 1u) != 0;
  const unsigned coding = (control[0] >> 1) & 3u;
  const std::int32_t binCount = AutoRangeHistogram::kMinBinCount + control[1];
  const std::int32_t outlierCapacity = control[2] & 15;
  const std::uint32_t outlierReach = control[2] >> 4u;
  const std::size_t settleAfter = control[3];
  const std::vector<std::uint32_t> values =
      decodeValues(coding, std::span<const std::uint8_t>(data + controlSize, size - controlSize));

  AutoRangeHistogram histogram(binCount, outlierCapacity, outlierReach);
  histogram.setHoldOutliers(hold);
  check(histogram.binCount() == binCount && histogram.outlierCapacity() == outlierCapacity,
        "the sizes asked for");
  std::vector<std::uint32_t> added;
  added.reserve(values.size());
  std::uint32_t previousWidth = 0;
  for (const std::uint32_t value : values) {
    if (settleAfter != 0 && added.size() == settleAfter) {
      settleAndCheck(histogram, outlierReach, added, previousWidth);
    }
    histogram.add(value);
    added.push_back(value);
    checkState(histogram, added.size(), previousWidth);
    if (!hold) check(heldCount(histogram) == 0, "a histogram that does not hold holds nothing");
  }
  checkContents(histogram, added);
  settleAndCheck(histogram, outlierReach, added, previousWidth);
  // Later reads only read.
  settleAndCheck(histogram, outlierReach, added, previousWidth);
}

}  // namespace
}  // namespace kumv::fuzz

// The entry that libFuzzer names.
extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const std::uint8_t* data, std::size_t size) {
  kumv::fuzz::testOneInput(data, size);
  return 0;
}
