// The shapes from which the generator draws dwell and mill times.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "prng.h"

namespace kumv::gen {

enum class DistributionKind { kUniform, kLognormal, kBimodal, kLongTail, kConstant };

// The largest value a distribution yields: FF FF FF FF is left to the
// sentinels that the caller places on purpose.
inline constexpr std::uint32_t kLargestDrawnValue = 0xFFFFFFFEu;

std::optional<DistributionKind> distributionFromName(std::string_view name);
std::string_view distributionName(DistributionKind kind);

// Draws values around `scale`, the typical value:
//   uniform   - evenly over 0 .. 2 x scale;
//   lognormal - median scale, log standard deviation 0.5 (a latency-like skew);
//   bimodal   - 70 % near scale and 30 % near 10 x scale, each a narrow
//               lognormal (log standard deviation 0.2);
//   longtail  - 99 % lognormal with median scale and log standard deviation 1,
//               1 % far outliers evenly over 1000 x .. 100000 x scale;
//   constant  - scale every time.
// Results are clamped to 0 .. kLargestDrawnValue. Only +, -, *, / and sqrt
// touch floating point, all exactly rounded under IEEE 754, so a seed gives
// the same values everywhere (given no fused multiply-add and no x87).
class ValueDistribution {
 public:
  // `seed` starts the distribution's own random streams.
  ValueDistribution(DistributionKind kind, std::uint32_t scale, std::uint64_t seed);

  // The next values.size() values of the sequence; how the sequence is cut
  // into calls does not change it. Values come in batches so that the
  // arithmetic of neighbouring values can overlap.
  void fill(std::span<std::uint32_t> values);

 private:
  static constexpr std::size_t kBatchSize = 1024;

  void fillNormals(std::span<double> normals);

  DistributionKind kind_;
  std::uint32_t scale_;
  // Uniform values and normal deviates come from one stream, the choices of
  // mode and outlier from another, so each value takes exactly one normal.
  Prng shape_;
  Prng choice_;
  std::array<double, kBatchSize> normals_{};
  // The polar method makes normal deviates in pairs; an odd one waits here.
  double spareNormal_ = 0.0;
  bool hasSpareNormal_ = false;
};

// Natural logarithm and exponential from basic arithmetic and tables only;
// exposed for the tests. naturalLog takes a normal, finite x > 0; naturalExp
// an |x| below 700.
double naturalLog(double x);
double naturalExp(double x);

}  // namespace kumv::gen
