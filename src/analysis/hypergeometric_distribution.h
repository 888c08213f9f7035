// The hypergeometric distribution: how many of `successes` marked items
// fall among `draws` items taken at random without replacement from a
// population, as the count of one side's events above a pooled percentile
// does when both sides come from one distribution.
#pragma once

#include <cstdint>

#include "analysis/wide_unsigned.h"

namespace kumv {

// Two-sided p-value of `observed`: twice the smaller of P(X <= observed)
// and P(X >= observed), at most 1. Exact below a standard deviation of
// kExactHypergeometricSd, normal with a continuity correction above.
// Needs successes <= population and draws <= population.
double hypergeometricPValue(UInt128 population, UInt128 successes, std::uint64_t draws,
                            std::uint64_t observed);

inline constexpr double kExactHypergeometricSd = 1000;

}  // namespace kumv
