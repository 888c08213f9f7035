/*
 * Rebuilds the windowed series of a JSON summary and checks it against itself and against the
 * merged groups, failing with an error that names the JSON path at fault. WindowsReading keeps
 * state across calls. headMember records the interval, the window count and the stamps, each
 * allowed once. row needs the interval already read, checks one row's members, key, count and
 * fields, and keeps the row only if rowBefore places it after the row before. finish runs last,
 * once the groups are in the summary, to check the series as a whole and move it into
 * summary.windows.
 */
#include "kumv_stats/input/window_reading.h"

#include <algorithm>
#include <limits>

#include "kumv_stats/model/report.h"

namespace kumv::stats {
namespace {

using json = nlohmann::ordered_json;

// Builds the error path of a member: "merged.windows" and "stamps" give "merged.windows.stamps".
std::string at(const std::string& where, const char* member) { return where + "." + member; }

// True when `value` is a JSON integer (not a float or a string) within [low, high]. An unsigned
// number above the int64 maximum fails before conversion. `out` may be written even when the range
// check then fails, so callers use it only on true.
bool wholeNumber(const json& value, std::int64_t low, std::int64_t high, std::int64_t& out) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(raw);
  } else {
    out = value.get<std::int64_t>();
  }
  return out >= low && out <= high;
}

bool readState(const json& state, const std::string& where, ValueSummary& out, std::string& error) {
  // The generic message is set first so that every early false below reports it; only a state that
  // parses but fails fromState replaces it.
  error = where + ": not the state of a distribution";
  // Exactly seven members are allowed, and the checks below require each of the seven names, so no
  // other member can be present.
  if (!state.is_object() || state.size() != 7) return false;
  ValueSummary::State s;
  std::int64_t n = 0;
  const auto number32 = [&](const char* name, std::uint32_t& value) {
    if (!state.contains(name) || !wholeNumber(state[name], 0, UINT32_MAX, n)) return false;
    value = static_cast<std::uint32_t>(n);
    return true;
  };
  // count must be a non-negative JSON integer, and min, max and shift must fit 32 bits; the two
  // sums stay strings and are passed to fromState as text.
  if (!state.contains("count") || !state["count"].is_number_unsigned() || !number32("min", s.min) ||
      !number32("max", s.max) || !number32("shift", s.shift) || !state.contains("sum1") ||
      !state["sum1"].is_string() || !state.contains("sum2") || !state["sum2"].is_string() ||
      !state.contains("buckets") || !state["buckets"].is_array()) {
    return false;
  }
  s.count = state["count"].get<std::uint64_t>();
  s.sum1 = state["sum1"].get<std::string>();
  s.sum2 = state["sum2"].get<std::string>();
  // A bucket that is not an [index, count] pair stops the read with the generic message.
  for (const json& pair : state["buckets"]) {
    if (!readBucket(pair, s)) return false;
  }
  std::string why;
  // fromState decides whether the parsed figures form one distribution; its reason is kept in the
  // error.
  if (!ValueSummary::fromState(s, out, why)) {
    error = where + ": not consistent: " + why;
    return false;
  }
  return true;
}

// One field of a row: its maximum, its percentiles (by name, or null) and
// its state when whole.
bool readRowField(const json& field, const std::string& where, std::uint32_t& max,
                  std::vector<std::string>& names, std::vector<std::uint32_t>& values, bool& known,
                  ValueSummary* whole, bool& hasState, std::string& error) {
  // max and percentiles are required; state is optional.
  if (!field.is_object() || !field.contains("max") || !field.contains("percentiles")) {
    error = where + ": not a field of a window";
    return false;
  }
  for (const auto& [name, value] : field.items()) {
    if (name != "max" && name != "percentiles" && name != "state") {
      error = where;
      error += '.';
      error += name;
      error += ": not a member kumv-stats writes";
      return false;
    }
  }
  std::int64_t n = 0;
  if (!wholeNumber(field["max"], 0, UINT32_MAX, n)) {
    error = at(where, "max") + ": not a 32-bit whole number";
    return false;
  }
  max = static_cast<std::uint32_t>(n);
  const json& percentiles = field["percentiles"];
  // Null percentiles leave `known` false and `names` and `values` untouched. An object gives them
  // in document order, each value between 0 and the field's max.
  known = !percentiles.is_null();
  if (known) {
    if (!percentiles.is_object()) {
      error = at(where, "percentiles") + ": not an object or null";
      return false;
    }
    for (const auto& [name, value] : percentiles.items()) {
      if (!wholeNumber(value, 0, max, n)) {
        error = at(where, "percentiles") + "." + name + ": not a whole number up to the maximum";
        return false;
      }
      names.push_back(name);
      values.push_back(static_cast<std::uint32_t>(n));
    }
  }
  // `whole` is dereferenced only when a state is present.
  hasState = field.contains("state");
  if (hasState) {
    if (!readState(field["state"], at(where, "state"), *whole, error)) return false;
    // A state must hold at least one value, and its maximum must equal the written max.
    if (whole->max() != max || whole->empty()) {
      error = at(where, "max") + ": not the max of its state";
      return false;
    }
    // Each written percentile must be a name ValueSummary recognises and must equal the value the
    // state itself gives, so a whole row's figures cannot disagree with its state.
    if (known) {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (!ValueSummary::isPercentile(names[i]) ||
            whole->valueAtPercentile(names[i]) != values[i]) {
          error = at(where, "percentiles") + "." + names[i] + ": not that of its state";
          return false;
        }
      }
    }
  }
  return true;
}

// The figures of each row kept without its state rise with the percentile,
// as a distribution gives them: a higher rank, a value no lower; the same
// rank, the same value; the last rank, the maximum.
bool percentilesRise(const WindowSeries& series, const std::string& where, std::string& error) {
  // row.percentiles holds the dwell values at [0, n) and the mill values at [n, 2n), the layout
  // that row() builds.
  const std::size_t n = series.percentiles.size();
  std::vector<std::pair<std::uint64_t, std::size_t>> ranked(n);
  for (std::size_t r = 0; r < series.rows.size(); ++r) {
    const WindowRow& row = series.rows[r];
    // Rows with a state were already checked against it in readRowField, and rows without
    // percentiles have nothing to order.
    if (row.whole || !row.percentilesKnown) continue;
    for (std::size_t i = 0; i < n; ++i) {
      // Ranks are recomputed for each row because they depend on its count. Sorting the (rank,
      // index) pairs puts equal ranks next to each other, with ties broken by index.
      ranked[i] = {ValueSummary::rankAmong(row.count, series.percentiles[i]), i};
    }
    std::sort(ranked.begin(), ranked.end());
    for (const bool dwell : {true, false}) {
      const std::uint32_t* values = row.percentiles.data() + (dwell ? 0 : n);
      const std::uint32_t max = dwell ? row.dwellMax : row.millMax;
      for (std::size_t k = 0; k < n; ++k) {
        const auto [rank, i] = ranked[k];
        // Example: with ranks sorted as 5, 5, 10 and a count of 10, the two rank-5 values must be
        // equal, and the rank-10 value must be no lower than them and equal to the field's max.
        const bool fits =
            (rank != row.count || values[i] == max) &&
            (k == 0 || (ranked[k - 1].first == rank ? values[ranked[k - 1].second] == values[i]
                                                    : values[ranked[k - 1].second] <= values[i]));
        if (!fits) {
          error = where + ".rows[" + std::to_string(r) + "]." + (dwell ? kDwellName : kMillName) +
                  ".percentiles." + series.percentiles[i] +
                  ": not in order with the other percentiles and the maximum";
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace

// The index must fit 32 bits, while the count may be any unsigned 64-bit number. Neither the order
// of indexes nor repeated indexes are checked here.
bool readBucket(const nlohmann::ordered_json& pair, ValueSummary::State& state) {
  if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
      !pair[1].is_number_unsigned() || pair[0].get<std::uint64_t>() > UINT32_MAX) {
    return false;
  }
  state.buckets.emplace_back(static_cast<std::uint32_t>(pair[0].get<std::uint64_t>()),
                             pair[1].get<std::uint64_t>());
  return true;
}

bool WindowsReading::headMember(const std::string& name, const json& value,
                                const std::string& where, std::string& error) {
  // Meeting any head member marks the windows member as present, and that is what makes finish
  // check the series instead of skipping it.
  read_ = true;
  const std::string path = where + "." + name;
  std::int64_t n = 0;
  if (name == "interval") {
    // An interval of 0 means none has been read yet, so a second interval fails. The width must
    // lie in 1..kLargestInterval.
    if (series_.interval != 0 || !wholeNumber(value, 1, kLargestInterval, n)) {
      error = path + ": not a width of a window, once";
      return false;
    }
    series_.interval = static_cast<std::uint64_t>(n);
  } else if (name == "windows") {
    if (countRead_ || !wholeNumber(value, 0, std::numeric_limits<std::int64_t>::max(), n)) {
      error = path + ": not a count of windows, once";
      return false;
    }
    countRead_ = true;
    windows_ = static_cast<std::uint64_t>(n);
  } else if (name == "stamps") {
    std::int64_t low = 0;
    std::int64_t high = 0;
    // stamps is either null, meaning no stamps, or exactly {min, max} with min <= max, both
    // 32-bit. Null leaves low and high at 0.
    const bool fits = value.is_null() || (value.is_object() && value.size() == 2 &&
                                          value.contains("min") && value.contains("max") &&
                                          wholeNumber(value["min"], INT32_MIN, INT32_MAX, low) &&
                                          wholeNumber(value["max"], low, INT32_MAX, high));
    if (stampsRead_ || !fits) {
      error = path + ": not the first and last stamps, or null, once";
      return false;
    }
    stampsRead_ = true;
    series_.stamped = !value.is_null();
    series_.minStamp = low;
    series_.maxStamp = high;
  } else {
    error = path + ": not a member kumv-stats writes";
    return false;
  }
  return true;
}

bool WindowsReading::row(const json& value, const std::string& where, const Grouping& grouping,
                         std::string& error) {
  // The interval must come first because each row's start and end are checked against it.
  if (series_.interval == 0) {
    error = where + ": a row before the interval";
    return false;
  }
  if (!value.is_object()) {
    error = where + ": not an object";
    return false;
  }
  // Unknown member names fail here. The members listed are checked one by one below, and each
  // required one is looked up there.
  for (const auto& [name, member] : value.items()) {
    static const char* const kMembers[] = {"late", "start", "end",   "group", "pooled",
                                           "key",  "count", "dwell", "mill"};
    if (std::find(std::begin(kMembers), std::end(kMembers), name) == std::end(kMembers)) {
      error = where;
      error += '.';
      error += name;
      error += ": not a member kumv-stats writes";
      return false;
    }
  }
  WindowRow row;
  const auto flag = [&](const char* name, bool& out) {
    if (!value.contains(name) || !value[name].is_boolean()) {
      error = at(where, name) + ": missing or not true or false";
      return false;
    }
    out = value[name].get<bool>();
    return true;
  };
  // late and pooled must both be present as booleans.
  if (!flag("late", row.late) || !flag("pooled", row.pooled)) return false;
  const auto w = static_cast<std::int64_t>(series_.interval);
  if (row.late) {
    // A late row has start and end present and both null.
    if (!value.contains("start") || !value["start"].is_null() || !value.contains("end") ||
        !value["end"].is_null()) {
      error = at(where, "start") + ": a late row has no start or end";
      return false;
    }
  } else {
    std::int64_t start = 0;
    std::int64_t end = 0;
    // lowest is the start of the window that holds INT32_MIN, with the quotient rounded down. With
    // w = 10, INT32_MIN / 10 truncates to -214748364 and the remainder is nonzero, so lowest =
    // -214748365 * 10 = -2147483650.
    const std::int64_t lowest = (INT32_MIN / w - (INT32_MIN % w != 0 ? 1 : 0)) * w;
    // start must be a multiple of the interval and end must be exactly start + w - 1. For example,
    // w = 60 with start 120 needs end 179, and the window index is then the exact quotient, 2.
    if (!value.contains("start") || !wholeNumber(value["start"], lowest, INT32_MAX, start) ||
        start % w != 0 || !value.contains("end") ||
        !wholeNumber(value["end"], start + w - 1, start + w - 1, end)) {
      error = at(where, "start") + ": not the stamps of a window of the interval";
      return false;
    }
    row.window = start / w;
  }
  if (!value.contains("key") || !value["key"].is_object()) {
    error = at(where, "key") + ": missing or not an object";
    return false;
  }
  const json& key = value["key"];
  // A pooled row has an empty key; any other row has exactly as many key fields as the grouping.
  if (key.size() != (row.pooled ? 0 : grouping.size())) {
    error = at(where, "key") + ": not the fields of the grouping";
    return false;
  }
  // The size matches and each grouping field name must be present, so the key holds exactly the
  // grouping's fields. Values must fit 32 bits and are stored in grouping order.
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::string name(fieldName(grouping[i]));
    std::int64_t n = 0;
    if (!key.contains(name) || !wholeNumber(key[name], INT32_MIN, INT32_MAX, n)) {
      error = at(where, "key") + "." + name + ": missing or not a 32-bit whole number";
      return false;
    }
    row.key.values[i] = static_cast<std::int32_t>(n);
  }
  // The group name must match the key: "other" for the pooled row, otherwise the keyText of the
  // key.
  const std::string name = row.pooled ? "other" : keyText(grouping, row.key);
  if (!value.contains("group") || value["group"] != name) {
    error = at(where, "group") + ": not the name of its key";
    return false;
  }
  std::int64_t count = 0;
  // A row counts at least one event.
  if (!value.contains("count") || !wholeNumber(value["count"], 1, INT64_MAX, count)) {
    error = at(where, "count") + ": not a count of events";
    return false;
  }
  row.count = static_cast<std::uint64_t>(count);
  WholeWindow whole;
  std::vector<std::string> names[2];
  std::vector<std::uint32_t> values[2];
  bool known[2] = {};
  bool states[2] = {};
  // f = 0 reads the dwell field into dwellMax and whole.dwell; f = 1 reads the mill field into
  // millMax and whole.mill.
  for (const int f : {0, 1}) {
    const char* field = f == 0 ? kDwellName : kMillName;
    if (!value.contains(field) ||
        !readRowField(value[field], at(where, field), f == 0 ? row.dwellMax : row.millMax, names[f],
                      values[f], known[f], f == 0 ? &whole.dwell : &whole.mill, states[f], error)) {
      return false;
    }
  }
  // The two fields must agree on whether percentiles are given, on their names in order, and on
  // whether a state is present.
  if (known[0] != known[1] || names[0] != names[1] || states[0] != states[1]) {
    error = at(where, kMillName) + ": not of the same kind as " + kDwellName;
    return false;
  }
  if (states[0]) {
    // Each state must count exactly the row's events.
    if (whole.dwell.count() != row.count || whole.mill.count() != row.count) {
      error = at(where, "count") + ": not the count of its states";
      return false;
    }
    row.whole = WholeWindowBox(std::move(whole));
  } else if (row.late) {
    error = where + ": a late row without its state";
    return false;
  }
  row.percentilesKnown = known[0];
  // Only rows without states fix the series' percentile names: the first such row sets them, and
  // every later one must repeat them.
  if (known[0] && !states[0]) {
    // Every row gives the same percentiles, those of the document.
    if (!percentilesNamed_) {
      series_.percentiles = names[0];
      percentilesNamed_ = true;
    } else if (names[0] != series_.percentiles) {
      error = at(where, "dwell.percentiles") + ": not those of the rows before";
      return false;
    }
    // The dwell values are stored first and the mill values after them, giving 2n entries.
    row.percentiles = values[0];
    row.percentiles.insert(row.percentiles.end(), values[1].begin(), values[1].end());
  }
  // Every row after the first must satisfy rowBefore against the last row kept, so the rows must
  // arrive sorted as rowBefore orders them.
  if (!series_.rows.empty() && !rowBefore(series_.rows.back(), row)) {
    error = where + ": not in order after the row before";
    return false;
  }
  series_.rows.push_back(std::move(row));
  return true;
}

bool WindowsReading::finish(const std::vector<std::string>& documentPercentiles, Summary& summary,
                            std::string& error) {
  // If no windows member was met, the summary is left without windows and the read succeeds.
  if (!read_) return true;
  const std::string where = "merged.windows";
  if (series_.interval == 0 || !countRead_ || !stampsRead_) {
    error = where + ": the interval, the count of windows or the stamps missing";
    return false;
  }
  // Rows that named percentiles must name those of the document; rows that named none take the
  // document's too.
  if (percentilesNamed_ && series_.percentiles != documentPercentiles) {
    error = where + ".rows: percentiles other than those of the document";
    return false;
  }
  series_.percentiles = documentPercentiles;
  if (!percentilesRise(series_, where, error)) return false;
  // windowCount over the rows read must equal the written count of windows.
  if (windowCount(series_) != windows_) {
    error = where + ".windows: not the count of the windows of the rows";
    return false;
  }
  // Stamps must be present exactly when there is at least one row.
  if (series_.stamped == series_.rows.empty()) {
    error = where + ".stamps: stamps without rows, or rows without stamps";
    return false;
  }
  // Each group's events are those of its rows.
  for (const GroupSummary& group : summary.groups) {
    std::uint64_t count = 0;
    std::uint32_t dwellMax = 0;
    std::uint32_t millMax = 0;
    for (const WindowRow& row : series_.rows) {
      // A row belongs to the group with the same pooled flag and, for unpooled groups, the same
      // key.
      if (row.pooled != group.pooled || (!row.pooled && !(row.key == group.key))) continue;
      if (row.count > std::numeric_limits<std::uint64_t>::max() - count) count = 0;  // told below
      count += row.count;
      dwellMax = std::max(dwellMax, row.dwellMax);
      millMax = std::max(millMax, row.millMax);
      // An on-time row's window must overlap [minStamp, maxStamp]: it may not end before the first
      // stamp or start after the last.
      if (!row.late && (windowEnd(row.window, series_.interval) < series_.minStamp ||
                        windowStart(row.window, series_.interval) > series_.maxStamp)) {
        error = where + ".stamps: a window outside them";
        return false;
      }
    }
    // The maxima are compared only when rows were found, so a group with no rows must have a count
    // of 0.
    if (count != group.dwell.count() ||
        (count > 0 && (dwellMax != group.dwell.max() || millMax != group.mill.max()))) {
      error = where + ".rows: the count or maxima of a group are not those of its rows";
      return false;
    }
  }
  std::uint64_t rowEvents = 0;
  for (const WindowRow& row : series_.rows) {
    if (row.count > std::numeric_limits<std::uint64_t>::max() - rowEvents) rowEvents = 0;
    rowEvents += row.count;
  }
  std::uint64_t groupEvents = 0;
  for (const GroupSummary& group : summary.groups) groupEvents += group.dwell.count();
  // The rows matched to each group already sum to that group's count, so a difference in the
  // totals means some rows match none of the groups.
  if (rowEvents != groupEvents) {
    error = where + ".rows: rows of groups that have no row of their own";
    return false;
  }
  // series_ is moved out here, so finish is meant to run once.
  summary.windows = std::move(series_);
  return true;
}

}  // namespace kumv::stats
