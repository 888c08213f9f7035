#include "kumv_stats/output/csv_output.h"
#include "kumv_stats/output/selection_output.h"
#include "kumv_stats/output/slowest_output.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/output/window_csv.h"

#include <cmath>
#include <cstdio>

namespace kumv::stats {
namespace {

std::string number(double value, int decimals) {
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// A p-value or a share: six significant digits.
std::string probability(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

// An end of an interval: empty when open; whole in units when it is whole.
std::string intervalEnd(double value, int decimals) {
  if (!std::isfinite(value)) return "";
  return number(value, value == std::floor(value) && decimals == 0 ? 0 : kPreciseDecimals);
}

// The columns after the statistics and the Kolmogorov-Smirnov ones, each
// row filling those of its scope.
constexpr const char* kComparisonColumns =
    ",verdict,rank_sum_slower,rank_sum_faster,rank_sum_tied,rank_sum_p_value,"
    "rank_sum_adjusted_p_value,percentile,value,baseline,confidence,threshold,change_low,"
    "change_high,change_low_percent,change_high_percent,p_value,adjusted_p_value";
constexpr std::size_t kComparisonCells = 17;
constexpr std::size_t kRankSumCells = 6;  // the verdict and the rank-sum columns

// The statistics in statisticNames order; empty cells without values.
void addStatistics(std::string& row, const FieldStatistics& s, std::size_t percentiles) {
  row += ',' + std::to_string(s.count);
  if (s.count == 0) {
    row += std::string(4 + percentiles, ',');
    return;
  }
  row += ',' + std::to_string(s.min) + ',' + std::to_string(s.max);
  row += ',' + s.meanPrecise;
  row += ',' + s.standardDeviationPrecise;
  for (const std::uint32_t value : s.percentiles) row += ',' + std::to_string(value);
}

}  // namespace

namespace {

std::string rowStart(std::string_view scope, std::string_view input, const std::string& group,
                     const char* field) {
  return csvField(scope) + ',' + csvField(input) + ',' + csvField(group) + ',' + field;
}

void addSummaryRows(std::string& out, std::string_view scope, std::string_view input,
                    const Summary& summary, const StatsOptions& options, bool baselineColumns) {
  for (const GroupSummary& group : summary.groups) {
    const std::string name = groupName(options.grouping, group);
    for (const bool dwell : {true, false}) {
      std::string row = rowStart(scope, input, name, dwell ? kDwellName : kMillName);
      addStatistics(row, statisticsOf(dwell ? group.dwell : group.mill, options.percentiles),
                    options.percentiles.size());
      if (baselineColumns) row += std::string(2 + kComparisonCells, ',');
      out += row + selectionCells(options, group, dwell) + '\n';
    }
  }
}

// A change row: the difference of each statistic, or its percentage.
void addChangeRows(std::string& out, const Report& report) {
  const std::size_t statistics = statisticNames(report.options.percentiles).size();
  for (const bool percent : {false, true}) {
    for (const Comparison& c : report.comparisons) {
      std::string row = rowStart(percent ? "change_percent" : "change", "", c.group,
                                 c.field == std::string(kDwellName) ? kDwellName : kMillName);
      const bool both = c.value.count > 0 && c.baseline.count > 0;
      // A side whose events of the group are in its pooled row has no count of it.
      const bool countsKnown = !unknownSide(c.valuePooled) && !unknownSide(c.baselinePooled);
      for (std::size_t i = 0; i < statistics; ++i) {
        row += ',';
        if (!both && (i > 0 || !countsKnown)) continue;
        const double value = statisticValue(c.value, i);
        const double base = statisticValue(c.baseline, i);
        if (!percent) {
          row += number(value - base, i == 3 || i == 4 ? kPreciseDecimals : 0);
        } else if (base != 0) {
          row += number((value - base) / base * 100, kPreciseDecimals);
        }
      }
      if (both) {
        row += ',' + number(c.difference.distance, kPreciseDecimals) + ',' +
               probability(c.difference.pValue);
      } else {
        row += ",,";
      }
      row += std::string(",") + verdictName(c.verdict);
      if (!c.percentiles.empty()) {
        const RankSum& r = c.rankSum;
        for (const double figure :
             {r.slower, r.faster, r.tied, r.pValue, c.rankSumAdjustedPValue}) {
          row += ',' + probability(figure);
        }
      } else {
        row += std::string(kRankSumCells - 1, ',');
      }
      out += row + std::string(kComparisonCells - kRankSumCells, ',') +
             selectionCells(report.options) + '\n';
    }
  }
}

// A row per percentile of each comparison with events on both sides: its
// interval of the change, its tests and its verdict.
void addPercentileRows(std::string& out, const Report& report) {
  const std::size_t statistics = statisticNames(report.options.percentiles).size();
  for (const Comparison& c : report.comparisons) {
    for (const PercentileComparison& p : c.percentiles) {
      std::string row = rowStart("change_percentile", "", c.group,
                                 c.field == std::string(kDwellName) ? kDwellName : kMillName);
      row += std::string(statistics + 2, ',');
      row += std::string(",") + verdictName(p.verdict) + std::string(kRankSumCells - 1, ',');
      const PercentileChange& change = p.change;
      row += ',' + csvField(p.percentile) + ',' + std::to_string(p.value) + ',' +
             std::to_string(p.baseline) + ',' + report.options.confidenceText + ',' +
             report.options.thresholdText + ',' + intervalEnd(change.low, 0) + ',' +
             intervalEnd(change.high, 0) + ',' + intervalEnd(change.lowPercent, kPreciseDecimals) +
             ',' + intervalEnd(change.highPercent, kPreciseDecimals) + ',' +
             probability(change.pValue) + ',' + probability(p.adjustedPValue);
      out += row + selectionCells(report.options) + '\n';
    }
  }
}

}  // namespace

std::string csvOutput(const Report& report) {
  std::string out = "scope,input,group,field";
  for (const std::string& name : statisticNames(report.options.percentiles)) out += ',' + name;
  // An unreadable baseline has no rows, and there is no comparison.
  const bool baseline = baselineRead(report);
  if (baseline) out += std::string(",ks_distance,ks_p_value") + kComparisonColumns;
  out += selectionColumns(report.options) + '\n';
  for (const Summary& file : report.files) {
    addSummaryRows(out, "input", file.source, file, report.options, baseline);
  }
  if (report.files.size() > 1) {
    addSummaryRows(out, "merged", "", report.merged, report.options, baseline);
  }
  if (baseline) {
    // Several baselines: each run's rows, then their merge's.
    if (report.baselineFiles.size() > 1) {
      for (const Summary& file : report.baselineFiles) {
        addSummaryRows(out, "baseline", file.source, file, report.options, true);
      }
      addSummaryRows(out, "baseline_merged", "", report.baseline, report.options, true);
    } else {
      addSummaryRows(out, "baseline", report.baseline.source, report.baseline, report.options,
                     true);
    }
    addChangeRows(out, report);
    addPercentileRows(out, report);
  }
  addWindowRows(out, report, baseline);
  addSlowestCsv(out, report,
                4 + statisticNames(report.options.percentiles).size() +
                    (baseline ? 2 + kComparisonCells : 0));
  return out;
}

}  // namespace kumv::stats
