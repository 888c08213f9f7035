/*
 * Writes the windows of a summary as a JSON fragment appended to an object already being written.
 * A head object comes first, with the interval, the window count and the stamp range or null, and
 * then a rows array. Each row holds its late flag and bounds, its group name, its key fields
 * unless pooled, and its count. For dwell and mill, each row also holds the max, the percentiles
 * or null, and, when the row was kept whole, the summary's state, from which it can be read back.
 * Each row is dumped and appended on its own.
 */
#include "kumv_stats/output/window_json.h"

#include <algorithm>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "kumv_stats/model/report.h"
#include "kumv_stats/model/summary.h"

namespace kumv::stats {
namespace {

using json = nlohmann::ordered_json;

std::string dumped(const json& value) {
  // This is a compact dump, with no indent. Invalid UTF-8 in a string is replaced rather than
  // making dump throw.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json stateJson(const ValueSummary& values) {
  const ValueSummary::State state = values.state();
  json buckets = json::array();
  // Buckets are written as [bucket, count] pairs, in the order the state holds them.
  for (const auto& [bucket, count] : state.buckets) buckets.push_back(json::array({bucket, count}));
  return {{"count", state.count}, {"min", state.min},   {"max", state.max},  {"shift", state.shift},
          {"sum1", state.sum1},   {"sum2", state.sum2}, {"buckets", buckets}};
}

json rowJson(const WindowRow& row, const WindowSeries& series, const Grouping& grouping,
             const std::vector<std::string>& percentiles) {
  json key = json::object();
  // A pooled row gets an empty key object.
  if (!row.pooled) {
    for (std::size_t i = 0; i < grouping.size(); ++i) {
      key[std::string(fieldName(grouping[i]))] = row.key.values[i];
    }
  }
  json out = {{"late", row.late},
              {"start", row.late ? json(nullptr) : json(windowStart(row.window, series.interval))},
              {"end", row.late ? json(nullptr) : json(windowEnd(row.window, series.interval))},
              {"group", row.pooled ? std::string("other") : keyText(grouping, row.key)},
              {"pooled", row.pooled},
              {"key", key},
              {"count", row.count}};
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
  const bool known = rowPercentiles(row, percentiles, dwell, mill);
  for (const bool isDwell : {true, false}) {
    json field = {{"max", isDwell ? row.dwellMax : row.millMax}};
    if (known) {
      json values = json::object();
      const std::vector<std::uint32_t>& figures = isDwell ? dwell : mill;
      // Both sizes bound the loop, so a shorter list of figures leaves the later percentiles out.
      for (std::size_t i = 0; i < percentiles.size() && i < figures.size(); ++i) {
        values[percentiles[i]] = figures[i];
      }
      field["percentiles"] = std::move(values);
    } else {
      field["percentiles"] = nullptr;
    }
    // row.whole is null when the row was not kept whole, and then no state is written.
    if (const WholeWindow* whole = row.whole.operator->(); whole != nullptr) {
      field["state"] = stateJson(isDwell ? whole->dwell : whole->mill);
    }
    out[isDwell ? kDwellName : kMillName] = std::move(field);
  }
  return out;
}

}  // namespace

void appendWindowsJson(std::string& out, const WindowSeries& series, const Grouping& grouping,
                       const std::vector<std::string>& percentiles) {
  // Without windows nothing is appended, so the summary has no "windows" key.
  if (series.interval == 0) return;
  json head = {{"interval", series.interval}, {"windows", windowCount(series)}};
  head["stamps"] =
      series.stamped ? json{{"min", series.minStamp}, {"max", series.maxStamp}} : json(nullptr);
  // ordered_json keeps the keys in insertion order. The head is dumped as a closed object, its
  // closing brace is dropped, "rows" is added, and "]}" closes both. For example,
  // {"interval":10,"windows":3,"stamps":null} becomes {...,"stamps":null,"rows":[...]}.
  out += R"(,"windows":)" + dumped(head);
  out.pop_back();  // the rows follow
  out += R"(,"rows":[)";
  for (std::size_t i = 0; i < series.rows.size(); ++i) {
    if (i > 0) out += ',';
    out += dumped(rowJson(series.rows[i], series, grouping, percentiles));
  }
  out += "]}";
}

}  // namespace kumv::stats
