// The standard normal distribution: its density, tails and quantiles, to
// near double precision, for the comparisons' approximations.
#pragma once

namespace kumv {

double normalDensity(double z);
// P(Z <= z).
double normalCdf(double z);
// P(Z > z), accurate far into the upper tail.
double normalUpperTail(double z);
// The z with P(Z <= z) = probability; -inf at 0, +inf at 1, NaN outside.
double normalQuantile(double probability);

}  // namespace kumv
