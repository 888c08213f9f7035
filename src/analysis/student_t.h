// Student's t distribution for any positive degrees of freedom (Welch's
// test gives fractional ones), from the regularised incomplete beta
// function by its continued fraction.
#pragma once

namespace kumv {

// P(T > t); NaN for degrees of freedom that are not positive.
double studentTUpperTail(double t, double degreesOfFreedom);
// The t with P(T <= t) = probability; -inf at 0, +inf at 1, NaN outside
// [0, 1] or for degrees of freedom that are not positive.
double studentTQuantile(double probability, double degreesOfFreedom);

// ln Gamma(x) for x > 0, to about 1e-15 relative.
double logGamma(double x);
// I_x(a, b), the regularised incomplete beta function, for a, b > 0 and x
// in [0, 1].
double incompleteBeta(double a, double b, double x);

}  // namespace kumv
