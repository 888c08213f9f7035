// The distribution of one unsigned 32-bit field in one group: the exact
// count, minimum, maximum, mean and standard deviation, and a log-linear
// histogram for percentiles, in memory that does not grow with the number of
// values. Two summaries merge without loss: the merge of the summaries of
// parts is the summary of the whole, state and all.
//
// Buckets: each value below 2048 has a bucket of its own; from 2048 on, each
// octave [2^e, 2^(e+1)) is cut into 512 buckets of width 2^(e-9). A bucket
// stands for its midpoint, which lies within 1/1024 of every value in it, so
// percentiles are exact below 2048 and within 0.1 % above.
//
// Counting: add() keeps no running total. A count, a sum or an extreme
// updated for every value would chain each add to the one before through
// memory; instead each add touches memory chosen by its value, and the
// totals are added up when asked for.
// - Values below 2048 are their own buckets: one block of 2048 16-bit
//   counters, allocated with the first such value, is all they need; their
//   sums, minimum and maximum follow from the counts.
// - From 2048 on, buckets come in chunks of 64, allocated the first time a
//   value falls in one and found through a one-byte slot per chunk. A chunk
//   holds 64 16-bit counters and two 64-bit sums of the values' offsets from
//   the chunk's lowest value, x - base and (x - base)^2 (each term below
//   2^28 and 2^56); with the counts they give the exact sums of x and x^2.
//   The minimum and maximum of these values are kept as they come, by
//   branches that are almost never taken.
// A counter that wraps carries 65536 into a short sorted list, and a chunk
// sum that wraps carries its 2^64 into two 128-bit totals, so every
// statistic stays exact for any count below 2^64 (sum x^2 < 2^128).
//
// - The first few values (up to kFewValues) are only kept as they come:
//   a summary of a few values, as most groups of a fine grouping are,
//   allocates nothing, and its statistics are a walk over a few values.
//   The next value that would allocate counts them all in the usual way.
//
// Memory: sizeof(ValueSummary) is 304 bytes on 64-bit targets, and a summary
// of up to kFewValues values allocates nothing. The block for small values is
// 4 KiB; each chunk in use costs 144 bytes (the chunk array grows by half
// again, so up to a third more may be reserved); each bucket whose counter
// ever wrapped costs 16 bytes. About 6 to 7 KiB for a typical latency
// distribution, at most about 28.5 KiB with all 12800 buckets in use.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/wide_unsigned.h"

namespace kumv {

class ValueSummary {
 public:
  static constexpr std::uint32_t kExactLimit = 2048;  // values below have a bucket each
  static constexpr std::uint32_t kSubBucketBits = 9;  // 512 buckets per octave above
  static constexpr std::uint32_t kBucketCount = 12800;
  static constexpr std::uint32_t kFewValues = 8;  // kept as they come, before any counter

  ValueSummary() = default;
  ValueSummary(const ValueSummary& other);
  ValueSummary& operator=(const ValueSummary& other);
  // The moved-from summary is left empty, as a new one.
  ValueSummary(ValueSummary&& other) noexcept;
  ValueSummary& operator=(ValueSummary&& other) noexcept;
  ~ValueSummary() = default;

  // Counts one value. No allocation but the first time a value falls in the
  // small-value block or in a chunk.
  void add(std::uint32_t value) {
    if (value < kExactLimit) {
      std::uint16_t* counters = exactCounters_.get();
      if (counters == nullptr) [[unlikely]] {
        addFirstExact(value);
        return;
      }
      ++counters[value];
      if (counters[value] == 0) [[unlikely]] {
        carry(value, 1);
      }
      return;
    }
    addWide(value);
  }

  // Counts n copies of a value, as n calls of add() would.
  void addRepeated(std::uint32_t value, std::uint64_t n);

  // Adds the other summary's values, exactly. False, and nothing changed,
  // when the combined count would pass 2^64 - 1 (only hostile saved
  // summaries come near).
  bool merge(const ValueSummary& other);

  // These add up the counters: each costs a pass over the buckets in use.
  std::uint64_t count() const;
  bool empty() const { return exactCounters_ == nullptr && chunks_.empty() && fewCount_ == 0; }
  // The minimum and maximum; 0 for an empty summary.
  std::uint32_t min() const;
  std::uint32_t max() const;
  // The double nearest to the exact mean; 0 for an empty summary.
  double mean() const;
  // The exact mean rounded half up to `decimals` digits after the point
  // (0 to 18; others are brought into that range), e.g. "1234.57".
  std::string meanText(int decimals) const;
  // The population standard deviation (divided by the count), as the double
  // nearest to the exact value; 0 for an empty summary.
  double standardDeviation() const;
  // The exact population standard deviation rounded half up to `decimals`
  // digits (0 to 18, as meanText).
  std::string standardDeviationText(int decimals) const;

  // Whether the text is a percentile this class reads: decimal digits with
  // at most one point and no sign or exponent, above 0 and at most 100
  // ("50", "99.9", "99.99", "100", "0.5", ".5").
  static bool isPercentile(std::string_view text);
  // The nearest rank of a percentile p: ceil(p / 100 * count), at least 1,
  // exact for any number of digits. 0 for an empty summary or a text that
  // isPercentile rejects.
  std::uint64_t rankOf(std::string_view percentile) const;
  // The same among `n` values, n > 0.
  static std::uint64_t rankAmong(std::uint64_t n, std::string_view percentile);
  // The value at a rank from 1 to count (ranks outside are brought inside):
  // the midpoint of the rank's bucket kept within [min, max]. The first and
  // last ranks give the exact minimum and maximum. 0 for an empty summary.
  std::uint32_t valueAtRank(std::uint64_t rank) const;
  std::uint32_t valueAtPercentile(std::string_view percentile) const {
    return valueAtRank(rankOf(percentile));
  }
  // valueAtPercentile of each of `percentiles` into `values` (as many), in
  // one pass over the buckets rather than several for each.
  void valuesAtPercentiles(const std::string* percentiles, std::size_t count,
                           std::uint32_t* values) const;

  // Bucket arithmetic, without a walk.
  static constexpr std::uint32_t bucketOf(std::uint32_t value) {
    if (value < kExactLimit) return value;
    const std::uint32_t s = static_cast<std::uint32_t>(std::bit_width(value)) - 1 - kSubBucketBits;
    return wideBucket(value, s);
  }
  // Inclusive bounds of a bucket below kBucketCount.
  static constexpr std::uint32_t bucketLow(std::uint32_t bucket) {
    if (bucket < kExactLimit) return bucket;
    const std::uint32_t e = 11 + (bucket - kExactLimit) / kSubBuckets;
    const std::uint32_t top = kSubBuckets + (bucket - kExactLimit) % kSubBuckets;
    return top << (e - kSubBucketBits);
  }
  static constexpr std::uint32_t bucketHigh(std::uint32_t bucket) {
    return bucketLow(bucket) + (bucketWidth(bucket) - 1);
  }
  static constexpr std::uint32_t bucketWidth(std::uint32_t bucket) {
    if (bucket < kExactLimit) return 1;
    return std::uint32_t{1} << (2 + (bucket - kExactLimit) / kSubBuckets);
  }
  // The count of one bucket.
  std::uint64_t bucketCount(std::uint32_t bucket) const;

  // Calls f(bucket, count) for every non-empty bucket in ascending order.
  template <class F>
  void forEachBucket(F f) const {
    visitBuckets([&f](std::uint32_t bucket, std::uint64_t n) {
      f(bucket, n);
      return true;
    });
  }

  // The whole state, for saving and loading summaries. The sums are decimal
  // texts of sum1 = sum(x - shift) and sum2 = sum((x - shift)^2), sum1 with
  // a leading '-' when negative; buckets are the non-empty ones in ascending
  // order. state() gives shift = min, so that both sums are as small as they
  // can be and equal data give equal states; fromState takes any shift. An
  // empty summary has every field 0.
  struct State {
    std::uint64_t count = 0;
    std::uint32_t min = 0;
    std::uint32_t max = 0;
    std::uint32_t shift = 0;
    std::string sum1 = "0";
    std::string sum2 = "0";
    std::vector<std::pair<std::uint32_t, std::uint64_t>> buckets;

    friend bool operator==(const State&, const State&) = default;
  };
  State state() const;
  // Checks a state through and through and loads it into `out`; on failure
  // `out` is unchanged and `error` says what was wrong. Safe on any input.
  static bool fromState(const State& state, ValueSummary& out, std::string& error);

  // Bytes held: the object and its allocations.
  std::size_t memoryBytes() const;

 private:
  static constexpr std::uint32_t kSubBuckets = 1u << kSubBucketBits;
  static constexpr std::uint32_t kChunkSize = 64;
  static constexpr std::uint32_t kChunkCount = (kBucketCount - kExactLimit) / kChunkSize;
  static_assert(kExactLimit + kChunkCount * kChunkSize == kBucketCount && kChunkCount < 256,
                "chunks tile the buckets from 2048 on and a byte numbers them");
  static_assert(kExactLimit + (32 - 11) * kSubBuckets == kBucketCount);

  struct Chunk {
    std::uint16_t counters[kChunkSize];
    std::uint64_t offsetSum;        // sum of (x - base), modulo 2^64
    std::uint64_t offsetSquareSum;  // sum of (x - base)^2, modulo 2^64
  };

  // How many times a bucket's 16-bit counter wrapped.
  struct Carry {
    std::uint32_t bucket;
    std::uint64_t carries;
  };

  // The bucket of a value from 2048 on, with s = floor(log2(value)) - 9:
  // 2048 + (s - 2) * 512 + (value >> s) - 512.
  static constexpr std::uint32_t wideBucket(std::uint32_t value, std::uint32_t s) {
    return (value >> s) + (s << kSubBucketBits) + 512;
  }

  // floor(log2(value)) for value > 0. Compiled without LZCNT, x86-64 counts
  // leading zeros with BSR, whose destination is also an input (it is kept
  // when the source is 0); in a register of its own it chains each add to
  // whatever last wrote that register, often the previous add's address
  // arithmetic. BSR in place of its source has no such input.
  static std::uint32_t floorLog2(std::uint32_t value) {
#if defined(__x86_64__) && !defined(__LZCNT__)
    __asm__("bsrl %0, %0" : "+r"(value));
    return value;
#else
    return static_cast<std::uint32_t>(std::bit_width(value)) - 1;
#endif
  }

  void addWide(std::uint32_t value) {
    const std::uint32_t s = floorLog2(value) - kSubBucketBits;
    const std::uint32_t bucket = wideBucket(value, s);
    const std::uint32_t slot = chunkSlots_[(bucket - kExactLimit) / kChunkSize];
    if (slot == 0) [[unlikely]] {
      addFirstInChunk(value);
      return;
    }
    Chunk& chunk = chunks_[slot - 1];
    std::uint16_t& counter = chunk.counters[bucket % kChunkSize];
    ++counter;
    if (counter == 0) [[unlikely]] {
      carry(bucket, 1);
    }
    // A chunk spans 64 << s values from a multiple of that.
    const std::uint32_t offset = value & ((kChunkSize << s) - 1);
    chunk.offsetSum += offset;
    if (chunk.offsetSum < offset) [[unlikely]] {
      carryOffsetSum(bucket, 1);
    }
    const std::uint64_t square = std::uint64_t{offset} * offset;
    chunk.offsetSquareSum += square;
    if (chunk.offsetSquareSum < square) [[unlikely]] {
      extraSquareSum_ += UInt128{1} << 64;
    }
    if (value < wideMin_) [[unlikely]] {
      wideMin_ = value;
    }
    if (value > wideMax_) [[unlikely]] {
      wideMax_ = value;
    }
  }

  // As forEachBucket, for as long as f returns true.
  template <class F>
  void visitBuckets(F f) const {
    if (fewCount_ > 0) {
      std::uint32_t values[kFewValues];
      const std::uint32_t n = sortedFew(values);
      for (std::uint32_t i = 0; i < n;) {
        const std::uint32_t bucket = bucketOf(values[i]);
        std::uint32_t j = i + 1;
        while (j < n && bucketOf(values[j]) == bucket) ++j;
        if (!f(bucket, std::uint64_t{j - i})) return;
        i = j;
      }
      return;
    }
    std::size_t carried = 0;
    const auto visit = [&](std::uint32_t bucket, std::uint16_t counter) {
      std::uint64_t n = counter;
      if (carried < carries_.size() && carries_[carried].bucket == bucket) {
        n += carries_[carried++].carries << 16;
      }
      return n == 0 || f(bucket, n);
    };
    if (const std::uint16_t* counters = exactCounters_.get()) {
      for (std::uint32_t value = 0; value < kExactLimit; ++value) {
        if (!visit(value, counters[value])) return;
      }
    }
    for (std::uint32_t chunk = 0; chunk < kChunkCount; ++chunk) {
      const std::uint32_t slot = chunkSlots_[chunk];
      if (slot == 0) continue;
      const std::uint16_t* counters = chunks_[slot - 1].counters;
      for (std::uint32_t i = 0; i < kChunkSize; ++i) {
        if (!visit(kExactLimit + chunk * kChunkSize + i, counters[i])) return;
      }
    }
  }

  // Exact count, sum of x and sum of x^2.
  struct Totals {
    std::uint64_t count;
    UInt128 sum;
    UInt128 squareSum;
  };
  Totals totals() const;

  // The first value of each kind comes this way: there is nothing to count
  // it in yet.
  void addFirstExact(std::uint32_t value);
  void addFirstInChunk(std::uint32_t value);
  // Keeps the value among the few when there are no counters yet and room
  // is left; else counts the few kept so far, and false.
  bool keepFew(std::uint32_t value);
  void countFew();
  // Counts a value, allocating its block or chunk first.
  void addCounted(std::uint32_t value);
  // The few values in ascending order; their number.
  std::uint32_t sortedFew(std::uint32_t (&values)[kFewValues]) const;
  // The values of a checked state of at most kFewValues values, when the
  // state pins each of them down (`sum` and `squareSum` are its plain sums).
  static bool fewValuesOf(const State& state, UInt128 sum, const WideUnsigned& squareSum,
                          std::uint32_t (&values)[kFewValues]);
  // Leaves the summary empty after its allocations were moved away.
  void clearMoved() noexcept;
  void carry(std::uint32_t bucket, std::uint64_t carries);
  // Takes 2^64 * wraps of the offset sum of a bucket's chunk into the totals.
  void carryOffsetSum(std::uint32_t bucket, std::uint64_t wraps);
  // The chunk of a bucket from 2048 on, allocated if needed.
  Chunk& chunkOf(std::uint32_t bucket);
  void addToBucket(std::uint32_t bucket, std::uint64_t n);
  std::uint16_t* exactCounters();
  // The smallest and largest value below 2048; only with the block.
  std::uint32_t exactMin() const;
  std::uint32_t exactMax() const;

  // Parts of the sums of x and x^2 held outside the chunks: the wraps of
  // the chunks' sums, and whatever a loaded state brought.
  UInt128 extraSum_ = 0;
  UInt128 extraSquareSum_ = 0;
  // Extremes of the values from 2048 on; the minimum counts only without
  // smaller values, the maximum only with such values.
  std::uint32_t wideMin_ = 0xFFFFFFFF;
  std::uint32_t wideMax_ = 0;
  std::uint8_t chunkSlots_[kChunkCount] = {};       // 1-based index into chunks_, 0 for none
  std::unique_ptr<std::uint16_t[]> exactCounters_;  // kExactLimit counters, or none
  std::vector<Chunk> chunks_;
  std::vector<Carry> carries_;  // ascending buckets
  // Values not counted yet; only while there is no block and no chunk.
  std::uint32_t few_[kFewValues] = {};
  std::uint8_t fewCount_ = 0;
};

}  // namespace kumv
