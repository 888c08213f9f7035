#include "kumv_stats/model/page_charts.h"

#include <algorithm>
#include <functional>

#include "kumv_stats/model/report.h"

namespace kumv::stats {
namespace {

// Everything of one field of a summary in one distribution.
ValueSummary wholeOf(const Summary& summary, bool dwell) {
  ValueSummary whole;
  for (const GroupSummary& group : summary.groups) whole.merge(dwell ? group.dwell : group.mill);
  return whole;
}

// A group's row in a summary, or none.
const GroupSummary* findKey(const Summary& summary, const GroupSummary& like) {
  const auto found = std::find_if(summary.groups.begin(), summary.groups.end(),
                                  [&like](const GroupSummary& group) {
                                    return !group.pooled && !like.pooled && group.key == like.key;
                                  });
  return found == summary.groups.end() ? nullptr : &*found;
}

// The lines of a field's spectrum: the ten largest groups in key order and
// the rest pooled, each beside its baseline; without groups, each input (ten,
// the rest pooled) and all of them; and the baseline.
std::vector<SpectrumLine> spectrumLines(const Report& report, bool dwell) {
  std::vector<SpectrumLine> series;
  const auto fieldOf = [dwell](const GroupSummary& group) -> const ValueSummary& {
    return dwell ? group.dwell : group.mill;
  };
  const auto addPooled = [&](LineRole role, std::size_t index, const std::string& name,
                             std::size_t others, ValueSummary values) {
    if (values.count() == 0) return;
    series.push_back({role, index, name, others, std::move(values)});
  };
  const bool compared = baselineRead(report);
  if (!report.options.grouping.empty()) {
    std::vector<const GroupSummary*> groups;
    for (const GroupSummary& group : report.merged.groups) {
      if (!group.pooled && fieldOf(group).count() > 0) groups.push_back(&group);
    }
    // The largest; groups of one size stay in key order.
    std::stable_sort(groups.begin(), groups.end(), [&](const auto* a, const auto* b) {
      return fieldOf(*a).count() > fieldOf(*b).count();
    });
    const std::size_t shown = std::min(groups.size(), kMaxSpectrumLines);
    std::vector<const GroupSummary*> lines(groups.begin(),
                                           groups.begin() + static_cast<std::ptrdiff_t>(shown));
    // Drawn and listed in key order, the order of the summary's rows.
    std::sort(lines.begin(), lines.end(), std::less<>());
    std::vector<const GroupSummary*> baseShown;
    for (std::size_t i = 0; i < shown; ++i) {
      const std::string name = groupName(report.options.grouping, *lines[i]);
      addPooled(LineRole::part, i, name, 0, fieldOf(*lines[i]));
      const GroupSummary* base = compared ? findKey(report.baseline, *lines[i]) : nullptr;
      if (base != nullptr) {
        addPooled(LineRole::partBaseline, i, name, 0, fieldOf(*base));
        baseShown.push_back(base);
      }
    }
    ValueSummary rest;
    std::size_t restGroups = groups.size() - shown;
    bool restPooledRow = false;
    for (std::size_t i = shown; i < groups.size(); ++i) rest.merge(fieldOf(*groups[i]));
    for (const GroupSummary& group : report.merged.groups) {
      if (group.pooled && fieldOf(group).count() > 0) {
        rest.merge(fieldOf(group));
        restPooledRow = true;
      }
    }
    // The pooled row's keys are not counted: a rest with it is only "other".
    const std::size_t others = restPooledRow ? 0 : restGroups;
    addPooled(LineRole::part, shown, "", others, std::move(rest));
    if (compared) {
      // The baseline's groups not drawn on their own, its pooled row too.
      ValueSummary baseRest;
      for (const GroupSummary& group : report.baseline.groups) {
        if (std::find(baseShown.begin(), baseShown.end(), &group) == baseShown.end()) {
          baseRest.merge(fieldOf(group));
        }
      }
      addPooled(LineRole::partBaseline, shown, "", others, std::move(baseRest));
      series.push_back({LineRole::combined, 0, "", 0, wholeOf(report.merged, dwell)});
    }
  } else if (report.files.size() == 1) {
    addPooled(LineRole::part, 0, report.files.front().source, 0,
              wholeOf(report.files.front(), dwell));
  } else {
    std::size_t shown = 0;
    std::size_t restInputs = 0;
    ValueSummary rest;
    for (const Summary& file : report.files) {
      ValueSummary values = wholeOf(file, dwell);
      if (values.count() == 0) continue;
      if (shown < kMaxSpectrumLines) {
        addPooled(LineRole::part, shown, file.source, 0, std::move(values));
        ++shown;
      } else {
        rest.merge(values);
        ++restInputs;
      }
    }
    addPooled(LineRole::part, shown, "", restInputs, std::move(rest));
    series.push_back({LineRole::combined, 0, "", 0, wholeOf(report.merged, dwell)});
  }
  if (report.hasBaseline) {
    series.push_back({LineRole::baseline, 0, "", 0, wholeOf(report.baseline, dwell)});
  }
  // A line without values draws nothing.
  std::erase_if(series, [](const SpectrumLine& s) { return s.values.count() == 0; });
  return series;
}

FieldCharts fieldCharts(const Report& report, bool dwell) {
  FieldCharts charts;
  charts.whole = wholeOf(report.merged, dwell);
  for (const std::string& p : report.options.percentiles) {
    charts.wholePercentiles.push_back(charts.whole.valueAtPercentile(p));
  }
  // A baseline that could not be read has nothing to outline.
  charts.hasBaseline = baselineRead(report);
  if (charts.hasBaseline) charts.baselineWhole = wholeOf(report.baseline, dwell);
  charts.spectrum = spectrumLines(report, dwell);
  return charts;
}

}  // namespace

void buildPageCharts(Report& report) {
  report.charts.dwell = fieldCharts(report, true);
  report.charts.mill = fieldCharts(report, false);
}

}  // namespace kumv::stats
