/*
 * Writes a report as one JSON document and reads back the merged summary of such a document.
 * jsonOutput dumps the head as a small tree, drops its closing brace, then appends each file's
 * summary, the merged one and the baseline as text, one group at a time. Each field of a group
 * carries its figures and also its "state" (count, min, max, shift, the two sums as text, and the
 * bucket pairs), and that state is all the reader keeps. Reading goes readSummaryDocument, then
 * readDocument (schema, version, grouping, inputs), then readGroups, whose readField rebuilds each
 * ValueSummary through ValueSummary::fromState.
 */
#include "kumv_stats/json_output.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

namespace kumv::stats {
namespace {

using json = nlohmann::ordered_json;

// The text readInput maps back to a Damage; there, any text not listed reads as none.
const char* damageName(Damage damage) {
  switch (damage) {
    case Damage::none:
      return "none";
    case Damage::cutByEnd:
      return "cut_by_end";
    case Damage::readFailed:
      return "read_failed";
    case Damage::skipFailed:
      return "skip_failed";
  }
  // Reached only by a value outside the enumerators the switch lists; it is written as "none".
  return "none";
}

const char* statusName(InputStatus status) {
  switch (status) {
    case InputStatus::clean:
      return "clean";
    case InputStatus::damaged:
      return "damaged";
    case InputStatus::unreadable:
      return "unreadable";
  }
  return "clean";
}

// The optional members are written under the same conditions readInput reads them: the damage
// place only with damage, the problem only when not empty, and the pooled figures only when some
// keys were pooled.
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
    out["max_groups"] = input.maxGroups;
  }
  return out;
}

// The figures (min, max, mean, stddev, percentiles) are for people and scripts and are not read
// back; readField reads only "state" and the figures are computed again from it. With count 0 the
// figures are null and the percentiles an empty object.
json fieldJson(const ValueSummary& values, const StatsOptions& options) {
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
      // Keyed by the percentile's text in the option's order; a percentile given twice leaves one
      // key holding the later value.
      percentiles[options.percentiles[i]] = s.percentiles[i];
    }
    out["percentiles"] = percentiles;
  } else {
    for (const char* name : {"min", "max", "mean", "mean_exact", "stddev"}) out[name] = nullptr;
    out["percentiles"] = json::object();
  }
  const ValueSummary::State state = values.state();
  json buckets = json::array();
  // Each bucket is written as an [index, count] pair, the form readField accepts.
  for (const auto& [bucket, count] : state.buckets) buckets.push_back(json::array({bucket, count}));
  out["state"] = {{"count", state.count}, {"min", state.min},   {"max", state.max},
                  {"shift", state.shift}, {"sum1", state.sum1}, {"sum2", state.sum2},
                  {"buckets", buckets}};
  return out;
}

// The i-th key value goes under the name of the i-th grouping field, the names readGroups and
// readPooledKeys look up.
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
  // The pooled row still gets an empty "key" object, since readGroups refuses a group without one.
  json out = {{"group", groupName(options.grouping, group)},
              {"pooled", group.pooled},
              {"key", group.pooled ? json::object() : keyJson(group.key, options)}};
  // A later merge tells by them which rows of other inputs are whole.
  if (group.pooled && !pooledKeys.empty()) {
    json keys = json::array();
    for (const GroupKey& key : pooledKeys) keys.push_back(keyJson(key, options));
    out["keys"] = std::move(keys);
  }
  out[kDwellName] = fieldJson(group.dwell, options);
  out[kMillName] = fieldJson(group.mill, options);
  return out;
}

// One line, as scripts read it (jq shows it to people). File names need not
// be UTF-8; what is not becomes U+FFFD rather than failing the whole
// document.
std::string dumped(const json& value) {
  // An indent of -1 writes everything on one line, and ensure_ascii false leaves UTF-8 as it is;
  // invalid bytes become U+FFFD through the replace handler.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Writes a summary group by group: the tree of every bucket of every group
// at once would take some twenty times the size of the text.
void appendSummary(std::string& out, const Summary& summary, const StatsOptions& options) {
  // The inputs are small and are dumped as one tree; only the groups are written one by one.
  json inputs = json::array();
  for (const InputReport& input : summary.inputs) inputs.push_back(inputJson(input));
  out += R"({"source":)" + dumped(summary.source) + R"(,"inputs":)" + dumped(inputs) +
         R"(,"groups":[)";
  // A comma goes before every group but the first, so the list is valid JSON with no trailing
  // comma.
  for (std::size_t i = 0; i < summary.groups.size(); ++i) {
    if (i > 0) out += ',';
    out += dumped(groupJson(summary.groups[i], summary.pooledKeys, options));
  }
  out += "]}";
}

// One entry per comparison, with one statistic per name in statisticNames' order, so index i
// matches statisticValue(s, i). Example in the full case: value 120 and baseline 100 give change
// 20 and change_percent 20; a baseline of 0 gives a null change_percent.
json comparisonJson(const Report& report) {
  const std::vector<std::string> names = statisticNames(report.options.percentiles);
  json out = json::array();
  for (const Comparison& c : report.comparisons) {
    json statistics = json::object();
    // missingSide returns an empty result when both sides have events, and then the KS figures are
    // written.
    const bool both = missingSide(c).empty();
    const bool countsKnown = !unknownSide(c.valuePooled) && !unknownSide(c.baselinePooled);
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Only the count (index 0) depends on countsKnown; the other statistics fall through to the
      // next checks.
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
      // With counts known and one side empty, the count itself still takes the full path below:
      // value 0 and baseline 50 give change -50 and change_percent -100.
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
    // The KS distance, p-value and verdict are written only when both sides have events.
    if (both) {
      entry["ks_distance"] = c.difference.distance;
      entry["ks_p_value"] = c.difference.pValue;
      entry["differs"] = c.differs;
    }
    out.push_back(entry);
  }
  return out;
}

}  // namespace

// The head carries the options the reader checks against: schema, schema_version, grouping and
// max_groups.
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
  // With no indentation, the dumped object ends in exactly one '}', so removing it leaves the
  // object open for the members appended below.
  out.pop_back();  // the closing brace: the summaries follow
  out += R"(,"files":[)";
  for (std::size_t i = 0; i < report.files.size(); ++i) {
    if (i > 0) out += ',';
    appendSummary(out, report.files[i], report.options);
  }
  out += R"(],"merged":)";
  appendSummary(out, report.merged, report.options);
  // The baseline and comparison members are skipped by readDocument when the document is read
  // back.
  if (report.hasBaseline) {
    out += R"(,"baseline":)";
    appendSummary(out, report.baseline, report.options);
    // An unreadable baseline has its problem in its inputs, and no comparison.
    if (baselineRead(report)) out += R"(,"comparison":)" + dumped(comparisonJson(report));
  }
  out += "}\n";
  return out;
}

namespace {

// Accepts only integers and fits them into T, refusing any value T cannot hold. Example: 300 for a
// uint8_t is "out of range", and -1 for an unsigned T is "negative".
template <class T>
bool readNumber(const json& object, const char* name, T& value, std::string& error) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number_integer()) {
    error = std::string("'") + name + "' is missing or not a whole number";
    return false;
  }
  // Unsigned JSON integers are checked only against T's maximum; all other integers are checked
  // only against sign and T's minimum.
  if (found->is_number_unsigned()) {
    const auto raw = found->get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      error = std::string("'") + name + "' is out of range";
      return false;
    }
    value = static_cast<T>(raw);
    return true;
  }
  const auto raw = found->get<std::int64_t>();
  if (raw < 0 && !std::numeric_limits<T>::is_signed) {
    error = std::string("'") + name + "' is negative";
    return false;
  }
  if (raw < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
    error = std::string("'") + name + "' is out of range";
    return false;
  }
  value = static_cast<T>(raw);
  return true;
}

// A member that is missing or not a string fails, with its name in the message.
bool readString(const json& object, const char* name, std::string& value, std::string& error) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) {
    error = std::string("'") + name + "' is missing or not a text";
    return false;
  }
  value = found->get<std::string>();
  return true;
}

// Only the "state" member is read; the figures beside it are ignored. Every state member must be
// present and of its type. Each bucket must be a pair of unsigned integers whose index fits in 32
// bits. fromState then checks the whole state for consistency and adds its reason to the message.
bool readField(const json& group, const char* name, ValueSummary& values, std::string& error) {
  const auto field = group.find(name);
  if (field == group.end() || !field->is_object() || !field->contains("state") ||
      !(*field)["state"].is_object()) {
    error = std::string("a group has no '") + name + "' state";
    return false;
  }
  const json& state = (*field)["state"];
  ValueSummary::State s;
  if (!readNumber(state, "count", s.count, error) || !readNumber(state, "min", s.min, error) ||
      !readNumber(state, "max", s.max, error) || !readNumber(state, "shift", s.shift, error) ||
      !readString(state, "sum1", s.sum1, error) || !readString(state, "sum2", s.sum2, error)) {
    return false;
  }
  const auto buckets = state.find("buckets");
  if (buckets == state.end() || !buckets->is_array()) {
    error = "'buckets' is missing or not a list";
    return false;
  }
  for (const json& pair : *buckets) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_unsigned() ||
        !pair[1].is_number_unsigned() || pair[0].get<std::uint64_t>() > UINT32_MAX) {
      error = "a bucket is not a pair of an index and a count";
      return false;
    }
    s.buckets.emplace_back(static_cast<std::uint32_t>(pair[0].get<std::uint64_t>()),
                           pair[1].get<std::uint64_t>());
  }
  std::string why;
  if (!ValueSummary::fromState(s, values, why)) {
    error = std::string("the '") + name + "' state is not consistent: " + why;
    return false;
  }
  return true;
}

// `maxGroups`: the document's, for inputs that do not say beyond which limit
// their keys were pooled.
bool readInput(const json& in, std::uint64_t maxGroups, InputReport& input, std::string& error) {
  if (!in.is_object()) {
    error = "an input is not an object";
    return false;
  }
  std::string status;
  std::string damage;
  if (!readString(in, "name", input.name, error) || !readString(in, "status", status, error) ||
      !readNumber(in, "bytes", input.bytes, error) ||
      !readNumber(in, "records", input.records, error) ||
      !readNumber(in, "events", input.events, error) ||
      !readNumber(in, "skipped", input.skipped, error) ||
      !readString(in, "damage", damage, error)) {
    return false;
  }
  input.status = status == "damaged"      ? InputStatus::damaged
                 : status == "unreadable" ? InputStatus::unreadable
                                          : InputStatus::clean;
  input.damage = damage == "cut_by_end"    ? Damage::cutByEnd
                 : damage == "read_failed" ? Damage::readFailed
                 : damage == "skip_failed" ? Damage::skipFailed
                                           : Damage::none;
  if (input.damage != Damage::none &&
      (!readNumber(in, "damage_record", input.damageRecord, error) ||
       !readNumber(in, "damage_offset", input.damageOffset, error))) {
    return false;
  }
  if (in.contains("problem") && in["problem"].is_string()) input.problem = in["problem"];
  if (in.contains("pooled_keys") && !readNumber(in, "pooled_keys", input.pooledKeys, error)) {
    return false;
  }
  // The document's limit is the default and is replaced only when the input names its own.
  input.maxGroups = maxGroups;
  return !in.contains("max_groups") || readNumber(in, "max_groups", input.maxGroups, error);
}

// The keys of the pooled row, when it lists them: in key order, each once.
bool readPooledKeys(const json& keys, const Grouping& grouping, std::vector<GroupKey>& pooledKeys,
                    std::string& error) {
  if (!keys.is_array() || keys.empty() || keys.size() > kPooledKeysListed) {
    error = "'keys' of the pooled row is not a list of 1 to " + std::to_string(kPooledKeysListed) +
            " keys";
    return false;
  }
  for (const json& k : keys) {
    if (!k.is_object()) {
      error = "a pooled key is not an object";
      return false;
    }
    GroupKey key;
    for (std::size_t i = 0; i < grouping.size(); ++i) {
      if (!readNumber(k, std::string(fieldName(grouping[i])).c_str(), key.values[i], error)) {
        return false;
      }
    }
    // Requiring strictly greater refuses equal keys too, so [a, a] fails as well as [b, a].
    if (!pooledKeys.empty() && !(pooledKeys.back() < key)) {
      error = "the pooled keys are not in key order";
      return false;
    }
    pooledKeys.push_back(key);
  }
  return true;
}

bool readGroups(const json& merged, const Grouping& grouping, Summary& summary,
                std::string& error) {
  const auto groups = merged.find("groups");
  if (groups == merged.end() || !groups->is_array()) {
    error = "'merged' has no list of groups";
    return false;
  }
  // Every group needs a boolean "pooled" and an object "key", even the pooled row whose key is
  // empty.
  for (const json& g : *groups) {
    if (!g.is_object() || !g.contains("pooled") || !g["pooled"].is_boolean() ||
        !g.contains("key") || !g["key"].is_object()) {
      error = "a group has no key";
      return false;
    }
    GroupSummary group;
    group.pooled = g["pooled"].get<bool>();
    // The pooled row's key is not read and keeps its default values.
    if (!group.pooled) {
      for (std::size_t i = 0; i < grouping.size(); ++i) {
        if (!readNumber(g["key"], std::string(fieldName(grouping[i])).c_str(), group.key.values[i],
                        error)) {
          return false;
        }
      }
    }
    if (group.pooled && g.contains("keys") &&
        !readPooledKeys(g["keys"], grouping, summary.pooledKeys, error)) {
      return false;
    }
    if (!readField(g, kDwellName, group.dwell, error) ||
        !readField(g, kMillName, group.mill, error)) {
      return false;
    }
    summary.groups.push_back(std::move(group));
  }
  // Keys in order and each once, the pooled row last, as merging expects.
  for (std::size_t i = 1; i < summary.groups.size(); ++i) {
    const GroupSummary& a = summary.groups[i - 1];
    const GroupSummary& b = summary.groups[i];
    // Checking pairs in turn means any row after a pooled one fails, so there is at most one
    // pooled row, and it is last. Two unpooled rows must ascend strictly, so equal keys fail too.
    if (a.pooled || (!b.pooled && !(a.key < b.key))) {
      error = "the groups are not in key order";
      return false;
    }
  }
  // With no grouping, no key fields are read, so an unpooled row followed by the pooled row would
  // pass the order check above; this refuses it.
  if (grouping.empty() && summary.groups.size() > 1) {
    error = "more than one group without a grouping";
    return false;
  }
  return true;
}

// Declared here because readSummaryDocument calls it before the definition further down.
bool readDocument(std::string_view text, const Grouping& grouping, Summary& summary,
                  std::string& error);

// A value of the document as a message shows it: written out when nothing
// in it nests, else only said to nest. Writing out a value recurses through
// its nesting, which a hostile document makes deep enough to end the stack.
std::string shown(const json& value) {
  const bool flat = std::none_of(value.begin(), value.end(),
                                 [](const json& element) { return element.is_structured(); });
  return flat ? value.dump() : "a nested value";
}

}  // namespace

// On failure, `summary` keeps whatever inputs and groups were read before the fault.
bool readSummaryDocument(std::string_view text, const Grouping& grouping, Summary& summary,
                         std::string& error) {
  // A value of an unexpected type deep inside makes the library throw; that
  // is one more way for a document not to be a summary.
  try {
    // Parse errors do not throw here because readDocument parses with exceptions off; only type
    // errors from later lookups reach the catch.
    return readDocument(text, grouping, summary, error);
  } catch (const json::exception& exception) {
    error = std::string("not a kumv-stats summary: ") + exception.what();
    return false;
  }
}

namespace {

bool readDocument(std::string_view text, const Grouping& grouping, Summary& summary,
                  std::string& error) {
  // Only the merged summary is read: the members that hold the summary of
  // each file and the baseline are passed over as they are parsed, rather
  // than built as trees some twelve times the size of their text.
  const auto passOver = [](int depth, json::parse_event_t event, const json& parsed) {
    // A key event at depth 1 is a top-level member; returning false for it discards that member's
    // value during the parse, so it is never built.
    return !(depth == 1 && event == json::parse_event_t::key &&
             (parsed == "files" || parsed == "baseline" || parsed == "comparison"));
  };
  // The third argument turns parse exceptions off: malformed text yields a discarded value instead
  // of a throw.
  const json document = json::parse(text, passOver, false);
  if (document.is_discarded() || !document.is_object()) {
    error = "not a JSON document";
    return false;
  }
  // A missing schema reads as an empty string and fails the comparison.
  if (document.value("schema", "") != kSchemaName) {
    error = "not a kumv-stats summary";
    return false;
  }
  // By reference: a copy of a hostile value would recurse through its nesting.
  const auto version = document.find("schema_version");
  // Any version other than kSchemaVersion is refused here, with the value as shown() renders it in
  // the message.
  if (version == document.end() || *version != kSchemaVersion) {
    error = "a summary of schema version " +
            (version == document.end() ? std::string("null") : shown(*version)) +
            "; this kumv-stats reads version " + std::to_string(kSchemaVersion);
    return false;
  }
  std::vector<std::string> names;
  for (const GroupField field : grouping) names.emplace_back(fieldName(field));
  // The grouping must match name for name and in the same order: ["a","b"] does not match
  // ["b","a"].
  if (!document.contains("grouping") || document["grouping"] != json(names)) {
    error = "grouped by '" +
            (document.contains("grouping") ? shown(document["grouping"]) : std::string("?")) +
            "', but this run groups by '" + json(names).dump() + "'";
    return false;
  }
  if (!document.contains("merged") || !document["merged"].is_object()) {
    error = "no merged summary";
    return false;
  }
  const json& merged = document["merged"];
  if (!merged.contains("inputs") || !merged["inputs"].is_array()) {
    error = "no list of inputs";
    return false;
  }
  // Stays 0 when the document has no max_groups, and that 0 becomes the default for each input.
  std::uint64_t maxGroups = 0;
  if (document.contains("max_groups") && !readNumber(document, "max_groups", maxGroups, error)) {
    return false;
  }
  // Inputs come from the merged summary; the first bad one stops the read.
  for (const json& in : merged["inputs"]) {
    InputReport input;
    if (!readInput(in, maxGroups, input, error)) return false;
    summary.inputs.push_back(std::move(input));
  }
  return readGroups(merged, grouping, summary, error);
}

}  // namespace

}  // namespace kumv::stats
