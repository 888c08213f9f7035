#include "kumv_stats/output/json_output.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>

#include "analysis/wide_unsigned.h"
#include "kumv_stats/input/group_table.h"
#include "kumv_stats/model/summary_schema.h"
#include "kumv_stats/output/slowest_output.h"
#include "kumv_stats/output/text_helpers.h"
#include "kumv_stats/output/window_json.h"

namespace kumv::stats {
namespace {

using json = nlohmann::ordered_json;

// The count of a field above its limit and its share of the field's count.
json aboveJson(std::uint64_t above, std::uint64_t count) {
  return {{"count", above},
          {"share", count == 0 ? json(nullptr)
                               : json(static_cast<double>(above) / static_cast<double>(count))}};
}

// What a summary was made with, when a selection or --above was given:
// ,"selection":"--tid 3","above_limits":{"dwell":1000,"mill":1000}
std::string selectionMembers(const StatsOptions& options) {
  std::string out;
  if (const std::string text = selectionText(options.selection); !text.empty()) {
    out += R"(,"selection":)" + json(text).dump();
  }
  if (options.above.any()) {
    json limits = json::object();
    if (options.above.dwellGiven) limits[kDwellName] = options.above.dwell;
    if (options.above.millGiven) limits[kMillName] = options.above.mill;
    out += R"(,"above_limits":)" + limits.dump();
  }
  return out;
}

json inputJson(const InputReport& input) {
  json out = {{"name", input.name},
              {"status", statusName(input.status)},
              {"bytes", input.bytes},
              {"records", input.records},
              {"events", input.events},
              {"skipped", input.skipped},
              {"damage", damageName(input.damage)}};
  if (input.damage != Damage::none) {
    out["damage_record"] = input.damageRecord;
    out["damage_offset"] = input.damageOffset;
  }
  if (!input.problem.empty()) out["problem"] = input.problem;
  if (input.pooledKeys > 0) {
    out["pooled_keys"] = input.pooledKeys;
    // The count of distinct pooled keys stops there: at least that many.
    if (input.pooledKeys >= GroupTable::kPooledKeysCounted) out["pooled_keys_at_least"] = true;
    out["max_groups"] = input.maxGroups;
  }
  return out;
}

// `above`: the count above the field's --above limit, when it has one.
json fieldJson(const ValueSummary& values, const StatsOptions& options,
               const std::uint64_t* above) {
  const FieldStatistics s = statisticsOf(values, options.percentiles);
  json out = {{"count", s.count}};
  if (s.count > 0) {
    out["min"] = s.min;
    out["max"] = s.max;
    out["mean"] = s.mean;
    out["mean_exact"] = s.meanPrecise;
    out["stddev"] = s.standardDeviation;
    json percentiles = json::object();
    for (std::size_t i = 0; i < options.percentiles.size(); ++i) {
      percentiles[options.percentiles[i]] = s.percentiles[i];
    }
    out["percentiles"] = percentiles;
  } else {
    for (const char* name : {"min", "max", "mean", "mean_exact", "stddev"}) out[name] = nullptr;
    out["percentiles"] = json::object();
  }
  if (above != nullptr) out["above_limit"] = aboveJson(*above, s.count);
  const ValueSummary::State state = values.state();
  json buckets = json::array();
  for (const auto& [bucket, count] : state.buckets) buckets.push_back(json::array({bucket, count}));
  out["state"] = {{"count", state.count}, {"min", state.min},   {"max", state.max},
                  {"shift", state.shift}, {"sum1", state.sum1}, {"sum2", state.sum2},
                  {"buckets", buckets}};
  return out;
}

json keyJson(const GroupKey& key, const StatsOptions& options) {
  json out = json::object();
  for (std::size_t i = 0; i < options.grouping.size(); ++i) {
    out[std::string(fieldName(options.grouping[i]))] = key.values[i];
  }
  return out;
}

// `pooledKeys`: the keys of the pooled row, when they are known.
json groupJson(const GroupSummary& group, const std::vector<GroupKey>& pooledKeys,
               const StatsOptions& options) {
  json out = {{"group", groupName(options.grouping, group)},
              {"pooled", group.pooled},
              {"key", group.pooled ? json::object() : keyJson(group.key, options)}};
  // A later merge tells by them which rows of other inputs are whole.
  if (group.pooled && !pooledKeys.empty()) {
    json keys = json::array();
    for (const GroupKey& key : pooledKeys) keys.push_back(keyJson(key, options));
    out["keys"] = std::move(keys);
  }
  const AboveLimits& limits = options.above;
  out[kDwellName] =
      fieldJson(group.dwell, options, limits.dwellGiven ? &group.above.dwell : nullptr);
  out[kMillName] = fieldJson(group.mill, options, limits.millGiven ? &group.above.mill : nullptr);
  return out;
}

// One line, as scripts read it (jq shows it to people). File names need not
// be UTF-8; what is not becomes U+FFFD rather than failing the whole
// document.
std::string dumped(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Writes a summary group by group: the tree of every bucket of every group
// at once would take some twenty times the size of the text.
void appendSummary(std::string& out, const Summary& summary, const StatsOptions& options) {
  json inputs = json::array();
  for (const InputReport& input : summary.inputs) inputs.push_back(inputJson(input));
  out += R"({"source":)" + dumped(summary.source);
  out += selectionMembers(options);
  out += R"(,"inputs":)" + dumped(inputs) + slowestTopJson(summary) + R"(,"groups":[)";
  const std::vector<std::string> names = slowestJsonNames(summary);
  for (std::size_t i = 0; i < summary.groups.size(); ++i) {
    if (i > 0) out += ',';
    out += dumped(groupJson(summary.groups[i], summary.pooledKeys, options));
    out.insert(out.size() - 1, slowestGroupJson(summary.groups[i], summary, names));
  }
  out += ']';
  appendWindowsJson(out, summary.windows, options.grouping, options.percentiles);
  out += '}';
}

// A percentage as the command line gave it: 99.9, not 99.900000000000006.
json asGiven(const std::string& text, double value) {
  json given = json::parse(text, nullptr, false);
  return given.is_number() ? given : json(value);
}

// A number, or null for an open end (or a change from 0).
json finiteOrNull(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json percentileJson(const PercentileComparison& p) {
  const PercentileChange& change = p.change;
  const double value = p.value;
  const double base = p.baseline;
  return {{"value", p.value},
          {"baseline", p.baseline},
          {"change", value - base},
          {"change_percent", base != 0 ? json((value - base) / base * 100) : json(nullptr)},
          {"interval",
           {{"low", finiteOrNull(change.low)},
            {"high", finiteOrNull(change.high)},
            {"low_percent", finiteOrNull(change.lowPercent)},
            {"high_percent", finiteOrNull(change.highPercent)}}},
          {"p_value", change.pValue},
          {"adjusted_p_value", p.adjustedPValue},
          {"verdict", verdictName(p.verdict)}};
}

// The head of the comparison (its level, threshold, method, gate) and its
// entries, one per field and group.
json comparisonJson(const Report& report) {
  const std::vector<std::string> names = statisticNames(report.options.percentiles);
  json out = json::array();
  for (const Comparison& c : report.comparisons) {
    json statistics = json::object();
    const bool both = missingSide(c).empty();
    const bool countsKnown = !unknownSide(c.valuePooled) && !unknownSide(c.baselinePooled);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!countsKnown && i == 0) {
        // A side whose events of the group are in its pooled row has no count of it.
        statistics[names[i]] = {
            {"value",
             unknownSide(c.valuePooled) ? json(nullptr) : json(statisticValue(c.value, 0))},
            {"baseline",
             unknownSide(c.baselinePooled) ? json(nullptr) : json(statisticValue(c.baseline, 0))},
            {"change", nullptr},
            {"change_percent", nullptr}};
        continue;
      }
      if (!both && i > 0) {
        // The side with events shows them; the other has none: null.
        const auto shown = [i](const FieldStatistics& s) {
          return s.count > 0 ? json(statisticValue(s, i)) : json(nullptr);
        };
        statistics[names[i]] = {{"value", shown(c.value)},
                                {"baseline", shown(c.baseline)},
                                {"change", nullptr},
                                {"change_percent", nullptr}};
        continue;
      }
      const double value = statisticValue(c.value, i);
      const double base = statisticValue(c.baseline, i);
      statistics[names[i]] = {
          {"value", value},
          {"baseline", base},
          {"change", value - base},
          {"change_percent", base != 0 ? json((value - base) / base * 100) : json(nullptr)}};
    }
    json entry = {{"group", c.group}, {"field", c.field}, {"statistics", statistics}};
    if (both) {
      entry["ks_distance"] = c.difference.distance;
      entry["ks_p_value"] = c.difference.pValue;
    }
    if (!c.percentiles.empty()) {
      json percentiles = json::object();
      for (const PercentileComparison& p : c.percentiles) {
        percentiles[p.percentile] = percentileJson(p);
      }
      entry["percentiles"] = std::move(percentiles);
      entry["rank_sum"] = {{"slower", c.rankSum.slower},
                           {"faster", c.rankSum.faster},
                           {"tied", c.rankSum.tied},
                           {"p_value", c.rankSum.pValue},
                           {"adjusted_p_value", c.rankSumAdjustedPValue}};
    }
    entry["verdict"] = verdictName(c.verdict);
    out.push_back(entry);
  }
  json gate = json::array();
  for (const GateRule& rule : report.options.failIfSlower) {
    gate.push_back({{"percentile", rule.percentile},
                    {"allowed_percent", asGiven(rule.percentText, rule.percent)}});
  }
  json failures = json::array();
  for (const GateFailure& failure : report.gateFailures) {
    failures.push_back({{"group", failure.group},
                        {"field", failure.field},
                        {"percentile", failure.percentile},
                        {"allowed_percent", failure.allowedPercent},
                        {"low_percent", failure.lowPercent}});
  }
  return {{"confidence", asGiven(report.options.confidenceText, report.options.confidence * 100)},
          {"threshold", asGiven(report.options.thresholdText, report.options.threshold)},
          {"comparisons", report.comparisonsMade},
          {"method", report.method == ChangeMethod::runs ? "runs" : "events"},
          {"runs", runsRead(report.files)},
          {"baseline_runs", runsRead(report.baselineFiles)},
          {"fail_if_slower", std::move(gate)},
          {"gate_failures", std::move(failures)},
          {"entries", std::move(out)}};
}

}  // namespace

std::string jsonOutput(const Report& report) {
  json grouping = json::array();
  for (const GroupField field : report.options.grouping) grouping.push_back(fieldName(field));
  json inputs = json::array();
  for (const Summary& file : report.files) inputs.push_back(file.source);
  json head = {{"schema", kSchemaName},
               {"schema_version", kSchemaVersion},
               {"generator", std::string("kumv-stats ") + KUMV_VERSION},
               {"grouping", grouping},
               {"max_groups", report.options.maxGroups},
               {"percentiles", report.options.percentiles},
               {"inputs", inputs}};
  std::string out = dumped(head);
  out.pop_back();  // the closing brace: the summaries follow
  out += R"(,"files":[)";
  for (std::size_t i = 0; i < report.files.size(); ++i) {
    if (i > 0) out += ',';
    appendSummary(out, report.files[i], report.options);
  }
  out += R"(],"merged":)";
  // The merge is about as long as its inputs' summaries together: room for
  // it now, while the text is short, saves growing a long one by copying
  // it whole (room not written to costs no memory).
  out.reserve(2 * out.size() + 65536);
  appendSummary(out, report.merged, report.options);
  if (report.hasBaseline) {
    out += R"(,"baseline":)";
    appendSummary(out, report.baseline, report.options);
    // Several baselines: each run's summary beside their merge.
    if (report.baselineFiles.size() > 1) {
      out += R"(,"baseline_files":[)";
      for (std::size_t i = 0; i < report.baselineFiles.size(); ++i) {
        if (i > 0) out += ',';
        appendSummary(out, report.baselineFiles[i], report.options);
      }
      out += ']';
    }
    // An unreadable baseline has its problem in its inputs, and no comparison.
    if (baselineRead(report)) out += R"(,"comparison":)" + dumped(comparisonJson(report));
  }
  out += "}\n";
  return out;
}

}  // namespace kumv::stats
