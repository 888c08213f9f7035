// Whether two distributions differ by more than chance would explain: the
// two-sample Kolmogorov-Smirnov test on the bucket counts of two summaries.
#pragma once

#include "analysis/value_summary.h"

namespace kumv {

struct DistributionDifference {
  // D: the largest gap between the two cumulative distributions, taken at
  // bucket upper bounds; from 0 (the same bucket by bucket) to 1 (apart).
  double distance;
  // The asymptotic chance of a distance at least D if both samples came
  // from one distribution; 1 when either summary is empty.
  double pValue;
};

DistributionDifference compareDistributions(const ValueSummary& a, const ValueSummary& b);

// P(K > lambda) for the Kolmogorov distribution K; the p-value of D is that
// at lambda = sqrt(n) D with n = n1 n2 / (n1 + n2).
double kolmogorovPValue(double lambda);

}  // namespace kumv
