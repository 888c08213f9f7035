// The comparison of two distributions over arbitrary pairs of summaries:
// every interval ordered and around its estimate, every p-value a
// probability, the rank-sum shares adding up to 1, the Holm adjustment
// never below the raw p-values, and no NaN anywhere.
//
// Input: byte 0 chooses the percentile, byte 1 the level; then values of
// two bytes each, a third byte's top bit choosing the side and its low five
// bits a left shift, so that both small and far values come.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/percentile_change.h"
#include "analysis/value_summary.h"
#include "fuzz_check.h"

namespace kumv::fuzz {
namespace {

constexpr const char* kPercentiles[] = {"50", "90", "99", "99.9", "99.99", "100", "0.001", "1"};
constexpr double kLevels[] = {0.5, 0.8, 0.9, 0.95, 0.99, 0.999, 0.99999};

bool probability(double p) { return p >= 0 && p <= 1; }

void checkChange(const PercentileChange& change) {
  check(probability(change.pValue), "a p-value lies in [0, 1]");
  check(!std::isnan(change.low) && !std::isnan(change.high) && !std::isnan(change.lowPercent) &&
            !std::isnan(change.highPercent),
        "no interval end is NaN");
  check(change.low <= change.high && change.lowPercent <= change.highPercent,
        "an interval's ends are in order");
  check(change.bounded == (std::isfinite(change.low) && std::isfinite(change.high) &&
                           std::isfinite(change.lowPercent) && std::isfinite(change.highPercent)),
        "an interval is bounded exactly when its ends are finite");
}

}  // namespace
}  // namespace kumv::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kumv;
  using namespace kumv::fuzz;
  if (size < 2) return 0;
  const std::string percentile = kPercentiles[data[0] % std::size(kPercentiles)];
  const double level = kLevels[data[1] % std::size(kLevels)];
  ValueSummary sides[2];
  std::vector<std::uint32_t> runs[2];
  for (std::size_t i = 2; i + 3 <= size; i += 3) {
    const std::uint32_t value =
        (static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8)
        << (data[i + 2] & 31);
    const int side = data[i + 2] >> 7;
    sides[side].add(value);
    runs[side].push_back(value);
  }
  for (const ValueSummary& side : sides) {
    const PercentileInterval interval = percentileInterval(side, percentile, level);
    check(std::isfinite(interval.coverage) && interval.coverage >= 0 && interval.coverage <= 1,
          "an interval's coverage is a probability");
    check(interval.low <= interval.estimate && interval.estimate <= interval.high,
          "a percentile's interval holds its estimate");
    if (!side.empty() && interval.lowBounded && interval.highBounded) {
      check(interval.coverage >= level - 1e-9, "a bounded interval covers at least its level");
    }
  }
  checkChange(comparePercentile(sides[0], sides[1], percentile, level));
  checkChange(compareRunPercentiles(runs[0], runs[1], level));
  const RankSum rankSum = rankSumTest(sides[0], sides[1]);
  check(probability(rankSum.pValue), "the rank-sum p-value lies in [0, 1]");
  const double shares = rankSum.slower + rankSum.faster + rankSum.tied;
  check(sides[0].empty() || sides[1].empty() ? shares == 0 : std::fabs(shares - 1) < 1e-9,
        "the shares of pairs add up to 1");
  const std::vector<double> raw{rankSum.pValue,
                                comparePercentile(sides[1], sides[0], percentile, level).pValue};
  const std::vector<double> adjusted = holmAdjusted(raw);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    check(adjusted[i] >= raw[i] && adjusted[i] <= 1, "Holm never lowers a p-value");
  }
  return 0;
}
