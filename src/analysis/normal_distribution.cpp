/*
 * Computes the standard normal density, lower and upper tail probabilities and quantile. Both
 * tails use erfc directly, so each stays accurate far out on its own side instead of being taken
 * as 1 minus the other. normalQuantile takes a starting value from roughQuantile's rational
 * approximation and refines it with one Halley step built from those tails and the density.
 */
#include "analysis/normal_distribution.h"

#include <cmath>
#include <limits>

namespace kumv {
namespace {

constexpr double kInverseSqrtTwoPi = 0.39894228040143267794;
constexpr double kInverseSqrtTwo = 0.70710678118654752440;

// Acklam's rational approximation, relative error below 1.2e-9 everywhere.
double roughQuantile(double p) {
  static constexpr double kA[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                                  -2.759285104469687e+02, 1.383577518672690e+02,
                                  -3.066479806614716e+01, 2.506628277459239e+00};
  static constexpr double kB[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                                  -1.556989798598866e+02, 6.680131188771972e+01,
                                  -1.328068155288572e+01};
  static constexpr double kC[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                                  -2.400758277161838e+00, -2.549732539343734e+00,
                                  4.374664141464968e+00,  2.938163982698783e+00};
  static constexpr double kD[] = {7.784695709041462e-03, 3.224671290700398e-01,
                                  2.445134137142996e+00, 3.754408661907416e+00};
  constexpr double kLow = 0.02425;
  // In the outer regions the approximation is rational in q = sqrt(-2 log p); the upper region
  // uses 1 - p and negates the result by symmetry.
  if (p < kLow || p > 1 - kLow) {
    const double q = std::sqrt(-2 * std::log(p < kLow ? p : 1 - p));
    const double z = (((((kC[0] * q + kC[1]) * q + kC[2]) * q + kC[3]) * q + kC[4]) * q + kC[5]) /
                     ((((kD[0] * q + kD[1]) * q + kD[2]) * q + kD[3]) * q + 1);
    return p < kLow ? z : -z;
  }
  // The central region is odd in q = p - 0.5, so 0.5 maps to exactly 0.
  const double q = p - 0.5;
  const double r = q * q;
  return (((((kA[0] * r + kA[1]) * r + kA[2]) * r + kA[3]) * r + kA[4]) * r + kA[5]) * q /
         (((((kB[0] * r + kB[1]) * r + kB[2]) * r + kB[3]) * r + kB[4]) * r + 1);
}

}  // namespace

double normalDensity(double z) { return kInverseSqrtTwoPi * std::exp(-0.5 * z * z); }

double normalCdf(double z) { return 0.5 * std::erfc(-z * kInverseSqrtTwo); }

double normalUpperTail(double z) { return 0.5 * std::erfc(z * kInverseSqrtTwo); }

double normalQuantile(double probability) {
  // NaN fails both comparisons and so also returns NaN.
  if (!(probability >= 0 && probability <= 1)) return std::numeric_limits<double>::quiet_NaN();
  if (probability == 0) return -std::numeric_limits<double>::infinity();
  if (probability == 1) return std::numeric_limits<double>::infinity();
  // One Halley step on the exact tail takes the rough value to full
  // precision; the tail nearer to the value keeps the step accurate.
  const double z = roughQuantile(probability);
  // Phi(z) - probability; above the middle as (1 - probability) - Q(z),
  // where 1 - probability is exact.
  const double error = z < 0 ? normalCdf(z) - probability : (1 - probability) - normalUpperTail(z);
  const double density = normalDensity(z);
  // Far in the tails the density underflows to 0, and dividing by it would turn the step into
  // infinity or NaN.
  if (density == 0) return z;
  const double u = error / density;
  // u is the Newton step; Halley's 1 + z u / 2 adds the curvature term, which gives full precision
  // from the rough value's 1.2e-9 error.
  return z - u / (1 + 0.5 * z * u);
}

}  // namespace kumv
