/*
 * Measures how far two summaries' distributions differ with the two-sample Kolmogorov-Smirnov
 * test. bucketsOf copies each summary's (bucket, count) pairs in the order forEachBucket gives
 * them, compareDistributions walks both lists together to find the widest gap between the
 * cumulative counts, and kolmogorovPValue turns that gap, scaled by the effective sample size,
 * into an asymptotic p-value.
 */
#include "analysis/distribution_difference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

#include "analysis/wide_unsigned.h"

namespace kumv {
namespace {

using Buckets = std::vector<std::pair<std::uint32_t, std::uint64_t>>;

Buckets bucketsOf(const ValueSummary& summary) {
  Buckets buckets;
  summary.forEachBucket(
      [&buckets](std::uint32_t bucket, std::uint64_t n) { buckets.emplace_back(bucket, n); });
  return buckets;
}

}  // namespace

DistributionDifference compareDistributions(const ValueSummary& a, const ValueSummary& b) {
  const std::uint64_t countA = a.count();
  const std::uint64_t countB = b.count();
  if (countA == 0 || countB == 0) return {0.0, 1.0};
  const Buckets bucketsA = bucketsOf(a);
  const Buckets bucketsB = bucketsOf(b);
  // |FA - FB| = |cumulativeA * countB - cumulativeB * countA| / (countA * countB),
  // exact in 128 bits; taken after every bucket that either summary uses.
  UInt128 cumulativeA = 0;
  UInt128 cumulativeB = 0;
  UInt128 widest = 0;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < bucketsA.size() || j < bucketsB.size()) {
    // The next bucket used by either side; an exhausted list offers kBucketCount, so the other
    // list decides.
    const std::uint32_t bucket =
        std::min(i < bucketsA.size() ? bucketsA[i].first : ValueSummary::kBucketCount,
                 j < bucketsB.size() ? bucketsB[j].first : ValueSummary::kBucketCount);
    if (i < bucketsA.size() && bucketsA[i].first == bucket) cumulativeA += bucketsA[i++].second;
    if (j < bucketsB.size() && bucketsB[j].first == bucket) cumulativeB += bucketsB[j++].second;
    // Cross-multiplying keeps the gap exact: countA = 2, countB = 4, both cumulatives 1 give 4 and
    // 2, a gap of 2 over 8, that is |1/2 - 1/4| = 0.25.
    const UInt128 left = cumulativeA * countB;
    const UInt128 right = cumulativeB * countA;
    widest = std::max(widest, left > right ? left - right : right - left);
  }
  const double distance = nearestQuotient(wideOf(widest), multiply(wideOf(countA), wideOf(countB)));
  const double n1 = static_cast<double>(countA);
  const double n2 = static_cast<double>(countB);
  // n1 n2 / (n1 + n2): two samples of 100 act like one of 50.
  const double effective = n1 * n2 / (n1 + n2);
  return {distance, kolmogorovPValue(std::sqrt(effective) * distance)};
}

double kolmogorovPValue(double lambda) {
  // Zero, negative and NaN all give 1.
  if (!(lambda > 0.0)) return 1.0;
  // Two series for the same function, each fast where the other is slow.
  constexpr double kPi = std::numbers::pi;
  // Below about 1.18 the theta series converges in a few terms, while the alternating one would
  // need many.
  if (lambda < 1.18) {
    // P(K <= lambda) = sqrt(2 pi) / lambda * sum exp(-(2j - 1)^2 pi^2 / (8 lambda^2))
    const double factor = -kPi * kPi / (8.0 * lambda * lambda);
    double sum = 0.0;
    for (int j = 1; j <= 20; ++j) {
      const double odd = 2.0 * j - 1.0;
      const double term = std::exp(odd * odd * factor);
      sum += term;
      // Stops once a term no longer moves the sum in double precision.
      if (term <= 1e-17 * sum) break;
    }
    return std::clamp(1.0 - std::sqrt(2.0 * kPi) / lambda * sum, 0.0, 1.0);
  }
  // P(K > lambda) = 2 sum (-1)^(j-1) exp(-2 j^2 lambda^2)
  double sum = 0.0;
  double sign = 1.0;
  for (int j = 1; j <= 100; ++j) {
    const double term = std::exp(-2.0 * j * j * lambda * lambda);
    sum += sign * term;
    sign = -sign;
    if (term <= 1e-17 * sum) break;
  }
  // Clamped because truncation and rounding can push the result slightly past 0 or 1.
  return std::clamp(2.0 * sum, 0.0, 1.0);
}

}  // namespace kumv
