/*
 * Turns a seed and a scale into reproducible sequences of 32-bit values in one of five shapes, and
 * maps shape names to kinds and back. The constructor splits one root Prng into two streams:
 * shape_ feeds uniform draws and normal deviates, and choice_ feeds the mode and outlier choices.
 * fill cuts a request into batches, draws normals into the member buffer through fillNormals, and
 * maps each one through naturalExp and clampToValue. naturalLog and naturalExp use tables that are
 * built at compile time from power series.
 */
#include "value_distribution.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>

namespace kumv::gen {
namespace {

// ln 2 and log2 e are the range-reduction constants that naturalLog and naturalExp share.
constexpr double kLn2 = 0.6931471805599453094;
constexpr double kLog2E = 1.4426950408889634074;

struct NamedKind {
  std::string_view name;
  DistributionKind kind;
};

// Both lookups scan this table in order and compare names exactly, so a case difference such as
// "Uniform" finds nothing.
constexpr std::array<NamedKind, 5> kNames{{
    {"uniform", DistributionKind::kUniform},
    {"lognormal", DistributionKind::kLognormal},
    {"bimodal", DistributionKind::kBimodal},
    {"longtail", DistributionKind::kLongTail},
    {"constant", DistributionKind::kConstant},
}};

// Rounds half up and saturates at both ends: 2.5 gives 3, -0.4 gives 0, and anything at or above
// kLargestDrawnValue gives kLargestDrawnValue.
std::uint32_t clampToValue(double value) {
  if (!(value < static_cast<double>(kLargestDrawnValue))) return kLargestDrawnValue;  // NaN too
  if (value <= 0.0) return 0;
  return static_cast<std::uint32_t>(std::floor(value + 0.5));
}

// Tables for naturalLog and naturalExp, computed by the compiler with slow
// but plain series, so they are the same on every platform.
constexpr std::size_t kTableSize = 64;
// For |y| below 2^51, the sum y + 1.5 x 2^52 lies in [2^52, 2^53), where doubles are exactly 1
// apart, so the addition itself rounds y to an integer.
constexpr double kRoundingShift = 0x1.8p52;
// Keeping the 52 fraction bits and ORing in the biased exponent of 1.0 rebuilds any normal x's
// mantissa as a double in [1, 2).
constexpr std::uint64_t kMantissaBits = (std::uint64_t{1} << 52) - 1;
constexpr std::uint64_t kExponentOfOne = std::uint64_t{1023} << 52;

// Runs the Taylor series up to x^29; it is called only with x in [0, 63/64 ln2], where the dropped
// terms fall far below double precision.
constexpr double seriesExp(double x) {  // for |x| < 1
  double sum = 1.0;
  double term = 1.0;
  for (int n = 1; n < 30; ++n) {
    term = term * x / n;
    sum += term;
  }
  return sum;
}

// For x in [1, 2), s stays below 1/3, so 40 odd powers of s reach well past double precision.
constexpr double seriesLog(double x) {  // for x in [1, 2): 2 atanh((x - 1) / (x + 1))
  const double s = (x - 1.0) / (x + 1.0);
  double sum = 0.0;
  double power = s;
  for (int k = 0; k < 40; ++k) {
    sum += power / (2 * k + 1);
    power *= s * s;
  }
  return 2.0 * sum;
}

// Four tables indexed by slot 0..63; powerOfTwo serves naturalExp and the other three serve
// naturalLog, where inverseLogPoint replaces a division by a multiplication.
struct MathTables {
  std::array<double, kTableSize> powerOfTwo{};  // 2^(j/64)
  std::array<double, kTableSize> logPoint{};    // 1 + (j + 1/2)/64
  std::array<double, kTableSize> inverseLogPoint{};
  std::array<double, kTableSize> logOfPoint{};
};

constexpr MathTables makeMathTables() {
  MathTables tables;
  for (std::size_t j = 0; j < kTableSize; ++j) {
    const double step = static_cast<double>(j);
    tables.powerOfTwo[j] = seriesExp(step * kLn2 / kTableSize);
    tables.logPoint[j] = 1.0 + (step + 0.5) / kTableSize;
    tables.inverseLogPoint[j] = 1.0 / tables.logPoint[j];
    tables.logOfPoint[j] = seriesLog(tables.logPoint[j]);
  }
  return tables;
}

constexpr MathTables kTables = makeMathTables();

}  // namespace

std::optional<DistributionKind> distributionFromName(std::string_view name) {
  for (const auto& entry : kNames) {
    if (entry.name == name) return entry.kind;
  }
  return std::nullopt;
}

std::string_view distributionName(DistributionKind kind) {
  for (const auto& entry : kNames) {
    if (entry.kind == kind) return entry.name;
  }
  return {};
}

double naturalLog(double x) {
  // x = 2^e * m with m in [1, 2); m = c * (1 + r) for the table point c
  // nearest below the middle of m's 1/64 slot, |r| < 1/128; the series for
  // ln(1 + r) up to r^6 then leaves an error near 1e-16.
  const auto bits = std::bit_cast<std::uint64_t>(x);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  // The top six fraction bits give the 1/64 slot of the mantissa. For x = 3 = 2^1 x 1.5, the slot
  // is 32 and logPoint[32] = 1.5078125.
  const auto slot = static_cast<std::size_t>((bits >> 46) & (kTableSize - 1));
  const double mantissa = std::bit_cast<double>((bits & kMantissaBits) | kExponentOfOne);
  // For x = 3, r = (1.5 - 1.5078125) / 1.5078125, which is about -0.00518.
  const double r = (mantissa - kTables.logPoint[slot]) * kTables.inverseLogPoint[slot];
  const double series =
      r * (1.0 + r * (-0.5 + r * (1.0 / 3 + r * (-0.25 + r * (0.2 + r * (-1.0 / 6))))));
  // For x = 3 this sums 0.69315 + 0.41066 - 0.00520, which is about 1.09861, or ln 3.
  return static_cast<double>(exponent) * kLn2 + kTables.logOfPoint[slot] + series;
}

double naturalExp(double x) {
  // e^x = 2^(k/64) * e^r with |r| <= ln2/128: the table gives 2^(k/64) and a
  // short Taylor series e^r.
  // Adding and taking away 1.5 x 2^52 rounds to the nearest integer, without
  // the branches of floor.
  const double k = (x * (kLog2E * kTableSize) + kRoundingShift) - kRoundingShift;
  const double r = x - k * (kLn2 / kTableSize);
  const double series =
      1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120)))));
  const auto steps = static_cast<std::int64_t>(k);
  constexpr auto kSlots = static_cast<std::int64_t>(kTableSize);
  // C++ division truncates toward zero, so a negative steps value takes the ceiling of its
  // magnitude to get a floor: steps = 92 gives octave 1 and slot 28, and steps = -1 gives octave
  // -1 and slot 63.
  const std::int64_t octave = steps >= 0 ? steps / kSlots : -((-steps + 63) / kSlots);
  const auto slot = static_cast<std::size_t>(steps - octave * kSlots);
  // Writes 2^octave straight into the exponent bits. With |x| below 700, octave stays within about
  // -1010..1009, so the biased exponent remains a normal one.
  const auto power = std::bit_cast<double>(static_cast<std::uint64_t>(octave + 1023) << 52);
  // For x = 1: 2 x 2^(28/64) x e^0.0036, which is about 2 x 1.35429 x 1.00361, or 2.71835.
  return power * kTables.powerOfTwo[slot] * series;
}

ValueDistribution::ValueDistribution(DistributionKind kind, std::uint32_t scale, std::uint64_t seed)
    : kind_(kind), scale_(scale), shape_(0), choice_(0) {
  // shape_ takes the first split and choice_ the second, so swapping these two lines swaps the
  // streams for every seed.
  Prng root(seed);
  shape_ = root.split();
  choice_ = root.split();
}

void ValueDistribution::fillNormals(std::span<double> normals) {
  std::size_t filled = 0;
  // The spare from the previous call goes out first, so cutting the sequence into calls
  // differently still yields the same normals.
  if (hasSpareNormal_ && !normals.empty()) {
    normals[filled++] = spareNormal_;
    hasSpareNormal_ = false;
  }
  // Marsaglia's polar method: a pair per accepted point, and no trigonometry.
  while (filled < normals.size()) {
    const double u = 2.0 * shape_.unit() - 1.0;
    const double v = 2.0 * shape_.unit() - 1.0;
    const double s = u * u + v * v;
    // Rejects points on or outside the unit circle (about 21 % of pairs) and the origin, where the
    // logarithm would get zero.
    if (s >= 1.0 || s == 0.0) continue;
    const double factor = std::sqrt(-2.0 * naturalLog(s) / s);
    normals[filled++] = u * factor;
    if (filled < normals.size()) {
      normals[filled++] = v * factor;
    } else {
      spareNormal_ = v * factor;
      hasSpareNormal_ = true;
    }
  }
}

void ValueDistribution::fill(std::span<std::uint32_t> values) {
  // Each recursive call gets at most kBatchSize values, so it never recurses again, and normals_
  // always has room for a batch.
  while (values.size() > kBatchSize) {
    fill(values.first(kBatchSize));
    values = values.subspan(kBatchSize);
  }
  const double scale = static_cast<double>(scale_);
  const std::span<double> normals = std::span(normals_).first(values.size());
  switch (kind_) {
    case DistributionKind::kUniform: {
      // Widening to 64 bits keeps 2 x scale from overflowing. For example, scale 3e9 gives 6e9,
      // which is capped to 4294967294.
      const std::uint64_t top =
          std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(scale_), kLargestDrawnValue);
      for (auto& value : values) value = shape_.below(top + 1);
      break;
    }
    case DistributionKind::kLognormal:
      fillNormals(normals);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // A standard normal has median 0, so exp(0.5 z) has median 1 and log standard deviation
        // 0.5.
        values[i] = clampToValue(scale * naturalExp(0.5 * normals[i]));
      }
      break;
    case DistributionKind::kBimodal:
      fillNormals(normals);
      for (std::size_t i = 0; i < values.size(); ++i) {
        const double median = choice_.below(10) < 7 ? scale : 10.0 * scale;
        values[i] = clampToValue(median * naturalExp(0.2 * normals[i]));
      }
      break;
    case DistributionKind::kLongTail:
      fillNormals(normals);
      for (std::size_t i = 0; i < values.size(); ++i) {
        // Every value takes one choice_.below(100) draw and its own normal, even an outlier that
        // ignores that normal; this keeps both streams in step whatever the outcome.
        values[i] = choice_.below(100) != 0
                        ? clampToValue(scale * naturalExp(normals[i]))
                        : clampToValue(1000.0 * scale + 99000.0 * scale * choice_.unit());
      }
      break;
    case DistributionKind::kConstant:
      // The constant shape takes no random draws at all.
      std::fill(values.begin(), values.end(), scale_);
      break;
  }
}

}  // namespace kumv::gen
