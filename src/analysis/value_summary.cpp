#include "analysis/value_summary.h"

#include <cassert>
#include <limits>

namespace kumv {
namespace {

constexpr int kMaxDecimals = 18;

int clampDecimals(int decimals) { return std::clamp(decimals, 0, kMaxDecimals); }

WideUnsigned powerOfTen(int exponent) {
  WideUnsigned power = wideOf(1);
  for (int i = 0; i < exponent; ++i) power = multiply(power, wideOf(10));
  return power;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A percentile text split at its point, with the integer part's value (held
// at 101 once it passes 100).
struct PercentileParts {
  std::uint32_t integer = 0;
  std::string_view fraction;
};

bool parsePercentile(std::string_view text, PercentileParts& parts) {
  const std::size_t point = text.find('.');
  const std::string_view integerDigits = text.substr(0, point);
  parts.fraction = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
  if (integerDigits.empty() && parts.fraction.empty()) return false;
  parts.integer = 0;
  for (char c : integerDigits) {
    if (!isDigit(c)) return false;
    parts.integer =
        std::min<std::uint32_t>(parts.integer * 10 + static_cast<std::uint32_t>(c - '0'), 101);
  }
  bool fractionZero = true;
  for (char c : parts.fraction) {
    if (!isDigit(c)) return false;
    if (c != '0') fractionZero = false;
  }
  if (parts.integer == 0 && fractionZero) return false;  // not above 0
  return parts.integer < 100 || (parts.integer == 100 && fractionZero);
}

// Canonical unsigned decimal: digits, no leading zero but in "0", below 2^128.
bool parseUnsigned(std::string_view text, UInt128& value) {
  if (text.empty() || text.size() > 39 || (text.size() > 1 && text[0] == '0')) return false;
  constexpr UInt128 kMax = ~UInt128{0};
  value = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    const auto digit = static_cast<unsigned>(c - '0');
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

UInt128 magnitudeOf(Int128 value) {
  const auto bits = static_cast<UInt128>(value);
  return value < 0 ? 0 - bits : bits;
}

UInt128 squareOf(std::int64_t value) {
  const auto magnitude = static_cast<std::uint64_t>(
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
  return UInt128{magnitude} * magnitude;
}

}  // namespace

void ValueSummary::addToNewChunk(std::uint32_t value) {
  if (count_ == 0) {
    shift_ = value;
    min_ = value;
    max_ = value;
  }
  const std::uint32_t bucket = bucketOf(value);
  countValue(value, bucket, chunkSlot(bucket / kChunkSize));
}

std::uint32_t ValueSummary::chunkSlot(std::uint32_t chunk) {
  if (chunkSlots_[chunk] != 0) return chunkSlots_[chunk];
  // Grow by half again, so that the counters of most summaries are copied
  // only a few times and a few hundred bytes stay unused at most.
  const std::size_t used = counters_.size();
  if (used == counters_.capacity()) {
    const std::size_t chunks = used / kChunkSize;
    const std::size_t wanted =
        std::min<std::size_t>(kChunkCount, std::max<std::size_t>(2, chunks + chunks / 2));
    counters_.reserve(wanted * kChunkSize);
  }
  counters_.resize(used + kChunkSize);
  chunkSlots_[chunk] = static_cast<std::uint8_t>(used / kChunkSize + 1);
  return chunkSlots_[chunk];
}

void ValueSummary::carry(std::uint32_t bucket, std::uint64_t carries) {
  const auto place = std::lower_bound(carries_.begin(), carries_.end(), bucket,
                                      [](const Carry& c, std::uint32_t b) { return c.bucket < b; });
  if (place != carries_.end() && place->bucket == bucket) {
    place->carries += carries;
  } else {
    carries_.insert(place, Carry{bucket, carries});
  }
}

void ValueSummary::addToBucket(std::uint32_t bucket, std::uint64_t n) {
  const std::uint32_t slot = chunkSlot(bucket / kChunkSize);
  std::uint16_t& counter = counters_[(slot - 1) * std::size_t{kChunkSize} + bucket % kChunkSize];
  const std::uint32_t low = std::uint32_t{counter} + static_cast<std::uint32_t>(n & 0xFFFF);
  counter = static_cast<std::uint16_t>(low);
  const std::uint64_t carries = (n >> 16) + (low >> 16);
  if (carries != 0) carry(bucket, carries);
}

std::uint64_t ValueSummary::bucketCount(std::uint32_t bucket) const {
  if (bucket >= kBucketCount) return 0;
  const std::uint32_t slot = chunkSlots_[bucket / kChunkSize];
  if (slot == 0) return 0;
  std::uint64_t n = counters_[(slot - 1) * std::size_t{kChunkSize} + bucket % kChunkSize];
  const auto place = std::lower_bound(carries_.begin(), carries_.end(), bucket,
                                      [](const Carry& c, std::uint32_t b) { return c.bucket < b; });
  if (place != carries_.end() && place->bucket == bucket) n += place->carries << 16;
  return n;
}

bool ValueSummary::merge(const ValueSummary& other) {
  if (other.count_ == 0) return true;
  if (count_ > std::numeric_limits<std::uint64_t>::max() - other.count_) return false;
  if (&other == this) {
    const ValueSummary copy = other;
    return merge(copy);
  }
  if (count_ == 0) {
    *this = other;
    return true;
  }
  // The other's deviations from our shift: x - shift = (x - other.shift) + d.
  // Computed modulo 2^128; the true sums fit, so the results are exact.
  const std::int64_t d = std::int64_t{other.shift_} - shift_;
  const auto wideD = static_cast<UInt128>(static_cast<Int128>(d));
  const UInt128 n = other.count_;
  const auto otherSum1 = static_cast<UInt128>(other.sum1_);
  sum1_ = static_cast<Int128>(static_cast<UInt128>(sum1_) + otherSum1 + n * wideD);
  sum2_ += other.sum2_ + 2 * wideD * otherSum1 + n * squareOf(d);
  count_ += other.count_;
  min_ = std::min(min_, other.min_);
  max_ = std::max(max_, other.max_);
  other.forEachBucket([this](std::uint32_t bucket, std::uint64_t c) { addToBucket(bucket, c); });
  return true;
}

WideUnsigned ValueSummary::varianceNumerator() const {
  const WideUnsigned s1 = wideOf(magnitudeOf(sum1_));
  return subtract(multiply(wideOf(count_), wideOf(sum2_)), multiply(s1, s1));
}

double ValueSummary::mean() const {
  if (count_ == 0) return 0.0;
  const UInt128 total = UInt128{shift_} * count_ + static_cast<UInt128>(sum1_);
  return nearestQuotient(wideOf(total), wideOf(count_));
}

std::string ValueSummary::meanText(int decimals) const {
  decimals = clampDecimals(decimals);
  if (count_ == 0) return fixedPointText(0, decimals);
  // floor(total * 10^decimals / count + 1/2)
  const UInt128 total = UInt128{shift_} * count_ + static_cast<UInt128>(sum1_);
  const WideUnsigned scaled = multiply(wideOf(total), powerOfTen(decimals));
  const WideUnsigned rounded =
      divide(kumv::add(shiftLeft(scaled, 1), wideOf(count_)), shiftLeft(wideOf(count_), 1))
          .quotient;
  return fixedPointText(low128(rounded), decimals);
}

double ValueSummary::standardDeviation() const {
  const WideUnsigned numerator = varianceNumerator();
  if (isZero(numerator)) return 0.0;
  // sigma = sqrt(D) / count. Scaled by 2^k so that the integer part of
  // sigma * 2^k has 56 or 57 bits; floor(sqrt(D * 4^k) / count) is that
  // integer part, and it is exact only when both steps leave no remainder.
  const int half = (bitWidth(numerator) + 1) / 2;
  const int k = 56 - half + static_cast<int>(std::bit_width(count_));
  assert(k >= 0);  // sigma < 2^31
  const WideUnsigned scaled = shiftLeft(numerator, 2 * k);
  const WideUnsigned root = squareRoot(scaled);
  const WideDivision division = divide(root, wideOf(count_));
  const bool exact = compare(multiply(root, root), scaled) == 0 && isZero(division.remainder);
  return nearestDouble(division.quotient.limbs[0], !exact, -k);
}

std::string ValueSummary::standardDeviationText(int decimals) const {
  decimals = clampDecimals(decimals);
  if (count_ == 0) return fixedPointText(0, decimals);
  // With t = sqrt(4 D 10^(2 decimals)) = 2 sigma count 10^decimals, the
  // rounded value floor(sigma 10^decimals + 1/2) is floor((t / count + 1) / 2),
  // which depends on floor(t / count) alone: (floor(isqrt(4 D 10^2d) / count) + 1) / 2.
  const WideUnsigned scaled = shiftLeft(multiply(varianceNumerator(), powerOfTen(2 * decimals)), 2);
  const WideUnsigned whole = divide(squareRoot(scaled), wideOf(count_)).quotient;
  return fixedPointText(low128(shiftRight(kumv::add(whole, wideOf(1)), 1)), decimals);
}

bool ValueSummary::isPercentile(std::string_view text) {
  PercentileParts parts;
  return parsePercentile(text, parts);
}

std::uint64_t ValueSummary::rankOf(std::string_view percentile) const {
  PercentileParts parts;
  if (count_ == 0 || !parsePercentile(percentile, parts)) return 0;
  // count * fraction = carried + phi with 0 <= phi < 1, digit by digit from
  // the last: count * 0.f1f2... = (count * f1 + count * 0.f2...) / 10.
  UInt128 carried = 0;
  bool inexact = false;
  for (std::size_t i = parts.fraction.size(); i-- > 0;) {
    const UInt128 t = UInt128{count_} * static_cast<unsigned>(parts.fraction[i] - '0') + carried;
    if (t % 10 != 0) inexact = true;
    carried = t / 10;
  }
  // rank = ceil((count * integer + carried + phi) / 100)
  const UInt128 whole = UInt128{count_} * parts.integer + carried;
  const UInt128 rank = inexact ? whole / 100 + 1 : (whole + 99) / 100;
  return static_cast<std::uint64_t>(std::clamp<UInt128>(rank, 1, count_));
}

std::uint32_t ValueSummary::valueAtRank(std::uint64_t rank) const {
  if (count_ == 0) return 0;
  if (rank <= 1) return min_;
  if (rank >= count_) return max_;
  std::uint64_t below = 0;
  std::uint32_t value = max_;
  visitBuckets([&](std::uint32_t bucket, std::uint64_t n) {
    if (rank - below > n) {
      below += n;
      return true;
    }
    const std::uint32_t middle = bucketLow(bucket) + bucketWidth(bucket) / 2;
    value = std::clamp(middle, min_, max_);
    return false;
  });
  return value;
}

ValueSummary::State ValueSummary::state() const {
  State s;
  s.count = count_;
  s.min = min_;
  s.max = max_;
  s.shift = shift_;
  s.sum1 = decimalText(magnitudeOf(sum1_));
  if (sum1_ < 0) s.sum1.insert(s.sum1.begin(), '-');
  s.sum2 = decimalText(sum2_);
  forEachBucket([&s](std::uint32_t bucket, std::uint64_t n) { s.buckets.emplace_back(bucket, n); });
  return s;
}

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
  const auto shiftBucket = std::lower_bound(buckets.begin(), buckets.end(), bucketOf(state.shift),
                                            [](const std::pair<std::uint32_t, std::uint64_t>& b,
                                               std::uint32_t index) { return b.first < index; });
  if (state.shift < state.min || state.shift > state.max || shiftBucket == buckets.end() ||
      shiftBucket->first != bucketOf(state.shift)) {
    error = "shift is not a value of the summary";
    return false;
  }
  const std::uint64_t distinct = 1 + (state.min != state.max ? 1 : 0) +
                                 (state.shift != state.min && state.shift != state.max ? 1 : 0);
  if (distinct > state.count) {
    error = "min, max and shift are more values than the count";
    return false;
  }

  UInt128 sum1Magnitude = 0;
  const bool negative = !state.sum1.empty() && state.sum1[0] == '-';
  const std::string_view sum1Digits = std::string_view(state.sum1).substr(negative ? 1 : 0);
  UInt128 sum2 = 0;
  if (!parseUnsigned(sum1Digits, sum1Magnitude) || (negative && sum1Magnitude == 0) ||
      !parseUnsigned(state.sum2, sum2)) {
    error = "sum1 and sum2 must be plain decimal integers";
    return false;
  }
  if (sum1Magnitude >> 100 != 0) {  // |S1| < 2^64 * 2^32 always
    error = "sum1 is out of range";
    return false;
  }
  const Int128 sum1 =
      negative ? -static_cast<Int128>(sum1Magnitude) : static_cast<Int128>(sum1Magnitude);

  // Every value lies in its bucket and within [min, max]: that bounds both
  // sums bucket by bucket.
  Int128 sum1Low = 0;
  Int128 sum1High = 0;
  UInt128 sum2Low = 0;
  UInt128 sum2High = 0;
  for (const auto& [bucket, n] : buckets) {
    const std::int64_t low = std::int64_t{std::max(bucketLow(bucket), state.min)} - state.shift;
    const std::int64_t high = std::int64_t{std::min(bucketHigh(bucket), state.max)} - state.shift;
    sum1Low += Int128{low} * static_cast<Int128>(n);
    sum1High += Int128{high} * static_cast<Int128>(n);
    const UInt128 lowSquare = squareOf(low);
    const UInt128 highSquare = squareOf(high);
    sum2High += std::max(lowSquare, highSquare) * n;
    if (low > 0 || high < 0) sum2Low += std::min(lowSquare, highSquare) * n;
  }
  if (sum1 < sum1Low || sum1 > sum1High) {
    error = "sum1 does not fit the buckets, min and max";
    return false;
  }
  if (sum2 < sum2Low || sum2 > sum2High) {
    error = "sum2 does not fit the buckets, min and max";
    return false;
  }
  const WideUnsigned s1 = wideOf(sum1Magnitude);
  if (compare(multiply(wideOf(state.count), wideOf(sum2)), multiply(s1, s1)) < 0) {
    error = "sum2 is too small for sum1 (negative variance)";
    return false;
  }

  ValueSummary summary;
  summary.count_ = state.count;
  summary.min_ = state.min;
  summary.max_ = state.max;
  summary.shift_ = state.shift;
  summary.sum1_ = sum1;
  summary.sum2_ = sum2;
  for (const auto& [bucket, n] : buckets) summary.addToBucket(bucket, n);
  out = std::move(summary);
  return true;
}

std::size_t ValueSummary::memoryBytes() const {
  return sizeof(ValueSummary) + counters_.capacity() * sizeof(std::uint16_t) +
         carries_.capacity() * sizeof(Carry);
}

}  // namespace kumv
