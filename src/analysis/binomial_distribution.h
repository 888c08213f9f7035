// Which ranks of a sample bracket a quantile of the distribution it was
// drawn from: the number of values below the p-quantile is Binomial(n, p),
// whose tails give the ranks.
#pragma once

#include <cstdint>

namespace kumv {

// A probability as the exact fraction a percentile text gives:
// numerator / denominator with the numerator at most the denominator, a
// power of ten up to 10^19.
struct Proportion {
  std::uint64_t numerator = 0;
  std::uint64_t denominator = 1;
};

// For B ~ Binomial(n, p) and tail = (1 - level) / 2: lower = l, the largest
// rank with P(B < l) <= tail (0 when rank 1 is already too likely), and
// upper = u, the smallest with P(B >= u) <= tail, which may be n + 1.
struct BinomialRanks {
  std::uint64_t lower = 0;
  std::uint64_t upper = 0;   // only when !upperBeyond
  bool upperBeyond = false;  // u = n + 1: no rank of the sample is high enough
  double coverage = 1;       // P(l <= B <= u - 1)
};

// Exact below a standard deviation sqrt(n p (1 - p)) of kExactBinomialSd,
// by the normal approximation with the skewness correction above.
BinomialRanks binomialRanks(std::uint64_t n, Proportion p, double tail);

inline constexpr double kExactBinomialSd = 1000;
// The two methods by themselves, for checking one against the other.
// The exact one's cost grows with the standard deviation.
BinomialRanks exactBinomialRanks(std::uint64_t n, Proportion p, double tail);
BinomialRanks approximateBinomialRanks(std::uint64_t n, Proportion p, double tail);

}  // namespace kumv
