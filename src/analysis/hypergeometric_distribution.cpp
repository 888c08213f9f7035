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
  // The four factors move by one a step, so they are kept as doubles
  // (exact below 2^53, within a part in 2^53 above) and each step's
  // division stands apart from the running product.
  const double modeEstimate =
      (static_cast<double>(draws) + 1) * (toDouble(successes) + 1) / (total + 2);
  UInt128 mode = static_cast<UInt128>(std::max(0.0, std::floor(modeEstimate)));
  mode = std::clamp(mode, lowest, highest);
  const UInt128 k0 = observed;
  const double marked = toDouble(successes - mode);     // K - k at the mode
  const double drawn = toDouble(n - mode);              // n - k
  const double at = toDouble(mode);                     // k
  const double rest = toDouble(failures - (n - mode));  // N - K - n + k
  double sum = 1;
  double atOrBelow = mode <= k0 ? 1 : 0;
  double atOrAbove = mode >= k0 ? 1 : 0;
  double largest = 1;
  {
    // P(k - 1) / P(k) = k (N - K - n + k) / ((K - k + 1)(n - k + 1)).
    double weight = 1;
    double a = marked + 1;
    double b = drawn + 1;
    double c = at;
    double d = rest;
    for (UInt128 k = mode; k > lowest;) {
      weight *= c * d / (a * b);
      --k;
      a += 1;
      b += 1;
      c -= 1;
      d -= 1;
      sum += weight;
      largest = std::max(largest, weight);
      if (k <= k0) atOrBelow += weight;
      if (k >= k0) atOrAbove += weight;
      if (weight < kNegligible * largest && (k <= k0 || weight < kUnderflow * largest)) break;
    }
  }
  {
    double weight = 1;
    double a = marked;
    double b = drawn;
    double c = at + 1;
    double d = rest + 1;
    for (UInt128 k = mode; k < highest;) {
      weight *= a * b / (c * d);
      ++k;
      a -= 1;
      b -= 1;
      c += 1;
      d += 1;
      sum += weight;
      largest = std::max(largest, weight);
      if (k <= k0) atOrBelow += weight;
      if (k >= k0) atOrAbove += weight;
      if (weight < kNegligible * largest && (k >= k0 || weight < kUnderflow * largest)) break;
    }
  }
  return std::min(1.0, 2 * std::min(atOrBelow, atOrAbove) / sum);
}

}  // namespace kumv
