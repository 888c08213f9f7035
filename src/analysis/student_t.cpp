#include "analysis/student_t.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/normal_distribution.h"

namespace kumv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
// Beyond this many degrees of freedom the continued fraction converges
// slowly and a corrected normal is exact to well below 1e-9.
constexpr double kNormalDegrees = 1e6;

// Lentz's evaluation of the continued fraction of I_x(a, b), which
// converges quickly for x < (a + 1) / (a + b + 2).
double betaContinuedFraction(double a, double b, double x) {
  constexpr double kTiny = 1e-300;
  constexpr double kEpsilon = 1e-16;
  const auto guard = [](double v) { return std::fabs(v) < kTiny ? kTiny : v; };
  double c = 1;
  double d = 1 / guard(1 - (a + b) * x / (a + 1));
  double h = d;
  for (int m = 1; m <= 10000; ++m) {
    const double m2 = 2.0 * m;
    double term = m * (b - m) * x / ((a - 1 + m2) * (a + m2));
    d = 1 / guard(1 + term * d);
    c = guard(1 + term / c);
    h *= d * c;
    term = -(a + m) * (a + b + m) * x / ((a + m2) * (a + 1 + m2));
    d = 1 / guard(1 + term * d);
    c = guard(1 + term / c);
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1) < kEpsilon) break;
  }
  return h;
}

double studentTDensity(double t, double nu) {
  return std::exp(logGamma((nu + 1) / 2) - logGamma(nu / 2) - 0.5 * std::log(nu * kPi) -
                  (nu + 1) / 2 * std::log1p(t * t / nu));
}

// The normal deviate with the same upper tail as t, to order 1/nu^2.
double normalEquivalent(double t, double nu) {
  return t * (1 - 1 / (4 * nu)) / std::sqrt(1 + t * t / (2 * nu));
}

}  // namespace

double logGamma(double x) {
  if (!(x > 0)) return kNaN;
  // Lift x to 10 or more, where Stirling's series needs four terms.
  double shift = 0;
  while (x < 10) {
    shift += std::log(x);
    x += 1;
  }
  const double inverse = 1 / x;
  const double inverse2 = inverse * inverse;
  const double series =
      inverse *
      (1.0 / 12 - inverse2 * (1.0 / 360 - inverse2 * (1.0 / 1260 - inverse2 * (1.0 / 1680))));
  return (x - 0.5) * std::log(x) - x + 0.91893853320467274178 + series - shift;
}

double incompleteBeta(double a, double b, double x) {
  if (!(a > 0 && b > 0 && x >= 0 && x <= 1)) return kNaN;
  if (x == 0) return 0;
  if (x == 1) return 1;
  const double front =
      std::exp(logGamma(a + b) - logGamma(a) - logGamma(b) + a * std::log(x) + b * std::log1p(-x));
  if (x < (a + 1) / (a + b + 2)) return front * betaContinuedFraction(a, b, x) / a;
  return 1 - front * betaContinuedFraction(b, a, 1 - x) / b;
}

double studentTUpperTail(double t, double degreesOfFreedom) {
  const double nu = degreesOfFreedom;
  if (!(nu > 0) || std::isnan(t)) return kNaN;
  if (nu > kNormalDegrees) return normalUpperTail(normalEquivalent(t, nu));
  if (std::isinf(t)) return t > 0 ? 0 : 1;
  // P(|T| > |t|) = I_{nu / (nu + t^2)}(nu / 2, 1 / 2).
  const double both = incompleteBeta(nu / 2, 0.5, nu / (nu + t * t));
  return t >= 0 ? both / 2 : 1 - both / 2;
}

double studentTQuantile(double probability, double degreesOfFreedom) {
  const double nu = degreesOfFreedom;
  if (!(nu > 0) || !(probability >= 0 && probability <= 1)) return kNaN;
  if (probability == 0) return -kInfinity;
  if (probability == 1) return kInfinity;
  if (probability == 0.5) return 0;
  if (probability < 0.5) return -studentTQuantile(1 - probability, nu);
  const double tail = 1 - probability;  // exact above the middle
  const double z = normalQuantile(probability);
  // Cornish-Fisher's start, then Newton's steps on the exact tail, kept
  // inside a bracket that halves whenever a step would leave it.
  const double z2 = z * z;
  double t = z + z * (z2 + 1) / (4 * nu) + z * ((5 * z2 + 16) * z2 + 3) / (96 * nu * nu);
  if (nu > kNormalDegrees) return t;
  if (!(t > 0) || !std::isfinite(t)) t = z;
  double low = 0;
  double high = t;
  while (studentTUpperTail(high, nu) > tail) {
    low = high;
    high *= 2;
    if (!std::isfinite(high)) return kInfinity;
  }
  for (int i = 0; i < 200; ++i) {
    const double excess = studentTUpperTail(t, nu) - tail;
    if (excess > 0) {
      low = t;
    } else {
      high = t;
    }
    const double density = studentTDensity(t, nu);
    double next = density > 0 ? t + excess / density : (low + high) / 2;
    if (!(next > low && next < high)) next = (low + high) / 2;
    if (std::fabs(next - t) <= 1e-14 * t || high - low <= 1e-14 * high) return next;
    t = next;
  }
  return t;
}

}  // namespace kumv
