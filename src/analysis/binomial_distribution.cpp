#include "analysis/binomial_distribution.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/normal_distribution.h"
#include "analysis/wide_unsigned.h"

namespace kumv {
namespace {

// Terms this far below the running sum no longer change a tail probability
// that matters: the smallest tail asked for is near 5e-6.
constexpr double kNegligible = 1e-17;

double probabilityOf(Proportion p) {
  return static_cast<double>(p.numerator) / static_cast<double>(p.denominator);
}

double complementOf(Proportion p) {
  return static_cast<double>(p.denominator - p.numerator) / static_cast<double>(p.denominator);
}

// The ranks when B is always 0 (p = 0) or always n (p = 1).
BinomialRanks certainRanks(std::uint64_t n, bool allBelow) {
  BinomialRanks ranks;
  if (allBelow) {
    ranks.lower = n;
    ranks.upperBeyond = true;
  } else {
    ranks.lower = 0;
    ranks.upper = 1;
    ranks.upperBeyond = n == 0;
  }
  return ranks;
}

}  // namespace

BinomialRanks exactBinomialRanks(std::uint64_t n, Proportion p, double tail) {
  if (p.numerator == 0) return certainRanks(n, false);
  if (p.numerator >= p.denominator) return certainRanks(n, true);
  // Weights proportional to P(B = k), 1 at the mode floor((n + 1) p), by
  // the ratio P(k + 1) / P(k) = (n - k) / (k + 1) * p / (1 - p) outwards to
  // where they no longer count; their sum normalises them. The window,
  // some 17 standard deviations wide, is kept for the two tails' sums.
  const double odds = probabilityOf(p) / complementOf(p);
  const UInt128 modeWide = (UInt128{n} + 1) * p.numerator / p.denominator;
  const std::uint64_t mode = static_cast<std::uint64_t>(std::min<UInt128>(modeWide, n));
  const double sd = std::sqrt(static_cast<double>(n) * probabilityOf(p) * complementOf(p));
  std::vector<double> weights;
  weights.reserve(static_cast<std::size_t>(18 * sd) + 16);
  double sum = 1;
  std::uint64_t lo = mode;
  // Downwards: P(k - 1) / P(k) = k / ((n - k + 1) odds). Each step's
  // division stands apart from the running product, so steps overlap.
  for (double weight = 1; lo > 0 && weight >= kNegligible * sum;) {
    weight *= static_cast<double>(lo) / (static_cast<double>(n - lo + 1) * odds);
    --lo;
    sum += weight;
    weights.push_back(weight);
  }
  std::reverse(weights.begin(), weights.end());
  weights.push_back(1);
  std::uint64_t hi = mode;
  for (double weight = 1; hi < n && weight >= kNegligible * sum;) {
    weight *= static_cast<double>(n - hi) / static_cast<double>(hi + 1) * odds;
    ++hi;
    sum += weight;
    weights.push_back(weight);
  }
  // weights[i] is the weight of k = lo + i.
  const double limit = tail * sum;
  const std::size_t last = weights.size() - 1;
  BinomialRanks ranks;
  // l: from the left end, while P(B <= k) stays within the tail. Below a
  // left end above 0 lies nothing that counts, so l is at least lo.
  double below = 0;
  ranks.lower = lo;
  for (std::size_t i = 0; i < last && below + weights[i] <= limit; ++i) {
    below += weights[i];
    ranks.lower = lo + i + 1;
  }
  // u: from the right end, while P(B >= k) stays within the tail; above a
  // right end below n lies nothing that counts either.
  double above = 0;
  ranks.upperBeyond = hi == n;
  ranks.upper = hi == n ? n : hi + 1;
  for (std::size_t i = last; i > 0 && above + weights[i] <= limit; --i) {
    above += weights[i];
    ranks.upper = lo + i;
    ranks.upperBeyond = false;
  }
  ranks.coverage = std::max(0.0, 1 - (below + above) / sum);
  return ranks;
}

BinomialRanks approximateBinomialRanks(std::uint64_t n, Proportion p, double tail) {
  if (p.numerator == 0) return certainRanks(n, false);
  if (p.numerator >= p.denominator) return certainRanks(n, true);
  const double q = probabilityOf(p);
  const double sd = std::sqrt(static_cast<double>(n) * q * complementOf(p));
  // The mean n p split exactly into whole and fraction, so that ranks stay
  // exact to the unit for any n.
  const UInt128 product = UInt128{n} * p.numerator;
  const UInt128 meanWhole = product / p.denominator;
  const double meanFraction =
      static_cast<double>(static_cast<std::uint64_t>(product % p.denominator)) /
      static_cast<double>(p.denominator);
  // Cornish-Fisher: the quantile of a distribution with skewness g is near
  // mean + sd (z + g (z^2 - 1) / 6), with g sd = 1 - 2 p for the binomial;
  // the continuity correction moves each rank by a half.
  const double skew = 1 - 2 * q;
  const double z = -normalQuantile(tail);
  const double shift = skew * (z * z - 1) / 6;
  const double lowOffset = std::floor(meanFraction - sd * z + shift + 0.5);
  const double highOffset = std::ceil(meanFraction + sd * z + shift + 0.5);
  const auto rankAt = [&](double offset) {
    const Int128 rank = static_cast<Int128>(meanWhole) + static_cast<Int128>(offset);
    return std::clamp<Int128>(rank, 0, static_cast<Int128>(n) + 1);
  };
  const Int128 lower = rankAt(lowOffset);
  const Int128 upper = std::max(rankAt(highOffset), lower + 1);
  // Edgeworth's CDF with the same correction: P(B <= k) is near
  // Phi(w) - g / 6 (w^2 - 1) phi(w) at w = (k + 1/2 - mean) / sd.
  const auto standardised = [&](Int128 rank) {
    return (static_cast<double>(rank - static_cast<Int128>(meanWhole)) - 0.5 - meanFraction) / sd;
  };
  const auto correction = [&](double w) {
    return skew / (6 * sd) * (w * w - 1) * normalDensity(w);
  };
  BinomialRanks ranks;
  double below = 0;
  double above = 0;
  if (lower > 0) {
    const double w = standardised(lower);
    below = std::max(0.0, normalCdf(w) - correction(w));
  }
  ranks.lower = static_cast<std::uint64_t>(lower);
  if (upper > static_cast<Int128>(n)) {
    ranks.upperBeyond = true;
  } else {
    ranks.upper = static_cast<std::uint64_t>(upper);
    const double w = standardised(upper);
    above = std::max(0.0, normalUpperTail(w) + correction(w));
  }
  ranks.coverage = std::clamp(1 - below - above, 0.0, 1.0);
  return ranks;
}

BinomialRanks binomialRanks(std::uint64_t n, Proportion p, double tail) {
  const double variance = static_cast<double>(n) * probabilityOf(p) * complementOf(p);
  return variance <= kExactBinomialSd * kExactBinomialSd ? exactBinomialRanks(n, p, tail)
                                                         : approximateBinomialRanks(n, p, tail);
}

}  // namespace kumv
