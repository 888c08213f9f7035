// The distribution of one unsigned 32-bit field in one group: the exact
// count, minimum, maximum, mean and standard deviation, and a log-linear
// histogram for percentiles, in memory that does not grow with the number of
// values. Two summaries merge without loss: the merge of the summaries of
// parts is the summary of the whole.
//
// Buckets: each value below 2048 has a bucket of its own; from 2048 on, each
// octave [2^e, 2^(e+1)) is cut into 512 buckets of width 2^(e-9). A bucket
// stands for its midpoint, which lies within 1/1024 of every value in it, so
// percentiles are exact below 2048 and within 0.1 % above.
//
// Sums: S1 = sum(x - shift) and S2 = sum((x - shift)^2) in 128-bit integers,
// with shift the first value seen. Both are exact for any count below 2^64
// (S2 < 2^64 * (2^32 - 1)^2 < 2^128), and so is every statistic drawn from
// them; the shift only keeps the numbers small for the usual narrow data.
//
// Memory: sizeof(ValueSummary) is 304 bytes on 64-bit targets, and a summary
// that has seen nothing allocates nothing. Counters are 16 bits wide and come
// in chunks of 64 buckets (128 bytes), allocated the first time a value falls
// in one; a one-byte slot per chunk finds it. A counter that wraps carries
// 65536 into a short sorted list (16 bytes per bucket that ever wrapped), so
// counts stay exact up to 2^64. A summary's size is thus about
// 304 + 128 * (chunks touched) bytes, at most about 26 KiB with every
// bucket in use (12800 buckets in 200 chunks) and the carries aside.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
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

  // Counts one value. No allocation but the first time a value falls in a
  // chunk.
  void add(std::uint32_t value) {
    const std::uint32_t bucket = bucketOf(value);
    const std::uint32_t slot = chunkSlots_[bucket / kChunkSize];
    if (slot == 0) [[unlikely]] {
      addToNewChunk(value);
      return;
    }
    countValue(value, bucket, slot);
  }

  // Adds the other summary's values, exactly. False, and nothing changed,
  // when the combined count would pass 2^64 - 1 (only hostile saved
  // summaries come near).
  bool merge(const ValueSummary& other);

  std::uint64_t count() const { return count_; }
  // The minimum and maximum; 0 for an empty summary.
  std::uint32_t min() const { return min_; }
  std::uint32_t max() const { return max_; }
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
  // The value at a rank from 1 to count (ranks outside are brought inside):
  // the midpoint of the rank's bucket kept within [min, max]. The first and
  // last ranks give the exact minimum and maximum. 0 for an empty summary.
  std::uint32_t valueAtRank(std::uint64_t rank) const;
  std::uint32_t valueAtPercentile(std::string_view percentile) const {
    return valueAtRank(rankOf(percentile));
  }

  // Bucket arithmetic, without a walk.
  static constexpr std::uint32_t bucketOf(std::uint32_t value) {
    // e = floor(log2(value)) for value >= 2048, 11 below (unused there);
    // the bucket is then 2048 + (e - 11) * 512 + (top 10 bits - 512).
    const auto e = static_cast<std::uint32_t>(std::bit_width(value | kExactLimit)) - 1;
    const std::uint32_t logarithmic =
        (e << kSubBucketBits) - 4096 + (value >> (e - kSubBucketBits));
    return value < kExactLimit ? value : logarithmic;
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
  // texts, sum1 with a leading '-' when negative; buckets are the non-empty
  // ones in ascending order. An empty summary has every field 0.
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
  static constexpr std::uint32_t kChunkCount = kBucketCount / kChunkSize;
  static_assert(kChunkCount * kChunkSize == kBucketCount && kChunkCount < 256,
                "chunks tile the buckets and a byte numbers them");
  static_assert(kExactLimit + (32 - 11) * kSubBuckets == kBucketCount);

  // How many times a bucket's 16-bit counter wrapped.
  struct Carry {
    std::uint32_t bucket;
    std::uint64_t carries;
  };

  void countValue(std::uint32_t value, std::uint32_t bucket, std::uint32_t slot) {
    std::uint16_t& counter = counters_[(slot - 1) * std::size_t{kChunkSize} + bucket % kChunkSize];
    ++counter;
    if (counter == 0) [[unlikely]]
      carry(bucket, 1);
    ++count_;
    min_ = std::min(min_, value);
    max_ = std::max(max_, value);
    const std::int64_t deviation = std::int64_t{value} - shift_;
    sum1_ += deviation;
    const auto magnitude = static_cast<std::uint64_t>(deviation);
    sum2_ += magnitude * magnitude;  // exact: |deviation| < 2^32
  }

  // As forEachBucket, for as long as f returns true.
  template <class F>
  void visitBuckets(F f) const {
    std::size_t carried = 0;
    for (std::uint32_t chunk = 0; chunk < kChunkCount; ++chunk) {
      const std::uint32_t slot = chunkSlots_[chunk];
      if (slot == 0) continue;
      const std::uint16_t* counters = &counters_[(slot - 1) * std::size_t{kChunkSize}];
      for (std::uint32_t i = 0; i < kChunkSize; ++i) {
        const std::uint32_t bucket = chunk * kChunkSize + i;
        std::uint64_t n = counters[i];
        if (carried < carries_.size() && carries_[carried].bucket == bucket) {
          n += carries_[carried++].carries << 16;
        }
        if (n != 0 && !f(bucket, n)) return;
      }
    }
  }

  // The first value of a summary comes this way too: it has no chunks yet.
  void addToNewChunk(std::uint32_t value);
  void carry(std::uint32_t bucket, std::uint64_t carries);
  // The counter slot of a chunk, allocating it if needed.
  std::uint32_t chunkSlot(std::uint32_t chunk);
  void addToBucket(std::uint32_t bucket, std::uint64_t n);
  // D = count * S2 - S1^2 = count^2 * variance, exactly.
  WideUnsigned varianceNumerator() const;

  UInt128 sum2_ = 0;
  Int128 sum1_ = 0;
  std::uint64_t count_ = 0;
  std::uint32_t min_ = 0;
  std::uint32_t max_ = 0;
  std::uint32_t shift_ = 0;
  std::uint8_t chunkSlots_[kChunkCount] = {};  // 1-based slot in counters_, 0 for none
  std::vector<std::uint16_t> counters_;
  std::vector<Carry> carries_;  // ascending buckets
};

}  // namespace kumv
