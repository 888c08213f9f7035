/*
 * Keeps a summary of 32-bit values that is exact in count, sum, sum of squares, minimum and
 * maximum, and approximate only in where values lie. The first few values are held one by one in
 * few_, and the next add counts them all. Values below kExactLimit get a 16-bit counter each, in a
 * lazily allocated array. Larger values are counted per bucket in chunks of kChunkSize counters,
 * allocated on demand; each chunk also keeps 64-bit sums of offsets from its base. Counter
 * overflows go to a sorted carries_ list and sum overflows to extraSum_ and extraSquareSum_, so
 * totals() can rebuild every moment modulo 2^128; state() and fromState() turn a summary into
 * checked text sums and a bucket list and back.
 */
#include "analysis/value_summary.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <limits>

namespace kumv {
namespace {

// Clamping to 18 keeps 10^(2 * decimals), at most 10^36, within 128 bits.
constexpr int kMaxDecimals = 18;

// A negative count of decimals becomes 0, and anything above 18 becomes 18.
int clampDecimals(int decimals) { return std::clamp(decimals, 0, kMaxDecimals); }

// Built by repeated multiplication in wide arithmetic, so 10^36 for standardDeviationText fits
// where a 64-bit power would overflow.
WideUnsigned powerOfTen(int exponent) {
  WideUnsigned power = wideOf(1);
  for (int i = 0; i < exponent; ++i) power = multiply(power, wideOf(10));
  return power;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A percentile text split at its point, with the integer part's value (held
// at 101 once it passes 100).
struct SplitPercentile {
  std::uint32_t integer = 0;
  std::string_view fraction;
};

// Accepts percentiles in (0, 100]: "99", "99.9", ".5" and "5." pass; ".", "0", "0.00", "100.1" and
// "1e2" fail. Because the integer part saturates at 101, a long digit string cannot overflow it
// and is still rejected as above 100.
bool parsePercentile(std::string_view text, SplitPercentile& split) {
  const std::size_t point = text.find('.');
  const std::string_view integerDigits = text.substr(0, point);
  split.fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (integerDigits.empty() && split.fraction.empty()) return false;
  split.integer = 0;
  for (char c : integerDigits) {
    if (!isDigit(c)) return false;
    split.integer =
        std::min<std::uint32_t>(split.integer * 10 + static_cast<std::uint32_t>(c - '0'), 101);
  }
  bool fractionZero = true;
  for (char c : split.fraction) {
    if (!isDigit(c)) return false;
    if (c != '0') fractionZero = false;
  }
  if (split.integer == 0 && fractionZero) return false;  // not above 0
  // 100 is allowed only with an all-zero fraction, so "100.0" passes and "100.01" fails.
  return split.integer < 100 || (split.integer == 100 && fractionZero);
}

// Canonical unsigned decimal: digits, no leading zero but in "0", below 2^128.
bool parseUnsigned(std::string_view text, UInt128& value) {
  // 2^128 has 39 digits, so a longer text cannot fit. A leading zero is refused except in "0",
  // which keeps the form canonical: "007" fails.
  if (text.empty() || text.size() > 39 || (text.size() > 1 && text[0] == '0')) return false;
  constexpr UInt128 kMax = ~UInt128{0};
  value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    const auto digit = static_cast<unsigned>(c - '0');
    // value * 10 + digit stays within kMax exactly when value <= (kMax - digit) / 10, so this test
    // catches overflow before the multiply happens.
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// The sums about the minimum, S1 = sum(x - min) and S2 = sum((x - min)^2),
// from the plain sums; modulo 2^128, where the true values lie.
struct CentredSums {
  UInt128 first;
  UInt128 second;
};

// The plain sums may have wrapped modulo 2^128, but the centred ones fit, so the wraps cancel.
// Example: 5 and 7 give sum 12, squares 74 and min 5, so S1 = 12 - 10 = 2 and S2 = 74 - 120 + 50 =
// 4.
CentredSums centredSums(std::uint64_t count, UInt128 sum, UInt128 squareSum, std::uint32_t min) {
  const UInt128 first = sum - UInt128{count} * min;
  const UInt128 second = squareSum - 2 * UInt128{min} * sum + UInt128{count} * min * min;
  return {first, second};
}

// D = count * S2 - S1^2 = count^2 * variance, exactly.
WideUnsigned varianceNumerator(std::uint64_t count, const CentredSums& sums) {
  const WideUnsigned first = wideOf(sums.first);
  // Never negative, by Cauchy-Schwarz, and computed in wide integers so the products cannot wrap.
  // For 5 and 7: D = 2 * 4 - 2^2 = 4, which is count^2 times the variance 1.
  return subtract(multiply(wideOf(count), wideOf(sums.second)), multiply(first, first));
}

}  // namespace

// Deep copy: the exact counters are owned through a unique_ptr, so a copy gets its own kExactLimit
// counters rather than sharing them.
ValueSummary::ValueSummary(const ValueSummary& other)
    : extraSum_(other.extraSum_),
      extraSquareSum_(other.extraSquareSum_),
      wideMin_(other.wideMin_),
      wideMax_(other.wideMax_),
      chunks_(other.chunks_),
      carries_(other.carries_),
      fewCount_(other.fewCount_) {
  std::copy(std::begin(other.chunkSlots_), std::end(other.chunkSlots_), std::begin(chunkSlots_));
  std::copy(std::begin(other.few_), std::end(other.few_), std::begin(few_));
  if (other.exactCounters_ != nullptr) {
    exactCounters_ = std::make_unique<std::uint16_t[]>(kExactLimit);
    std::copy_n(other.exactCounters_.get(), kExactLimit, exactCounters_.get());
  }
}

ValueSummary& ValueSummary::operator=(const ValueSummary& other) {
  // Copy then move-assign. The self check skips a needless copy, and a throwing copy leaves *this
  // unchanged.
  if (&other != this) *this = ValueSummary(other);
  return *this;
}

// Takes over the counter storage, then clears the source so it reads as an empty summary.
ValueSummary::ValueSummary(ValueSummary&& other) noexcept
    : extraSum_(other.extraSum_),
      extraSquareSum_(other.extraSquareSum_),
      wideMin_(other.wideMin_),
      wideMax_(other.wideMax_),
      exactCounters_(std::move(other.exactCounters_)),
      chunks_(std::move(other.chunks_)),
      carries_(std::move(other.carries_)),
      fewCount_(other.fewCount_) {
  std::copy(std::begin(other.chunkSlots_), std::end(other.chunkSlots_), std::begin(chunkSlots_));
  std::copy(std::begin(other.few_), std::end(other.few_), std::begin(few_));
  other.clearMoved();
}

ValueSummary& ValueSummary::operator=(ValueSummary&& other) noexcept {
  if (&other == this) return *this;
  extraSum_ = other.extraSum_;
  extraSquareSum_ = other.extraSquareSum_;
  wideMin_ = other.wideMin_;
  wideMax_ = other.wideMax_;
  std::copy(std::begin(other.chunkSlots_), std::end(other.chunkSlots_), std::begin(chunkSlots_));
  exactCounters_ = std::move(other.exactCounters_);
  chunks_ = std::move(other.chunks_);
  carries_ = std::move(other.carries_);
  std::copy(std::begin(other.few_), std::end(other.few_), std::begin(few_));
  fewCount_ = other.fewCount_;
  other.clearMoved();
  return *this;
}

// Resets to the empty state. wideMin_ at 0xFFFFFFFF and wideMax_ at 0 are the neutral values for
// the min and max that merge and addRepeated take.
void ValueSummary::clearMoved() noexcept {
  // Slots left behind would point into the chunks that went with the move.
  std::fill(std::begin(chunkSlots_), std::end(chunkSlots_), std::uint8_t{0});
  exactCounters_.reset();
  chunks_.clear();
  carries_.clear();
  extraSum_ = 0;
  extraSquareSum_ = 0;
  wideMin_ = 0xFFFFFFFF;
  wideMax_ = 0;
  fewCount_ = 0;
}

// make_unique of an array value-initialises it, so a new set of counters starts at 0. Each call
// after the first returns the same storage.
std::uint16_t* ValueSummary::exactCounters() {
  if (exactCounters_ == nullptr) exactCounters_ = std::make_unique<std::uint16_t[]>(kExactLimit);
  return exactCounters_.get();
}

void ValueSummary::addFirstExact(std::uint32_t value) {
  if (!keepFew(value)) addCounted(value);
}

void ValueSummary::addFirstInChunk(std::uint32_t value) {
  if (!keepFew(value)) addCounted(value);
}

// Holds values one by one only while no counter storage exists. On the value after kFewValues, it
// first moves the held values into counters and returns false, leaving the caller to count the new
// value.
bool ValueSummary::keepFew(std::uint32_t value) {
  if (exactCounters_ != nullptr || !chunks_.empty()) return false;
  if (fewCount_ < kFewValues) {
    few_[fewCount_++] = value;
    return true;
  }
  countFew();
  return false;
}

void ValueSummary::countFew() {
  // fewCount_ is zeroed before the loop because count() and totals() add the held values to the
  // counters. Left set, every moved value would be counted twice.
  const std::uint32_t n = fewCount_;
  fewCount_ = 0;
  for (std::uint32_t i = 0; i < n; ++i) addCounted(few_[i]);
}

// A value below kExactLimit is its own bucket in the exact array. A larger value first gets the
// chunk for its bucket, then is added through addWide.
void ValueSummary::addCounted(std::uint32_t value) {
  if (value < kExactLimit) {
    exactCounters();
    add(value);
  } else {
    chunkOf(bucketOf(value));
    addWide(value);
  }
}

// Adds n copies of value. Small n goes one add at a time; larger n goes in one bucket update plus
// closed-form sums.
void ValueSummary::addRepeated(std::uint32_t value, std::uint64_t n) {
  if (n < kFewValues) {
    for (std::uint64_t i = 0; i < n; ++i) add(value);
    return;
  }
  // The held values must be counted before the bulk update writes to counters. Once counters
  // exist, keepFew takes no more values.
  countFew();
  const std::uint32_t bucket = bucketOf(value);
  addToBucket(bucket, n);
  if (value < kExactLimit) return;  // the counts give the sums and extremes
  // As n adds would leave the chunk's sums: n * offset and n * offset^2
  // (below 2^120), their low 64 bits in the chunk and the rest carried.
  const std::uint32_t first = bucket / kChunkSize * kChunkSize;
  Chunk& chunk = chunkOf(bucket);
  const UInt128 offset = value - bucketLow(first);
  // Wraps of the offset sum affect sum(x^2) through the 2 * base * offsetSum term in totals(), so
  // they go through carryOffsetSum. Wraps of the offset square sum add straight to
  // extraSquareSum_, as on the next lines.
  const UInt128 sum = n * offset;
  const auto sumLow = static_cast<std::uint64_t>(sum);
  chunk.offsetSum += sumLow;
  // The 64-bit add wrapped exactly when the new low word is below the addend. That one wrap joins
  // the high part of n * offset.
  const std::uint64_t sumWraps =
      static_cast<std::uint64_t>(sum >> 64) + (chunk.offsetSum < sumLow ? 1 : 0);
  if (sumWraps != 0) carryOffsetSum(bucket, sumWraps);
  const UInt128 squares = n * offset * offset;
  const auto squaresLow = static_cast<std::uint64_t>(squares);
  chunk.offsetSquareSum += squaresLow;
  // A wrap of offsetSquareSum is 2^64 more in sum(x^2) alone, with no cross term, so it goes to
  // extraSquareSum_ directly.
  extraSquareSum_ += ((squares >> 64) + (chunk.offsetSquareSum < squaresLow ? 1 : 0)) << 64;
  wideMin_ = std::min(wideMin_, value);
  wideMax_ = std::max(wideMax_, value);
}

// The caller's array holds kFewValues entries. Only the first fewCount_ are written and sorted,
// and that count is returned.
std::uint32_t ValueSummary::sortedFew(std::uint32_t (&values)[kFewValues]) const {
  std::copy_n(few_, fewCount_, values);
  std::sort(values, values + fewCount_);
  return fewCount_;
}

// A slot of 0 means the chunk does not exist yet; any other slot is the chunk's index in chunks_
// plus 1. The returned reference becomes invalid once a later call adds a chunk and chunks_
// reallocates.
ValueSummary::Chunk& ValueSummary::chunkOf(std::uint32_t bucket) {
  std::uint8_t& slot = chunkSlots_[(bucket - kExactLimit) / kChunkSize];
  if (slot == 0) {
    // Grow by half again, so that the chunks of most summaries are copied
    // only a few times and at most a third of the array stays unused.
    const std::size_t used = chunks_.size();
    if (used == chunks_.capacity()) {
      // Capacities grow 2, 3, 4, 6, 9, 13 and so on, capped at kChunkCount.
      chunks_.reserve(
          std::min<std::size_t>(kChunkCount, std::max<std::size_t>(2, used + used / 2)));
    }
    chunks_.push_back(Chunk{});
    slot = static_cast<std::uint8_t>(used + 1);
  }
  return chunks_[slot - 1u];
}

// carries_ stays sorted by bucket, with at most one entry per bucket; each carry stands for 2^16
// events. bucketCount and exactMax search it by binary search, and totals walks it in step with
// ascending buckets.
void ValueSummary::carry(std::uint32_t bucket, std::uint64_t carries) {
  const auto place = std::lower_bound(carries_.begin(), carries_.end(), bucket,
                                      [](const Carry& c, std::uint32_t b) { return c.bucket < b; });
  if (place != carries_.end() && place->bucket == bucket) {
    place->carries += carries;
  } else {
    carries_.insert(place, Carry{bucket, carries});
  }
}

// The chunk's base is bucketLow of its first bucket, the same base totals() uses.
void ValueSummary::carryOffsetSum(std::uint32_t bucket, std::uint64_t wraps) {
  // x = base + offset: 2^64 more in the offsets is 2^64 more in sum(x) and
  // 2 * base * 2^64 more in sum(x^2).
  const UInt128 lost = UInt128{wraps} << 64;
  extraSum_ += lost;
  extraSquareSum_ += 2 * lost * bucketLow(bucket / kChunkSize * kChunkSize);
}

// Adds n to the bucket's 16-bit counter and moves every whole 2^16 into carries_. Example: a
// counter at 65530 plus n = 10 gives low = 65540, so the counter becomes 4 with one carry, and 4 +
// 65536 = 65540. Only counts change here; the sums are left to the caller.
void ValueSummary::addToBucket(std::uint32_t bucket, std::uint64_t n) {
  std::uint16_t& counter = bucket < kExactLimit ? exactCounters()[bucket]
                                                : chunkOf(bucket).counters[bucket % kChunkSize];
  const std::uint32_t low = std::uint32_t{counter} + static_cast<std::uint32_t>(n & 0xFFFF);
  counter = static_cast<std::uint16_t>(low);
  const std::uint64_t carries = (n >> 16) + (low >> 16);
  if (carries != 0) carry(bucket, carries);
}

std::uint64_t ValueSummary::bucketCount(std::uint32_t bucket) const {
  std::uint64_t n = 0;
  // While values are held one by one there are no counters, so the bucket's count comes from them.
  if (fewCount_ > 0) {
    for (std::uint32_t i = 0; i < fewCount_; ++i) n += bucketOf(few_[i]) == bucket ? 1 : 0;
    return n;
  }
  if (bucket < kExactLimit) {
    if (exactCounters_ == nullptr) return 0;
    n = exactCounters_[bucket];
  } else if (bucket < kBucketCount) {
    const std::uint32_t slot = chunkSlots_[(bucket - kExactLimit) / kChunkSize];
    if (slot == 0) return 0;
    n = chunks_[slot - 1].counters[bucket % kChunkSize];
  } else {
    return 0;
  }
  const auto place = std::lower_bound(carries_.begin(), carries_.end(), bucket,
                                      [](const Carry& c, std::uint32_t b) { return c.bucket < b; });
  if (place != carries_.end() && place->bucket == bucket) n += place->carries << 16;
  return n;
}

// Sums every counter, adds 2^16 for each carry and adds the held values. This takes a full scan on
// every call.
std::uint64_t ValueSummary::count() const {
  std::uint64_t n = fewCount_;
  if (exactCounters_ != nullptr) {
    for (std::uint32_t value = 0; value < kExactLimit; ++value) n += exactCounters_[value];
  }
  for (const Chunk& chunk : chunks_) {
    for (std::uint16_t counter : chunk.counters) n += counter;
  }
  for (const Carry& c : carries_) n += c.carries << 16;
  return n;
}

// Keeps the first bucket visitBuckets reports and stops there. In the exact array a bucket is its
// value.
std::uint32_t ValueSummary::exactMin() const {
  std::uint32_t smallest = 0;
  visitBuckets([&smallest](std::uint32_t bucket, std::uint64_t) {
    smallest = bucket;
    return false;
  });
  return smallest;
}

std::uint32_t ValueSummary::exactMax() const {
  // Requires the exact counters to exist, as max() ensures. Scans down from kExactLimit - 1 to the
  // first value with events; 0 is returned only when none is found.
  for (std::uint32_t value = kExactLimit; value-- > 0;) {
    if (exactCounters_[value] != 0) return value;
    // A counter at 0 may have wrapped to it.
    const auto place =
        std::lower_bound(carries_.begin(), carries_.end(), value,
                         [](const Carry& c, std::uint32_t b) { return c.bucket < b; });
    if (place != carries_.end() && place->bucket == value) return value;
  }
  return 0;
}

// Held values come first. Otherwise, when the exact array exists, its smallest value is returned
// exactly, since every exact value is below every wide one; else the tracked wideMin_; 0 when
// empty.
std::uint32_t ValueSummary::min() const {
  if (fewCount_ > 0) return *std::min_element(few_, few_ + fewCount_);
  if (exactCounters_ != nullptr) return exactMin();
  return chunks_.empty() ? 0 : wideMin_;
}

std::uint32_t ValueSummary::max() const {
  if (fewCount_ > 0) return *std::max_element(few_, few_ + fewCount_);
  // Any wide value is above every exact one, so while chunks exist the largest value is the
  // tracked wideMax_.
  if (!chunks_.empty()) return wideMax_;
  return exactCounters_ != nullptr ? exactMax() : 0;
}

// Builds count, sum and sum of squares modulo 2^128, starting from the overflow held apart.
// carries_ is sorted and only holds buckets with counters, so one cursor, carried, walks it
// alongside the ascending exact values and then the chunks in index order.
ValueSummary::Totals ValueSummary::totals() const {
  Totals t{0, extraSum_, extraSquareSum_};
  for (std::uint32_t i = 0; i < fewCount_; ++i) {
    ++t.count;
    t.sum += few_[i];
    t.squareSum += UInt128{few_[i]} * few_[i];
  }
  std::size_t carried = 0;
  if (exactCounters_ != nullptr) {
    for (std::uint32_t value = 0; value < kExactLimit; ++value) {
      std::uint64_t n = exactCounters_[value];
      if (carried < carries_.size() && carries_[carried].bucket == value) {
        n += carries_[carried++].carries << 16;
      }
      t.count += n;
      t.sum += UInt128{n} * value;
      t.squareSum += UInt128{n} * value * value;
    }
  }
  for (std::uint32_t chunkIndex = 0; chunkIndex < kChunkCount; ++chunkIndex) {
    const std::uint32_t slot = chunkSlots_[chunkIndex];
    const std::uint32_t first = kExactLimit + chunkIndex * kChunkSize;
    if (slot == 0) continue;
    const Chunk& chunk = chunks_[slot - 1];
    std::uint64_t n = 0;
    for (std::uint16_t counter : chunk.counters) n += counter;
    // Every carry left below this chunk's end belongs to it, since all carries for earlier buckets
    // were already taken.
    while (carried < carries_.size() && carries_[carried].bucket < first + kChunkSize) {
      n += carries_[carried++].carries << 16;
    }
    // the sums over the chunk of (base + offset) and of (base + offset)^2
    const UInt128 base = bucketLow(first);
    t.count += n;
    // Example: base B with values B + 1 and B + 3 gives n = 2, offsetSum 4 and offsetSquareSum 10.
    // The sum is 2B + 4, and the square sum is 2B^2 + 8B + 10 = (B + 1)^2 + (B + 3)^2.
    t.sum += n * base + chunk.offsetSum;
    t.squareSum += n * base * base + 2 * base * chunk.offsetSum + chunk.offsetSquareSum;
  }
  return t;
}

// Returns false, changing nothing, when the combined count would pass 2^64 - 1. Every other case
// returns true.
bool ValueSummary::merge(const ValueSummary& other) {
  if (&other == this) {
    // A summary merged into itself reads what it changes: merge a copy.
    const ValueSummary copy = other;  // NOLINT(performance-unnecessary-copy-initialization)
    return merge(copy);
  }
  if (other.empty()) return true;
  if (count() > std::numeric_limits<std::uint64_t>::max() - other.count()) return false;
  // Another summary's held values carry no counters to merge, so they are added one by one.
  if (other.fewCount_ > 0) {
    for (std::uint32_t i = 0; i < other.fewCount_; ++i) add(other.few_[i]);
    return true;
  }
  // Counters are about to come: the few values go into them first.
  countFew();
  // Counts first, through addToBucket, so that carries merge too. Then each chunk's offset sums
  // are added. An unsigned add wrapped exactly when the result is below the addend, and that wrap
  // is handled as in addRepeated.
  other.forEachBucket([this](std::uint32_t bucket, std::uint64_t n) { addToBucket(bucket, n); });
  for (std::uint32_t chunkIndex = 0; chunkIndex < kChunkCount; ++chunkIndex) {
    if (other.chunkSlots_[chunkIndex] == 0) continue;
    const std::uint32_t first = kExactLimit + chunkIndex * kChunkSize;
    const Chunk& theirs = other.chunks_[other.chunkSlots_[chunkIndex] - 1u];
    Chunk& mine = chunkOf(first);
    mine.offsetSum += theirs.offsetSum;
    if (mine.offsetSum < theirs.offsetSum) carryOffsetSum(first, 1);
    mine.offsetSquareSum += theirs.offsetSquareSum;
    if (mine.offsetSquareSum < theirs.offsetSquareSum) extraSquareSum_ += UInt128{1} << 64;
  }
  // Adding the other's overflow sums last completes its sums modulo 2^128. An empty other side
  // keeps the neutral 0xFFFFFFFF and 0 extremes, which leave these mins and maxes unchanged.
  extraSum_ += other.extraSum_;
  extraSquareSum_ += other.extraSquareSum_;
  wideMin_ = std::min(wideMin_, other.wideMin_);
  wideMax_ = std::max(wideMax_, other.wideMax_);
  return true;
}

double ValueSummary::mean() const {
  if (empty()) return 0.0;
  const Totals t = totals();
  return nearestQuotient(wideOf(t.sum), wideOf(t.count));
}

std::string ValueSummary::meanText(int decimals) const {
  decimals = clampDecimals(decimals);
  if (empty()) return fixedPointText(0, decimals);
  // floor(sum * 10^decimals / count + 1/2)
  const Totals t = totals();
  const WideUnsigned scaled = multiply(wideOf(t.sum), powerOfTen(decimals));
  // floor((2 * scaled + count) / (2 * count)) = floor(scaled / count + 1/2), rounding halves up.
  // Example: sum 1, count 3, 2 decimals: scaled = 100, and (200 + 3) / 6 = 33, so 0.33.
  const WideUnsigned rounded =
      divide(kumv::add(shiftLeft(scaled, 1), wideOf(t.count)), shiftLeft(wideOf(t.count), 1))
          .quotient;
  return fixedPointText(low128(rounded), decimals);
}

double ValueSummary::standardDeviation() const {
  if (empty()) return 0.0;
  const Totals t = totals();
  const WideUnsigned numerator =
      varianceNumerator(t.count, centredSums(t.count, t.sum, t.squareSum, min()));
  if (isZero(numerator)) return 0.0;
  // sigma = sqrt(D) / count. Scaled by 2^k so that the integer part of
  // sigma * 2^k has 56 or 57 bits; floor(sqrt(D * 4^k) / count) is that
  // integer part, and it is exact only when both steps leave no remainder.
  const int half = (bitWidth(numerator) + 1) / 2;
  const int k = 56 - half + static_cast<int>(std::bit_width(t.count));
  // Every value lies below 2^32, so sigma lies below 2^31 and k cannot go negative.
  assert(k >= 0);  // sigma < 2^31
  const WideUnsigned scaled = shiftLeft(numerator, 2 * k);
  const WideUnsigned root = squareRoot(scaled);
  const WideDivision division = divide(root, wideOf(t.count));
  const bool exact = compare(multiply(root, root), scaled) == 0 && isZero(division.remainder);
  return nearestDouble(division.quotient.limbs[0], !exact, -k);
}

std::string ValueSummary::standardDeviationText(int decimals) const {
  decimals = clampDecimals(decimals);
  if (empty()) return fixedPointText(0, decimals);
  // With t = sqrt(4 D 10^(2 decimals)) = 2 sigma count 10^decimals, the
  // rounded value floor(sigma 10^decimals + 1/2) is floor((t / count + 1) / 2),
  // which depends on floor(t / count) alone.
  const Totals t = totals();
  const WideUnsigned numerator =
      varianceNumerator(t.count, centredSums(t.count, t.sum, t.squareSum, min()));
  // Equal values, as every group of one has: no root to take.
  if (isZero(numerator)) return fixedPointText(0, decimals);
  const WideUnsigned scaled = shiftLeft(multiply(numerator, powerOfTen(2 * decimals)), 2);
  // floor(floor(x) / count) = floor(x / count), so rounding the root down before the division
  // loses nothing.
  const WideUnsigned whole = divide(squareRoot(scaled), wideOf(t.count)).quotient;
  return fixedPointText(low128(shiftRight(kumv::add(whole, wideOf(1)), 1)), decimals);
}

bool ValueSummary::isPercentile(std::string_view text) {
  SplitPercentile split;
  return parsePercentile(text, split);
}

// The nearest rank of a percentile among n values, n > 0.
std::uint64_t ValueSummary::rankAmong(std::uint64_t n, std::string_view percentile) {
  SplitPercentile split;
  if (!parsePercentile(percentile, split)) return 0;
  // n * fraction = carried + phi with 0 <= phi < 1, digit by digit from the
  // last: n * 0.f1f2... = (n * f1 + n * 0.f2...) / 10.
  UInt128 carried = 0;
  bool inexact = false;
  for (std::size_t i = split.fraction.size(); i-- > 0;) {
    const UInt128 t = UInt128{n} * static_cast<unsigned>(split.fraction[i] - '0') + carried;
    if (t % 10 != 0) inexact = true;
    carried = t / 10;
  }
  // rank = ceil((n * integer + carried + phi) / 100)
  const UInt128 whole = UInt128{n} * split.integer + carried;
  // With phi > 0, whole + phi is never a multiple of 100, so the ceiling is floor(whole / 100) +
  // 1. Example: n = 3 and "50.5" give carried 1 with phi 0.5, so whole = 151 and the rank is 2.
  // For n = 10 and "99.9", whole = 999 is exact and gives the rank (999 + 99) / 100 = 10.
  const UInt128 rank = inexact ? whole / 100 + 1 : (whole + 99) / 100;
  return static_cast<std::uint64_t>(std::clamp<UInt128>(rank, 1, n));
}

std::uint64_t ValueSummary::rankOf(std::string_view percentile) const {
  return empty() ? 0 : rankAmong(count(), percentile);
}

// Fills values[i] for each percentiles[i] in one ascending walk over the buckets. Ranks 1 and n
// get the exact min and max; every other rank gets the middle of its bucket clamped to [min, max],
// as valueAtRank would give.
void ValueSummary::valuesAtPercentiles(const std::string* percentiles, std::size_t count,
                                       std::uint32_t* values) const {
  if (empty()) {
    std::fill(values, values + count, 0);
    return;
  }
  const std::uint64_t n = this->count();
  const std::uint32_t smallest = min();
  const std::uint32_t largest = max();
  // Each rank's value as valueAtRank gives it, the ranks in ascending order.
  std::vector<std::pair<std::uint64_t, std::size_t>> ranks;
  ranks.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t rank = rankAmong(n, percentiles[i]);
    if (rank <= 1) {
      values[i] = smallest;
    } else if (rank >= n) {
      values[i] = largest;
    } else {
      ranks.emplace_back(rank, i);
    }
  }
  std::sort(ranks.begin(), ranks.end());
  std::size_t next = 0;
  std::uint64_t below = 0;
  // The skip by block sum needs each 16-bit counter to be a bucket's whole count. That holds only
  // when no carries exist and no values are held apart, so other summaries take the general walk
  // below.
  if (fewCount_ == 0 && carries_.empty()) {
    // Without carries, a block of counters none of whose running totals
    // reaches the next rank is passed over on its sum alone: a summary's
    // figures cost a few sums, not a step per bucket.
    const auto block = [&](std::uint32_t first, const std::uint16_t* counters) {
      std::uint32_t sum = 0;
      for (std::uint32_t i = 0; i < kChunkSize; ++i) sum += counters[i];
      // The r-th value lies in the first bucket where r - below <= the bucket's count. Example:
      // with counts 3 and 5, rank 6 passes the first bucket (6 > 3) and lands in the second (6 - 3
      // = 3 <= 5).
      if (ranks[next].first - below > sum) {
        below += sum;
        return;
      }
      for (std::uint32_t i = 0; i < kChunkSize && next < ranks.size(); ++i) {
        const std::uint32_t bucket = first + i;
        const std::uint64_t inBucket = counters[i];
        while (next < ranks.size() && ranks[next].first - below <= inBucket) {
          const std::uint32_t middle = bucketLow(bucket) + bucketWidth(bucket) / 2;
          values[ranks[next++].second] = std::clamp(middle, smallest, largest);
        }
        below += inBucket;
      }
    };
    if (const std::uint16_t* counters = exactCounters_.get()) {
      for (std::uint32_t first = 0; first < kExactLimit && next < ranks.size();
           first += kChunkSize) {
        block(first, counters + first);
      }
    }
    for (std::uint32_t chunk = 0; chunk < kChunkCount && next < ranks.size(); ++chunk) {
      const std::uint32_t slot = chunkSlots_[chunk];
      if (slot != 0) block(kExactLimit + chunk * kChunkSize, chunks_[slot - 1].counters);
    }
    // Ranks the counters never reached take the maximum, the same fallback as valueAtRank.
    for (; next < ranks.size(); ++next) values[ranks[next].second] = largest;
    return;
  }
  visitBuckets([&](std::uint32_t bucket, std::uint64_t inBucket) {
    while (next < ranks.size() && ranks[next].first - below <= inBucket) {
      const std::uint32_t middle = bucketLow(bucket) + bucketWidth(bucket) / 2;
      values[ranks[next++].second] = std::clamp(middle, smallest, largest);
    }
    below += inBucket;
    return next < ranks.size();
  });
  for (; next < ranks.size(); ++next) values[ranks[next].second] = largest;
}

// Rank 0 is treated like rank 1, and ranks past the count give the maximum. Other ranks get the
// middle of the bucket holding that rank, clamped to [min, max].
std::uint32_t ValueSummary::valueAtRank(std::uint64_t rank) const {
  if (empty()) return 0;
  const std::uint32_t smallest = min();
  const std::uint32_t largest = max();
  if (rank <= 1) return smallest;
  if (rank >= count()) return largest;
  std::uint64_t below = 0;
  std::uint32_t value = largest;
  visitBuckets([&](std::uint32_t bucket, std::uint64_t n) {
    if (rank - below > n) {
      below += n;
      return true;
    }
    const std::uint32_t middle = bucketLow(bucket) + bucketWidth(bucket) / 2;
    value = std::clamp(middle, smallest, largest);
    return false;
  });
  return value;
}

// The portable form: sums centred on shift = min, written as decimal text, plus the ascending
// bucket list. A centred sum is never negative and fits 128 bits even when the plain sums have
// wrapped.
ValueSummary::State ValueSummary::state() const {
  State s;
  if (empty()) return s;
  const Totals t = totals();
  const std::uint32_t smallest = min();
  const CentredSums centred = centredSums(t.count, t.sum, t.squareSum, smallest);
  s.count = t.count;
  s.min = smallest;
  s.max = max();
  s.shift = smallest;
  s.sum1 = decimalText(centred.first);
  s.sum2 = decimalText(centred.second);
  forEachBucket([&s](std::uint32_t bucket, std::uint64_t n) { s.buckets.emplace_back(bucket, n); });
  return s;
}

// A few values are known one by one when the state leaves no doubt: those
// below 2048 are their buckets, the minimum and maximum are given, and one
// more follows from the sum; the sum of squares must then agree.
bool ValueSummary::fewValuesOf(const State& state, UInt128 sum, const WideUnsigned& squareSum,
                               std::uint32_t (&values)[kFewValues]) {
  // values must hold kFewValues entries, and the caller ensures the count is no more. Each bucket
  // below kExactLimit is one value; with min == max every value is min; otherwise the first event
  // in min's bucket is min and the first in max's bucket is max.
  std::uint32_t known = 0;
  std::uint32_t unknown = 0;
  std::uint32_t unknownBucket = 0;
  bool minTaken = false;
  bool maxTaken = false;
  for (const auto& [bucket, n] : state.buckets) {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (bucket < kExactLimit) {
        values[known++] = bucket;
      } else if (state.min == state.max) {
        values[known++] = state.min;
      } else if (!minTaken && bucket == bucketOf(state.min)) {
        values[known++] = state.min;
        minTaken = true;
      } else if (!maxTaken && bucket == bucketOf(state.max)) {
        values[known++] = state.max;
        maxTaken = true;
      } else {
        ++unknown;
        unknownBucket = bucket;
      }
    }
  }
  // Two unknown values share one sum and cannot be told apart.
  if (unknown > 1) return false;
  UInt128 knownSum = 0;
  for (std::uint32_t i = 0; i < known; ++i) knownSum += values[i];
  if (unknown == 1) {
    // The one unknown value is sum minus the known values. It must lie in its bucket, or the state
    // cannot be this set of values.
    if (sum < knownSum || sum - knownSum > bucketHigh(unknownBucket) ||
        sum - knownSum < bucketLow(unknownBucket)) {
      return false;
    }
    values[known++] = static_cast<std::uint32_t>(sum - knownSum);
  }
  UInt128 total = 0;
  UInt128 squares = 0;
  for (std::uint32_t i = 0; i < known; ++i) {
    total += values[i];
    squares += UInt128{values[i]} * values[i];
  }
  return total == sum && compare(squareSum, wideOf(squares)) == 0;
}

// Checks the state step by step and, on the first failure, fills error and returns false without
// touching out. Accepts any shift, and sum1 may be negative.
bool ValueSummary::fromState(const State& state, ValueSummary& out, std::string& error) {
  if (state.count == 0) {
    if (state.min != 0 || state.max != 0 || state.shift != 0 || state.sum1 != "0" ||
        state.sum2 != "0" || !state.buckets.empty()) {
      error = "an empty summary has min, max, shift and sums 0 and no buckets";
      return false;
    }
    out = ValueSummary{};
    return true;
  }
  const auto& buckets = state.buckets;
  if (buckets.empty()) {
    error = "a summary with values has no buckets";
    return false;
  }
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const auto [bucket, n] = buckets[i];
    if (bucket >= kBucketCount) {
      error = "bucket index " + std::to_string(bucket) + " is not below " +
              std::to_string(kBucketCount);
      return false;
    }
    if (i > 0 && bucket <= buckets[i - 1].first) {
      error = "bucket indexes are not in ascending order at bucket " + std::to_string(bucket);
      return false;
    }
    if (n == 0) {
      error = "bucket " + std::to_string(bucket) + " has a count of 0";
      return false;
    }
    // Written as a subtraction so that a huge n cannot wrap total + n past the check.
    if (n > state.count - total) {
      error = "the bucket counts add up to more than the count";
      return false;
    }
    total += n;
  }
  if (total != state.count) {
    error = "the bucket counts add up to less than the count";
    return false;
  }
  if (state.min > state.max) {
    error = "min is above max";
    return false;
  }
  if (bucketOf(state.min) != buckets.front().first || bucketOf(state.max) != buckets.back().first) {
    error = "min and max are not in the first and last buckets";
    return false;
  }
  if (state.min != state.max && state.count < 2) {
    error = "min and max differ in a summary of one value";
    return false;
  }

  UInt128 sum1Magnitude = 0;
  const bool negative = !state.sum1.empty() && state.sum1[0] == '-';
  const std::string_view sum1Text = state.sum1;
  const std::string_view sum1Digits = sum1Text.substr(negative ? 1 : 0);
  UInt128 sum2 = 0;
  if (!parseUnsigned(sum1Digits, sum1Magnitude) || (negative && sum1Magnitude == 0) ||
      !parseUnsigned(state.sum2, sum2)) {
    error = "sum1 and sum2 must be plain decimal integers";
    return false;
  }
  // |sum1| is at most count times the 32-bit range, below 2^96, so anything at 2^100 or above
  // cannot come from real values.
  if (sum1Magnitude >> 100 != 0) {  // |sum1| < 2^64 * 2^32 always
    error = "sum1 is out of range";
    return false;
  }

  // The plain sums: sum x = count * shift + sum1, and
  // sum x^2 = sum2 + count * shift^2 + 2 * shift * sum1, exactly.
  const UInt128 shiftTotal = UInt128{state.count} * state.shift;
  // sum2 = sum x^2 - 2 s sum x + count s^2 with sum x = count s + sum1, so sum x^2 = sum2 + count
  // s^2 + 2 s sum1. count * shift fits in 2^96, and its product with shift fits in 2^128.
  const WideUnsigned shiftSquares = wideOf(shiftTotal * state.shift);
  const WideUnsigned cross = multiply(wideOf(2 * UInt128{state.shift}), wideOf(sum1Magnitude));
  const WideUnsigned positive = kumv::add(wideOf(sum2), shiftSquares);
  // A negative sum1 must leave both the plain sum and the square sum at 0 or above.
  if (negative && (sum1Magnitude > shiftTotal || compare(positive, cross) < 0)) {
    error = "sum1 or sum2 is below any values the buckets allow";
    return false;
  }
  const UInt128 sum = negative ? shiftTotal - sum1Magnitude : shiftTotal + sum1Magnitude;
  const WideUnsigned squareSum = negative ? subtract(positive, cross) : kumv::add(positive, cross);

  // Every value lies in its bucket and within [min, max]: that bounds both
  // sums bucket by bucket.
  UInt128 sumLow = 0;
  UInt128 sumHigh = 0;
  UInt128 squareSumLow = 0;
  UInt128 squareSumHigh = 0;
  for (const auto& [bucket, n] : buckets) {
    // Example: one bucket [100, 199] holding 2 events with min 120 and max 150. Each value lies in
    // [120, 150], and then the max and min terms raise sumLow to 270 and lower sumHigh to 270, the
    // only possible sum of 120 and 150.
    const UInt128 low = std::max(bucketLow(bucket), state.min);
    const UInt128 high = std::min(bucketHigh(bucket), state.max);
    sumLow += n * low;
    sumHigh += n * high;
    squareSumLow += n * low * low;
    squareSumHigh += n * high * high;
  }
  // And one value is min, one is max (the same when they are equal).
  const UInt128 lastLow = std::max(bucketLow(buckets.back().first), state.min);
  const UInt128 firstHigh = std::min(bucketHigh(buckets.front().first), state.max);
  sumLow += state.max - lastLow;
  sumHigh -= firstHigh - state.min;
  squareSumLow += UInt128{state.max} * state.max - lastLow * lastLow;
  squareSumHigh -= firstHigh * firstHigh - UInt128{state.min} * state.min;
  if (sum < sumLow || sum > sumHigh) {
    error = "sum1 does not fit the buckets, min and max";
    return false;
  }
  if (compare(squareSum, wideOf(squareSumLow)) < 0 ||
      compare(squareSum, wideOf(squareSumHigh)) > 0) {
    error = "sum2 does not fit the buckets, min and max";
    return false;
  }
  // count * sum(x^2) >= (sum x)^2 holds for every set of real values; it is the variance being at
  // least 0.
  if (compare(multiply(wideOf(state.count), squareSum), multiply(wideOf(sum), wideOf(sum))) < 0) {
    error = "sum2 is too small for sum1 (negative variance)";
    return false;
  }

  ValueSummary summary;
  std::uint32_t few[kFewValues];
  // A small state whose values are fully determined is rebuilt value by value, giving the same
  // summary as the original adds.
  if (state.count <= kFewValues && fewValuesOf(state, sum, squareSum, few)) {
    for (std::uint64_t i = 0; i < state.count; ++i) summary.add(few[i]);
    out = std::move(summary);
    return true;
  }
  for (const auto& [bucket, n] : buckets) summary.addToBucket(bucket, n);
  // Only the extremes of the values from 2048 on are kept apart, and the
  // smallest of those counts only when there are no smaller values.
  if (!summary.chunks_.empty()) {
    // min() reads wideMin_ only when no exact counters exist, and then every value is at least
    // kExactLimit, so this is exactly state.min. With exact values present the max() keeps
    // wideMin_ a lower bound.
    summary.wideMin_ = std::max(state.min, kExactLimit);
    summary.wideMax_ = state.max;
  }
  // The chunks hold the counts with offset sums of 0; the rest of the sums
  // is held apart. Not negative: every value is at least its chunk's base.
  const Totals inChunks = summary.totals();
  summary.extraSum_ = sum - inChunks.sum;
  summary.extraSquareSum_ = low128(squareSum) - inChunks.squareSum;
  out = std::move(summary);
  return true;
}

std::size_t ValueSummary::memoryBytes() const {
  // Counts reserved capacity, not just the part in use, together with the exact array when it
  // exists.
  return sizeof(ValueSummary) +
         (exactCounters_ != nullptr ? kExactLimit * sizeof(std::uint16_t) : 0) +
         chunks_.capacity() * sizeof(Chunk) + carries_.capacity() * sizeof(Carry);
}

}  // namespace kumv
