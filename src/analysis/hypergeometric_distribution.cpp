#include "analysis/hypergeometric_distribution.h"

#include <algorithm>
#include <cmath>

#include "analysis/normal_distribution.h"

namespace kumv {
namespace {

constexpr double kNegligible = 1e-17;
// A weight this far below the mode's makes the tail beyond it 0 for any
// purpose; walking on toward an observation farther out would only cost.
constexpr double kUnderflow = 1e-300;

double toDouble(UInt128 value) { return static_cast<double>(value); }

}  // namespace

double hypergeometricPValue(UInt128 population, UInt128 successes, std::uint64_t draws,
                            std::uint64_t observed) {
  const UInt128 n = draws;
  if (successes > population || n > population) return 1;
  const UInt128 failures = population - successes;
  const UInt128 lowest = n > failures ? n - failures : 0;
  const UInt128 highest = std::min(successes, n);
  if (observed < lowest || observed > highest) return 0;  // impossible under the hypothesis
  if (lowest == highest) return 1;
  const double total = toDouble(population);
  const double share = toDouble(successes) / total;
  const double mean = static_cast<double>(draws) * share;
  const double variance = static_cast<double>(draws) * share * (1 - share) *
                          (toDouble(population - n) / std::max(1.0, total - 1));
  if (variance > kExactHypergeometricSd * kExactHypergeometricSd) {
    const double z = (std::fabs(static_cast<double>(observed) - mean) - 0.5) / std::sqrt(variance);
    return std::min(1.0, 2 * normalUpperTail(std::max(0.0, z)));
  }
  // Weights proportional to P(X = k), 1 at the mode, by the ratio
  // P(k + 1) / P(k) = (K - k)(n - k) / ((k + 1)(N - K - n + k + 1)),
  // outwards until they no longer count and at least to the observation.
  const auto up = [&](UInt128 k) {
    return toDouble(successes - k) * toDouble(n - k) /
           (toDouble(k + 1) * toDouble(failures - (n - k) + 1));
  };
  const double modeEstimate =
      (static_cast<double>(draws) + 1) * (toDouble(successes) + 1) / (total + 2);
  UInt128 mode = static_cast<UInt128>(std::max(0.0, std::floor(modeEstimate)));
  mode = std::clamp(mode, lowest, highest);
  const UInt128 k0 = observed;
  double sum = 1;
  double atOrBelow = mode <= k0 ? 1 : 0;
  double atOrAbove = mode >= k0 ? 1 : 0;
  double weight = 1;
  double largest = 1;
  for (UInt128 k = mode; k > lowest;) {
    weight /= up(k - 1);
    --k;
    sum += weight;
    largest = std::max(largest, weight);
    if (k <= k0) atOrBelow += weight;
    if (k >= k0) atOrAbove += weight;
    if (weight < kNegligible * largest && (k <= k0 || weight < kUnderflow * largest)) break;
  }
  weight = 1;
  for (UInt128 k = mode; k < highest;) {
    weight *= up(k);
    ++k;
    sum += weight;
    largest = std::max(largest, weight);
    if (k <= k0) atOrBelow += weight;
    if (k >= k0) atOrAbove += weight;
    if (weight < kNegligible * largest && (k >= k0 || weight < kUnderflow * largest)) break;
  }
  return std::min(1.0, 2 * std::min(atOrBelow, atOrAbove) / sum);
}

}  // namespace kumv
