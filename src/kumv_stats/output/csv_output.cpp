#include "kumv_stats/output/csv_output.h"
#include "kumv_stats/output/csv_columns.h"
#include "kumv_stats/output/selection_output.h"
#include "kumv_stats/output/slowest_output.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/output/window_csv.h"

#include <algorithm>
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

// The statistics in statisticNames order; empty cells without values.
void addStatistics(CsvRow& row, const FieldStatistics& s) {
  addCell(row, s.count);
  if (s.count == 0) return;
  addCell(row, s.min);
  addCell(row, s.max);
  addCell(row, s.meanPrecise);
  addCell(row, s.standardDeviationPrecise);
  for (const std::uint32_t value : s.percentiles) addCell(row, value);
}

void addLead(CsvRow& row, std::string_view scope, std::string_view input, const std::string& group,
             const char* field) {
  addCell(row, csvField(scope));
  addCell(row, csvField(input));
  addCell(row, csvField(group));
  addCell(row, field);
}

void addSummaryRows(std::string& out, const CsvColumns& columns, std::string_view scope,
                    std::string_view input, const Summary& summary, const StatsOptions& options) {
  CsvRow row{out, columns};
  for (const GroupSummary& group : summary.groups) {
    const std::string name = groupName(options.grouping, group);
    for (const bool dwell : {true, false}) {
      addLead(row, scope, input, name, dwell ? kDwellName : kMillName);
      addStatistics(row, statisticsOf(dwell ? group.dwell : group.mill, options.percentiles));
      addSelectionCells(row, options, group, dwell);
      endRow(row);
    }
  }
}

// A change row: the difference of each statistic, or its percentage.
void addChangeRows(std::string& out, const CsvColumns& columns, const Report& report) {
  const std::size_t statistics = statisticNames(report.options.percentiles).size();
  CsvRow row{out, columns};
  for (const bool percent : {false, true}) {
    for (const Comparison& c : report.comparisons) {
      addLead(row, percent ? "change_percent" : "change", "", c.group,
              c.field == std::string(kDwellName) ? kDwellName : kMillName);
      const bool both = c.value.count > 0 && c.baseline.count > 0;
      // A side whose events of the group are in its pooled row has no count of it.
      const bool countsKnown = !unknownSide(c.valuePooled) && !unknownSide(c.baselinePooled);
      for (std::size_t i = 0; i < statistics; ++i) {
        if (!both && (i > 0 || !countsKnown)) {
          addCell(row, "");
          continue;
        }
        const double value = statisticValue(c.value, i);
        const double base = statisticValue(c.baseline, i);
        if (!percent) {
          addCell(row, number(value - base, i == 3 || i == 4 ? kPreciseDecimals : 0));
        } else if (base != 0) {
          addCell(row, number((value - base) / base * 100, kPreciseDecimals));
        } else {
          addCell(row, "");
        }
      }
      if (both) {
        addCell(row, number(c.difference.distance, kPreciseDecimals));
        addCell(row, probability(c.difference.pValue));
      } else {
        skipTo(row, CsvSection::comparison);
        addCell(row, "");
        addCell(row, "");
      }
      addCell(row, verdictName(c.verdict));
      if (!c.percentiles.empty()) {
        const RankSum& r = c.rankSum;
        for (const double figure :
             {r.slower, r.faster, r.tied, r.pValue, c.rankSumAdjustedPValue}) {
          addCell(row, probability(figure));
        }
      }
      skipTo(row, CsvSection::selection);
      addSelectionCells(row, report.options);
      endRow(row);
    }
  }
}

// A row per percentile of each comparison with events on both sides: its
// interval of the change, its tests and its verdict.
void addPercentileRows(std::string& out, const CsvColumns& columns, const Report& report) {
  CsvRow row{out, columns};
  for (const Comparison& c : report.comparisons) {
    for (const PercentileComparison& p : c.percentiles) {
      addLead(row, "change_percentile", "", c.group,
              c.field == std::string(kDwellName) ? kDwellName : kMillName);
      skipTo(row, CsvSection::comparison);
      addCell(row, "");  // the Kolmogorov-Smirnov distance and p-value
      addCell(row, "");
      addCell(row, verdictName(p.verdict));
      for (int i = 0; i < 5; ++i) addCell(row, "");  // the rank sum's
      const PercentileChange& change = p.change;
      addCell(row, csvField(p.percentile));
      addCell(row, p.value);
      addCell(row, p.baseline);
      addCell(row, report.options.confidenceText);
      addCell(row, report.options.thresholdText);
      addCell(row, intervalEnd(change.low, 0));
      addCell(row, intervalEnd(change.high, 0));
      addCell(row, intervalEnd(change.lowPercent, kPreciseDecimals));
      addCell(row, intervalEnd(change.highPercent, kPreciseDecimals));
      addCell(row, probability(change.pValue));
      addCell(row, probability(p.adjustedPValue));
      addSelectionCells(row, report.options);
      endRow(row);
    }
  }
}

// More than the table takes, as a rule, up to 64 MiB: room reserved for a
// long table at once saves growing it by copying it whole, and room not
// written to costs no memory.
std::size_t sizeEstimate(const Report& report, const CsvColumns& columns) {
  std::size_t rows = 16 + 4 * report.comparisons.size() * report.options.percentiles.size();
  const auto count = [&rows](const Summary& summary) {
    rows += 2 * summary.groups.size() + 2 * summary.windows.rows.size();
    for (const GroupSummary& group : summary.groups) {
      rows += group.slowest.dwell.size() + group.slowest.mill.size();
    }
  };
  for (const Summary& file : report.files) count(file);
  count(report.merged);
  for (const Summary& file : report.baselineFiles) count(file);
  count(report.baseline);
  return std::min<std::size_t>(rows * (8 * columns.width + 128), std::size_t{64} << 20);
}

}  // namespace

std::string csvOutput(const Report& report) {
  // An unreadable baseline has no rows, and there is no comparison.
  const bool baseline = baselineRead(report);
  const CsvColumns columns = csvColumns(report.options, baseline);
  std::string out;
  out.reserve(sizeEstimate(report, columns));
  out += columns.header;
  for (const Summary& file : report.files) {
    addSummaryRows(out, columns, "input", file.source, file, report.options);
  }
  if (report.files.size() > 1) {
    addSummaryRows(out, columns, "merged", "", report.merged, report.options);
  }
  if (baseline) {
    // Several baselines: each run's rows, then their merge's.
    if (report.baselineFiles.size() > 1) {
      for (const Summary& file : report.baselineFiles) {
        addSummaryRows(out, columns, "baseline", file.source, file, report.options);
      }
      addSummaryRows(out, columns, "baseline_merged", "", report.baseline, report.options);
    } else {
      addSummaryRows(out, columns, "baseline", report.baseline.source, report.baseline,
                     report.options);
    }
    addChangeRows(out, columns, report);
    addPercentileRows(out, columns, report);
  }
  addWindowRows(out, columns, report);
  addSlowestCsv(out, columns, report);
  return out;
}

}  // namespace kumv::stats
