#include "kumv_stats/input/summary_reading.h"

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
#include "kumv_stats/input/window_reading.h"
#include "kumv_stats/model/report.h"
#include "kumv_stats/model/summary_schema.h"
#include "recording/record_format.h"

namespace kumv::stats {

using json = nlohmann::ordered_json;

namespace {

// Where in the document a value is, as messages name it:
// "merged.groups[3].dwell.state".
std::string memberPath(const std::string& parent, const std::string& member) {
  return parent.empty() ? member : parent + "." + member;
}

std::string elementPath(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

// Every member of an object is one this reader knows.
bool onlyKnownMembers(const json& object, std::initializer_list<std::string_view> known,
                      const std::string& where, std::string& error) {
  for (const auto& [name, value] : object.items()) {
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      error = memberPath(where, name) + ": not a member kumv-stats writes";
      return false;
    }
  }
  return true;
}

// Figures are whole numbers from 0 to the largest that T holds.
template <class T>
bool readNumber(const json& object, const char* name, const std::string& where, T& value,
                std::string& error) {
  const auto found = object.find(name);
  const std::string path = memberPath(where, name);
  if (found == object.end() || !found->is_number_integer()) {
    error = path + ": missing or not a whole number";
    return false;
  }
  if (!found->is_number_unsigned()) {
    error = path + ": negative";
    return false;
  }
  const auto raw = found->get<std::uint64_t>();
  if (raw > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
    error = path + ": out of range";
    return false;
  }
  value = static_cast<T>(raw);
  return true;
}

bool readString(const json& object, const char* name, const std::string& where, std::string& value,
                std::string& error) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) {
    error = memberPath(where, name) + ": missing or not a text";
    return false;
  }
  value = found->get<std::string>();
  return true;
}

// A field's count above the --above limit, when it has one: at most its
// count. `found` says whether it has one.
bool readAboveCount(const json& field, const std::string& where, std::uint64_t count,
                    std::uint64_t& above, bool& found, std::string& error) {
  const auto member = field.find("above_limit");
  found = member != field.end();
  if (!found) return true;
  const std::string path = memberPath(where, "above_limit");
  if (!member->is_object() || !onlyKnownMembers(*member, {"count", "share"}, path, error)) {
    if (error.empty()) error = path + ": not an object";
    return false;
  }
  if (!readNumber(*member, "count", path, above, error)) return false;
  if (above > count) {
    error = memberPath(path, "count") + ": more than the field's count";
    return false;
  }
  return true;
}

bool readField(const json& group, const char* name, const std::string& groupPath,
               ValueSummary& values, std::uint64_t& above, bool& aboveFound, std::string& error) {
  const std::string where = memberPath(groupPath, name);
  const auto field = group.find(name);
  if (field == group.end() || !field->is_object()) {
    error = where + ": missing or not an object";
    return false;
  }
  if (!onlyKnownMembers(*field,
                        {"count", "min", "max", "mean", "mean_exact", "stddev", "percentiles",
                         "above_limit", "state"},
                        where, error)) {
    return false;
  }
  const std::string statePath = memberPath(where, "state");
  const auto state = field->find("state");
  if (state == field->end() || !state->is_object()) {
    error = statePath + ": missing or not an object";
    return false;
  }
  if (!onlyKnownMembers(*state, {"count", "min", "max", "shift", "sum1", "sum2", "buckets"},
                        statePath, error)) {
    return false;
  }
  ValueSummary::State s;
  if (!readNumber(*state, "count", statePath, s.count, error) ||
      !readNumber(*state, "min", statePath, s.min, error) ||
      !readNumber(*state, "max", statePath, s.max, error) ||
      !readNumber(*state, "shift", statePath, s.shift, error) ||
      !readString(*state, "sum1", statePath, s.sum1, error) ||
      !readString(*state, "sum2", statePath, s.sum2, error)) {
    return false;
  }
  const auto buckets = state->find("buckets");
  if (buckets == state->end() || !buckets->is_array()) {
    error = memberPath(statePath, "buckets") + ": missing or not a list";
    return false;
  }
  s.buckets.reserve(buckets->size());
  for (const json& pair : *buckets) {
    if (!readBucket(pair, s)) {
      error = memberPath(statePath, "buckets") + ": a bucket is not a pair of an index and a count";
      return false;
    }
  }
  std::string why;
  if (!ValueSummary::fromState(s, values, why)) {
    error = statePath + ": not consistent: " + why;
    return false;
  }
  // The figures written beside the state are the state's.
  std::uint64_t count = 0;
  if (!readNumber(*field, "count", where, count, error)) return false;
  if (count != s.count) {
    error = memberPath(where, "count") + ": not the count of its state";
    return false;
  }
  if (!readAboveCount(*field, where, count, above, aboveFound, error)) return false;
  for (const char* extreme : {"min", "max"}) {
    const auto found = field->find(extreme);
    const bool fits =
        found != field->end() &&
        (s.count == 0 ? found->is_null()
                      : found->is_number_unsigned() &&
                            found->get<std::uint64_t>() == (extreme[1] == 'i' ? s.min : s.max));
    if (!fits) {
      error = memberPath(where, extreme) + ": not the " + extreme + " of its state";
      return false;
    }
  }
  return true;
}

bool parseStatus(const std::string& word, InputStatus& status) {
  for (const InputStatus s : {InputStatus::clean, InputStatus::damaged, InputStatus::unreadable}) {
    if (word == statusName(s)) {
      status = s;
      return true;
    }
  }
  return false;
}

bool parseDamage(const std::string& word, Damage& damage) {
  for (const Damage d : {Damage::none, Damage::cutByEnd, Damage::readFailed, Damage::skipFailed}) {
    if (word == damageName(d)) {
      damage = d;
      return true;
    }
  }
  return false;
}

// `maxGroups`: the document's, for inputs that do not say beyond which limit
// their keys were pooled.
bool readInput(const json& in, const std::string& where, std::uint64_t maxGroups,
               InputReport& input, std::string& error) {
  if (!in.is_object()) {
    error = where + ": not an object";
    return false;
  }
  if (!onlyKnownMembers(
          in,
          {"name", "status", "bytes", "records", "events", "skipped", "damage", "damage_record",
           "damage_offset", "problem", "pooled_keys", "pooled_keys_at_least", "max_groups"},
          where, error)) {
    return false;
  }
  std::string status;
  std::string damage;
  if (!readString(in, "name", where, input.name, error) ||
      !readString(in, "status", where, status, error) ||
      !readNumber(in, "bytes", where, input.bytes, error) ||
      !readNumber(in, "records", where, input.records, error) ||
      !readNumber(in, "events", where, input.events, error) ||
      !readNumber(in, "skipped", where, input.skipped, error) ||
      !readString(in, "damage", where, damage, error)) {
    return false;
  }
  if (!parseStatus(status, input.status)) {
    error = memberPath(where, "status") + ": '" + status + "' is not clean, damaged or unreadable";
    return false;
  }
  if (!parseDamage(damage, input.damage)) {
    error = memberPath(where, "damage") + ": '" + damage +
            "' is not none, cut_by_end, read_failed or skip_failed";
    return false;
  }
  // Every record read is an event or skipped.
  if (static_cast<std::uint64_t>(input.events) + static_cast<std::uint64_t>(input.skipped) !=
      static_cast<std::uint64_t>(input.records)) {
    error = memberPath(where, "records") + ": not the events and the skipped records together";
    return false;
  }
  if ((input.status == InputStatus::damaged) != (input.damage != Damage::none)) {
    error = memberPath(where, "damage") + ": '" + damage + "' for an input that is " + status;
    return false;
  }
  if (input.status == InputStatus::unreadable && (input.bytes != 0 || input.records != 0)) {
    error = memberPath(where, "records") + ": an unreadable input has no bytes or records";
    return false;
  }
  if (input.damage != Damage::none) {
    if (!readNumber(in, "damage_record", where, input.damageRecord, error) ||
        !readNumber(in, "damage_offset", where, input.damageOffset, error)) {
      return false;
    }
    // The damage is where reading ended: the record after the last one read.
    if (static_cast<std::uint64_t>(input.damageRecord) !=
            static_cast<std::uint64_t>(input.records) + 1 ||
        input.damageOffset > input.bytes) {
      error = memberPath(where, "damage_record") + ": not where the reading ended";
      return false;
    }
  } else if (in.contains("damage_record") || in.contains("damage_offset")) {
    error = memberPath(where, "damage_record") + ": a place of damage without damage";
    return false;
  }
  const bool clean = input.status == InputStatus::clean;
  if (in.contains("problem") != !clean) {
    error = memberPath(where, "problem") +
            (clean ? ": a problem for a clean input" : ": missing for an input that is " + status);
    return false;
  }
  if (!clean && !readString(in, "problem", where, input.problem, error)) return false;
  input.maxGroups = maxGroups;
  // Summaries of earlier versions give pooled keys without their limit.
  if (in.contains("pooled_keys") || in.contains("max_groups")) {
    if (!readNumber(in, "pooled_keys", where, input.pooledKeys, error) ||
        (in.contains("max_groups") &&
         !readNumber(in, "max_groups", where, input.maxGroups, error))) {
      return false;
    }
    if (input.pooledKeys == 0 || (in.contains("max_groups") && input.maxGroups == 0)) {
      error = memberPath(where, "pooled_keys") + ": pooled keys without keys or a limit";
      return false;
    }
  }
  if (const auto atLeast = in.find("pooled_keys_at_least"); atLeast != in.end()) {
    if (*atLeast != true || input.pooledKeys < GroupTable::kPooledKeysCounted) {
      error = memberPath(where, "pooled_keys_at_least") + ": not the mark of a count that stopped";
      return false;
    }
  }
  return true;
}

// The one 32-bit key field `name` of `key`, found under `path`.
bool readKeyField(const json& key, const std::string& path, const std::string& name,
                  std::int32_t& value, std::string& error) {
  const auto found = key.find(name);
  if (found == key.end() || !found->is_number_integer() ||
      (found->is_number_unsigned() ? found->get<std::uint64_t>() > INT32_MAX
                                   : found->get<std::int64_t>() < INT32_MIN)) {
    error = memberPath(path, name) + ": missing or not a 32-bit whole number";
    return false;
  }
  value = static_cast<std::int32_t>(found->get<std::int64_t>());
  return true;
}

// The keys of the pooled row, when it lists them: in key order, each once.
bool readPooledKeys(const json& keys, const std::string& where, const Grouping& grouping,
                    std::vector<GroupKey>& pooledKeys, std::string& error) {
  if (!keys.is_array() || keys.empty() || keys.size() > kPooledKeysListed) {
    error = where + ": not a list of 1 to " + std::to_string(kPooledKeysListed) + " keys";
    return false;
  }
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const json& listed = keys[k];
    const std::string path = elementPath(where, k);
    if (!listed.is_object() || listed.size() != grouping.size()) {
      error = path + ": not the fields of the grouping";
      return false;
    }
    GroupKey key;
    for (std::size_t i = 0; i < grouping.size(); ++i) {
      if (!readKeyField(listed, path, std::string(fieldName(grouping[i])), key.values[i], error)) {
        return false;
      }
    }
    if (!pooledKeys.empty() && !(pooledKeys.back() < key)) {
      error = path + ": not in key order after the key before";
      return false;
    }
    pooledKeys.push_back(key);
  }
  return true;
}

// One event of a list of slowest events, its fields as an event has them.
bool readSlowEvent(const json& in, const std::string& where, SlowEvent& event, std::string& error) {
  if (!in.is_object()) {
    error = where + ": not an object";
    return false;
  }
  if (!onlyKnownMembers(in,
                        {"input", "file", "record", "offset", "stamp", "tid", "evt", "prio",
                         kDwellName, kMillName},
                        where, error)) {
    return false;
  }
  std::string file;
  if (!readNumber(in, "input", where, event.input, error) ||
      !readString(in, "file", where, file, error) ||
      !readNumber(in, "record", where, event.record, error) ||
      !readNumber(in, "offset", where, event.offset, error) ||
      !readKeyField(in, where, "stamp", event.stamp, error) ||
      !readKeyField(in, where, "tid", event.tid, error) ||
      !readKeyField(in, where, "evt", event.evt, error) ||
      !readKeyField(in, where, "prio", event.prio, error) ||
      !readNumber(in, kDwellName, where, event.dwell, error) ||
      !readNumber(in, kMillName, where, event.mill, error)) {
    return false;
  }
  if (event.record == 0) {
    error = memberPath(where, "record") + ": not a record number";
    return false;
  }
  if (event.evt == kStampInDwellEvent && event.dwell != 0) {
    error = memberPath(where, kDwellName) + ": not 0 for an event of code 1";
    return false;
  }
  return true;
}

std::int32_t fieldOf(const SlowEvent& event, GroupField field) {
  switch (field) {
    case GroupField::evt:
      return event.evt;
    case GroupField::tid:
      return event.tid;
    case GroupField::prio:
      return event.prio;
  }
  return 0;
}

// The lists of a group's slowest events: events of the group, in rank order
// from its largest value, an event in both lists the same in both. Their
// number and their places in the inputs are checked with the whole.
bool readSlowest(const json& lists, const std::string& where, const Grouping& grouping,
                 GroupSummary& group, std::string& error) {
  if (!lists.is_object()) {
    error = where + ": not an object";
    return false;
  }
  if (!onlyKnownMembers(lists, {kDwellName, kMillName}, where, error)) return false;
  for (const bool dwell : {true, false}) {
    const char* name = dwell ? kDwellName : kMillName;
    const std::string listPath = memberPath(where, name);
    const auto found = lists.find(name);
    if (found == lists.end() || !found->is_array() || found->size() > kMostSlowest) {
      error = listPath + ": missing or not a list of at most " + std::to_string(kMostSlowest) +
              " events";
      return false;
    }
    std::vector<SlowEvent>& list = dwell ? group.slowest.dwell : group.slowest.mill;
    const ValueSummary& values = dwell ? group.dwell : group.mill;
    for (std::size_t i = 0; i < found->size(); ++i) {
      const std::string path = elementPath(listPath, i);
      SlowEvent event;
      if (!readSlowEvent((*found)[i], path, event, error)) return false;
      const std::uint32_t value = fieldValue(event, dwell);
      if (values.count() == 0 || value < values.min() ||
          (i == 0 ? value != values.max() : !ranksBefore(list.back(), event, dwell))) {
        error = path + (i == 0 ? ": not the largest value of its group"
                               : ": not after the event before it in rank order");
        return false;
      }
      for (std::size_t k = 0; k < grouping.size() && !group.pooled; ++k) {
        if (fieldOf(event, grouping[k]) != group.key.values[k]) {
          error = path + ": not an event of its group";
          return false;
        }
      }
      list.push_back(event);
    }
  }
  const auto placeOrder = [](const SlowEvent& a, const SlowEvent& b) {
    return a.input != b.input ? a.input < b.input : a.record < b.record;
  };
  // A place holds one event, listed once.
  for (const bool dwell : {true, false}) {
    const std::vector<SlowEvent>& list = dwell ? group.slowest.dwell : group.slowest.mill;
    std::vector<std::size_t> order(list.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return placeOrder(list[a], list[b]) || (!placeOrder(list[b], list[a]) && a < b);
    });
    for (std::size_t k = 1; k < order.size(); ++k) {
      if (!placeOrder(list[order[k - 1]], list[order[k]])) {
        error = elementPath(memberPath(where, dwell ? kDwellName : kMillName), order[k]) +
                ": the place of an event listed before it";
        return false;
      }
    }
  }
  std::vector<SlowEvent> byPlace = group.slowest.mill;
  std::sort(byPlace.begin(), byPlace.end(), placeOrder);
  for (std::size_t i = 0; i < group.slowest.dwell.size(); ++i) {
    const SlowEvent& event = group.slowest.dwell[i];
    const auto same = std::lower_bound(byPlace.begin(), byPlace.end(), event, placeOrder);
    if (same != byPlace.end() && !placeOrder(event, *same) && !(*same == event)) {
      error = elementPath(memberPath(where, kDwellName), i) +
              ": not the event of the same place in the mill list";
      return false;
    }
  }
  return true;
}

// `aboveFound`: whether each field, dwell and mill, has a count above.
bool readGroup(const json& g, const std::string& where, const Grouping& grouping,
               GroupSummary& group, std::vector<GroupKey>& pooledKeys, bool (&aboveFound)[2],
               std::string& error) {
  if (!g.is_object()) {
    error = where + ": not an object";
    return false;
  }
  if (!onlyKnownMembers(g, {"group", "pooled", "key", "keys", kDwellName, kMillName, "slowest"},
                        where, error)) {
    return false;
  }
  const auto pooled = g.find("pooled");
  const auto key = g.find("key");
  if (pooled == g.end() || !pooled->is_boolean() || key == g.end() || !key->is_object()) {
    error = where + ": no key";
    return false;
  }
  group.pooled = pooled->get<bool>();
  const std::string keyPath = memberPath(where, "key");
  if (!group.pooled) {
    if (key->size() != grouping.size()) {
      error = keyPath + ": not the fields of the grouping";
      return false;
    }
    for (std::size_t i = 0; i < grouping.size(); ++i) {
      if (!readKeyField(*key, keyPath, std::string(fieldName(grouping[i])), group.key.values[i],
                        error)) {
        return false;
      }
    }
    if (g.contains("keys")) {
      error = memberPath(where, "keys") + ": pooled keys for a row of one key";
      return false;
    }
  } else if (!key->empty()) {
    error = keyPath + ": a key for the pooled row";
    return false;
  } else if (const auto keys = g.find("keys");
             keys != g.end() &&
             !readPooledKeys(*keys, memberPath(where, "keys"), grouping, pooledKeys, error)) {
    return false;
  }
  std::string name;
  if (!readString(g, "group", where, name, error)) return false;
  if (name != groupName(grouping, group)) {
    error = memberPath(where, "group") + ": '" + name + "' is not the name of its key";
    return false;
  }
  if (!readField(g, kDwellName, where, group.dwell, group.above.dwell, aboveFound[0], error) ||
      !readField(g, kMillName, where, group.mill, group.above.mill, aboveFound[1], error)) {
    return false;
  }
  // Each event has both fields; a group is made by its first event.
  const std::uint64_t count = group.dwell.count();
  if (group.mill.count() != count || (count == 0 && !grouping.empty())) {
    error = memberPath(where, kMillName) + ": not the count of " + kDwellName + ", or none";
    return false;
  }
  const auto slowest = g.find("slowest");
  return slowest == g.end() ||
         readSlowest(*slowest, memberPath(where, "slowest"), grouping, group, error);
}

// The message for a summary grouped otherwise than this run, with the --by
// that reads it.
std::string otherGrouping(const json& documentGrouping, const Grouping& grouping) {
  std::string names;
  bool known = documentGrouping.is_array() && documentGrouping.size() <= 3;
  if (known) {
    for (const json& name : documentGrouping) {
      GroupField field{};
      if (!name.is_string() || !parseFieldName(name.get<std::string>(), field)) {
        known = false;
        break;
      }
      if (!names.empty()) names += ',';
      names += name.get_ref<const std::string&>();
    }
  }
  if (!known) return "not a summary: grouping: not a list of evt, tid and prio";
  const std::string runs = grouping.empty() ? "no grouping" : "--by " + groupingText(grouping);
  return names.empty() ? "a summary of all events in one group; this run has " + runs +
                             ": read it without --by"
                       : "a summary grouped by " + names + "; this run has " + runs +
                             ": read it with --by " + names;
}

// The most values one group may hold: two fields with every bucket, the
// figures, and the percentiles asked for (those of the head, or up to
// kPercentileValues when the head comes later).
constexpr std::size_t kPercentileValues = 1024;
constexpr std::size_t kGroupValues =
    2 * (3 * ValueSummary::kBucketCount + 32 + kPercentileValues) + 64;
constexpr std::size_t kHeadValues = 4096;
// An event of a list of slowest events: the object and its ten members.
constexpr std::size_t kSlowEventValues = 11;

// Reads a document event by event, its members in any order. The members
// that describe the run are small and built whole; of the merged summary, one input or one group at
// a time is built, checked and kept as a summary; everything else (the summary of each file, the
// baseline, the comparison) is passed over. Memory is that of the groups kept and of one group's
// text, whatever the size of the document.
class SummaryReader final : public nlohmann::json_sax<json> {
 public:
  SummaryReader(const Grouping& grouping, Summary& summary, std::string& error)
      : grouping_(grouping), summary_(summary), error_(error) {}

  // After the parse: the checks of the whole.
  bool finish();

  bool null() override { return value(json(nullptr)); }
  bool boolean(bool v) override { return value(json(v)); }
  bool number_integer(number_integer_t v) override { return value(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(json(v)); }
  bool string(string_t& v) override { return value(json(std::move(v))); }
  bool binary(binary_t&) override { return fail("", "not a JSON document"); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& name) override;
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (error_.empty()) error_ = "not a summary: not a JSON document";
    return false;
  }

 private:
  // What the value being read is for.
  enum class Place : std::uint8_t {
    document,       // the document itself, before it opens
    topLevel,       // directly inside the document
    headMember,     // a member that describes the run: built whole
    merged,         // directly inside 'merged'
    mergedSource,   // merged.source
    mergedText,     // merged.selection
    mergedAbove,    // merged.above_limits, awaiting its object
    mergedTop,      // merged.top
    inputList,      // merged.inputs, awaiting an input
    groupList,      // merged.groups, awaiting a group
    windows,        // directly inside merged.windows
    windowRowList,  // merged.windows.rows, awaiting a row
    element,        // an input or a group, built whole
    passedOver,     // read and dropped
    done,           // after the document
  };

  bool fail(const std::string& where, const std::string& what) {
    error_ = "not a summary: " + (where.empty() ? what : where + ": " + what);
    return false;
  }
  // A check that wrote its own reason.
  bool failed() {
    error_ = "not a summary: " + error_;
    return false;
  }
  // An input or a group begins.
  void startElement() {
    after_ = place_;
    place_ = Place::element;
    // A pooled row may list its keys: an object and its fields for each;
    // a group its slowest events, by the summary's N once it is read (the
    // writer puts it before the groups).
    budget_ = kGroupValues + 2 * percentiles_ + 1 + kPooledKeysListed * (1 + grouping_.size()) +
              (summary_.top > 0 ? 3 + 2 * kSlowEventValues * summary_.top : 0);
  }

  // A value arrives, or a container opens, at the current place.
  bool value(json v);
  bool open(json container);
  bool close();
  bool startMember(const std::string& name);
  // Adds to the element being built, within its budget.
  bool build(json v, bool container);
  bool finishElement();
  // The places of a group's slowest events in the inputs: json `lists`.
  bool checkPlaces(const json& lists, const std::string& where);
  bool finishHead(const std::string& name, const json& value);
  bool readAboveLimits(const json& value);
  bool endOfValue();

  const Grouping& grouping_;
  Summary& summary_;
  std::string& error_;

  Place place_ = Place::document;
  Place after_ = Place::topLevel;  // where a value passed over or built returns to
  std::size_t depth_ = 0;          // nesting within what is passed over or built
  std::string member_;             // the head member or list being read
  std::vector<std::string> seen_;  // members of the document and of 'merged' met so far
  std::vector<std::string> seenInMerged_;

  // The element being built: its root and the path to its open containers.
  json built_;
  std::vector<json*> open_;
  std::string pendingKey_;
  std::size_t budget_ = 0;
  std::size_t index_ = 0;  // of the element within its list

  // From the head.
  bool isSummary_ = false;
  bool versionRead_ = false;
  bool groupingRead_ = false;
  std::uint64_t maxGroups_ = 0;
  std::size_t percentiles_ = 0;
  bool countingPercentiles_ = false;
  bool mergedRead_ = false;
  std::vector<std::string> documentPercentiles_;
  WindowsReading windows_;
  std::string windowsMember_;  // the member of merged.windows being read

  // Of merged: the groups whose dwell and mill have counts above the limit.
  std::size_t aboveFields_[2] = {0, 0};
  bool inputsRead_ = false;
  // Groups' lists of slowest events met before the inputs, to check with them.
  std::vector<std::pair<std::string, json>> slowestToPlace_;
  bool slowestRead_ = false;
};

bool SummaryReader::key(string_t& name) {
  if (place_ == Place::topLevel || place_ == Place::merged) return startMember(name);
  if (place_ == Place::windows) {
    if (name == "rows") {
      place_ = Place::windowRowList;
      member_ = "merged.windows.rows";
      depth_ = 0;
      index_ = 0;
    } else {
      windowsMember_ = std::move(name);
    }
    return true;
  }
  if (place_ == Place::element || place_ == Place::headMember) {
    if (open_.empty() || !open_.back()->is_object()) return fail("", "not a JSON document");
    if (open_.back()->contains(name)) {
      const std::string where =
          place_ == Place::headMember ? member_ : elementPath(member_, index_);
      return fail(where, "the member '" + name + "' twice");
    }
    pendingKey_ = std::move(name);
  }
  return true;
}

bool SummaryReader::startMember(const std::string& name) {
  std::vector<std::string>& seen = place_ == Place::topLevel ? seen_ : seenInMerged_;
  const std::string where = place_ == Place::topLevel ? name : memberPath("merged", name);
  if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
    return fail(where, "named twice");
  }
  seen.push_back(name);
  if (place_ == Place::topLevel) {
    member_ = name;
    after_ = Place::topLevel;
    depth_ = 0;
    countingPercentiles_ = name == "percentiles";
    if (name == "schema" || name == "schema_version" || name == "generator" || name == "grouping" ||
        name == "max_groups") {
      place_ = Place::headMember;
      budget_ = kHeadValues;
    } else if (name == "inputs" || name == "files" || name == "baseline" || name == "comparison" ||
               name == "percentiles" || name == "baseline_files") {
      place_ = Place::passedOver;
    } else if (name == "merged") {
      place_ = Place::merged;
      depth_ = 0;
      member_.clear();
    } else {
      // Before the schema is known, another kind of document.
      return isSummary_ ? fail(name, "not a member kumv-stats writes")
                        : fail("", "not a kumv-stats summary");
    }
    return true;
  }
  after_ = Place::merged;
  if (name == "source") {
    place_ = Place::mergedSource;
  } else if (name == "selection") {
    place_ = Place::mergedText;
  } else if (name == "above_limits") {
    place_ = Place::mergedAbove;
  } else if (name == "inputs") {
    place_ = Place::inputList;
  } else if (name == "groups") {
    place_ = Place::groupList;
  } else if (name == "windows") {
    place_ = Place::windows;
  } else if (name == "top") {
    place_ = Place::mergedTop;
  } else {
    return fail(where, "not a member kumv-stats writes");
  }
  member_ = where;
  depth_ = 0;
  index_ = 0;
  return true;
}

bool SummaryReader::value(json v) {
  switch (place_) {
    case Place::document:
      return fail("", "not a kumv-stats summary");
    case Place::merged:
      return fail("merged", "not an object");
    case Place::headMember:
    case Place::element:
      return build(std::move(v), false);
    case Place::passedOver:
      // Only how many percentiles there are matters: they bound a group.
      if (countingPercentiles_ && depth_ == 1) {
        ++percentiles_;
        if (v.is_string()) documentPercentiles_.push_back(v.get<std::string>());
      }
      if (depth_ == 0) place_ = after_;
      return true;
    case Place::mergedSource:
      if (!v.is_string()) return fail(member_, "not a text");
      place_ = Place::merged;
      return true;
    case Place::windows:
      if (depth_ == 0) return fail(member_, "not an object");
      startElement();
      return build(std::move(v), false);
    case Place::mergedText:
      if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
        return fail(member_, "not a selection");
      }
      summary_.selection = v.get<std::string>();
      place_ = Place::merged;
      return true;
    case Place::mergedAbove:
      return fail(member_, "not an object");
    case Place::mergedTop:
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() == 0 ||
          v.get<std::uint64_t>() > kMostSlowest) {
        return fail(member_, "not a --top from 1 to " + std::to_string(kMostSlowest));
      }
      summary_.top = v.get<std::uint32_t>();
      place_ = Place::merged;
      return true;
    case Place::inputList:
    case Place::groupList:
    case Place::windowRowList:
      if (depth_ == 0) return fail(member_, "not a list");
      startElement();
      return build(std::move(v), false);
    default:
      return fail("", "not a JSON document");
  }
}

bool SummaryReader::open(json container) {
  switch (place_) {
    case Place::document:
      if (!container.is_object()) return fail("", "not a kumv-stats summary");
      place_ = Place::topLevel;
      return true;
    case Place::topLevel:
      return fail("", "not a JSON document");
    case Place::headMember:
    case Place::element:
      return build(std::move(container), true);
    case Place::passedOver:
      ++depth_;
      return true;
    case Place::merged:
      if (!container.is_object() || depth_ != 0) return fail("merged", "not an object");
      depth_ = 1;
      return true;
    case Place::mergedSource:
    case Place::mergedText:
      return fail(member_, "not a text");
    case Place::windows:
      if (depth_ == 0) {
        if (!container.is_object()) return fail(member_, "not an object");
        depth_ = 1;
        return true;
      }
      startElement();
      return build(std::move(container), true);
    case Place::mergedAbove:
      if (!container.is_object()) return fail(member_, "not an object");
      after_ = Place::merged;
      place_ = Place::element;
      budget_ = 8;
      return build(std::move(container), true);
    case Place::mergedTop:
      return fail(member_, "not a --top from 1 to " + std::to_string(kMostSlowest));
    case Place::inputList:
    case Place::groupList:
    case Place::windowRowList:
      if (depth_ == 0) {
        if (!container.is_array()) return fail(member_, "not a list");
        depth_ = 1;
        return true;
      }
      startElement();
      return build(std::move(container), true);
    default:
      return fail("", "not a JSON document");
  }
}

bool SummaryReader::close() {
  switch (place_) {
    case Place::topLevel:
      place_ = Place::done;
      return true;
    case Place::headMember:
    case Place::element:
      open_.pop_back();
      return open_.empty() ? endOfValue() : true;
    case Place::passedOver:
      if (--depth_ == 0) place_ = after_;
      return true;
    case Place::merged:
      mergedRead_ = true;
      place_ = Place::topLevel;
      return true;
    case Place::inputList:
    case Place::groupList:
    case Place::windows:
      inputsRead_ = inputsRead_ || place_ == Place::inputList;
      place_ = Place::merged;
      return true;
    case Place::windowRowList:
      place_ = Place::windows;
      member_ = "merged.windows";
      depth_ = 1;
      return true;
    default:
      return fail("", "not a JSON document");
  }
}

bool SummaryReader::build(json v, bool container) {
  if (budget_ == 0) {
    const std::string where = place_ == Place::headMember ? member_ : elementPath(member_, index_);
    return fail(where, "larger than any kumv-stats writes");
  }
  --budget_;
  json* slot = nullptr;
  if (open_.empty()) {
    built_ = std::move(v);
    slot = &built_;
  } else if (open_.back()->is_object()) {
    slot = &(*open_.back())[pendingKey_];
    *slot = std::move(v);
  } else {
    open_.back()->push_back(std::move(v));
    slot = &open_.back()->back();
  }
  if (container) {
    open_.push_back(slot);
    return true;
  }
  return open_.empty() ? endOfValue() : true;
}

bool SummaryReader::endOfValue() {
  json value = std::move(built_);
  built_ = json();
  if (place_ == Place::headMember) {
    place_ = Place::topLevel;
    return finishHead(member_, value);
  }
  place_ = after_;
  if (after_ == Place::windows) {
    return windows_.headMember(windowsMember_, value, member_, error_) || failed();
  }
  if (after_ == Place::merged) return readAboveLimits(value);
  const std::string where = elementPath(member_, index_++);
  if (after_ == Place::windowRowList) {
    return windows_.row(value, where, grouping_, error_) || failed();
  }
  if (after_ == Place::inputList) {
    InputReport input;
    if (!readInput(value, where, 0, input, error_)) return failed();
    summary_.inputs.push_back(std::move(input));
    return true;
  }
  GroupSummary group;
  bool aboveFound[2] = {false, false};
  if (!readGroup(value, where, grouping_, group, summary_.pooledKeys, aboveFound, error_)) {
    return failed();
  }
  for (int field = 0; field < 2; ++field) aboveFields_[field] += aboveFound[field] ? 1 : 0;
  if (const auto slowest = value.find("slowest"); slowest != value.end()) {
    slowestRead_ = true;
    if (!inputsRead_) {
      slowestToPlace_.emplace_back(where, std::move(*slowest));
    } else if (!checkPlaces(*slowest, memberPath(where, "slowest"))) {
      return false;
    }
  }
  // Keys in order and each once, the pooled row last, as merging expects.
  if (!summary_.groups.empty()) {
    const GroupSummary& before = summary_.groups.back();
    if (before.pooled || (!group.pooled && !(before.key < group.key))) {
      return fail(where, "not in key order after the group before");
    }
  }
  summary_.groups.push_back(std::move(group));
  return true;
}

bool SummaryReader::finishHead(const std::string& name, const json& value) {
  if (name == "schema") {
    if (value != kSchemaName) return fail("", "not a kumv-stats summary");
    isSummary_ = true;
  } else if (name == "schema_version") {
    // Earlier versions lack members of the later ones (read as absent) and
    // have a comparison of their own, which is passed over.
    bool known = false;
    for (int version = kOldestSchemaVersion; version <= kSchemaVersion; ++version) {
      known = known || value == version;
    }
    if (!known) {
      const std::string shown = value.is_primitive()
                                    ? value.dump(-1, ' ', false, json::error_handler_t::replace)
                                    : "a structure";
      error_ = "not a summary: a summary of schema version " + shown +
               "; this kumv-stats reads versions " + std::to_string(kOldestSchemaVersion) + " to " +
               std::to_string(kSchemaVersion);
      return false;
    }
    versionRead_ = true;
  } else if (name == "grouping") {
    std::vector<std::string> names;
    for (const GroupField field : grouping_) names.emplace_back(fieldName(field));
    if (value != json(names)) {
      error_ = otherGrouping(value, grouping_);
      return false;
    }
    groupingRead_ = true;
  } else if (name == "max_groups") {
    const json holder = {{"max_groups", value}};
    if (!readNumber(holder, "max_groups", "", maxGroups_, error_)) return failed();
    if (maxGroups_ == 0) return fail(name, "not a group limit");
  }
  return true;
}

// merged.above_limits: the limit of each field counted, one at least.
bool SummaryReader::readAboveLimits(const json& value) {
  AboveLimits& limits = summary_.aboveLimits;
  if (!onlyKnownMembers(value, {kDwellName, kMillName}, member_, error_)) return failed();
  limits.dwellGiven = value.contains(kDwellName);
  limits.millGiven = value.contains(kMillName);
  if (!limits.any()) return fail(member_, "no limit");
  if ((limits.dwellGiven && !readNumber(value, kDwellName, member_, limits.dwell, error_)) ||
      (limits.millGiven && !readNumber(value, kMillName, member_, limits.mill, error_))) {
    return failed();
  }
  return true;
}

bool SummaryReader::finish() {
  if (!isSummary_) return fail("", "not a kumv-stats summary");
  if (!versionRead_) return fail("schema_version", "missing");
  if (!groupingRead_) return fail("grouping", "missing");
  // Inputs that do not say beyond which limit their keys were pooled were
  // pooled beyond the document's.
  for (InputReport& input : summary_.inputs) {
    if (input.maxGroups == 0) input.maxGroups = maxGroups_;
  }
  if (!mergedRead_) return fail("merged", "missing");
  for (const char* name : {"inputs", "groups"}) {
    if (std::find(seenInMerged_.begin(), seenInMerged_.end(), name) == seenInMerged_.end()) {
      return fail(memberPath("merged", name), "missing");
    }
  }
  if (summary_.inputs.empty()) return fail("merged.inputs", "no inputs");
  // Every field with a limit has its count above it in every group, and no other.
  const bool given[2] = {summary_.aboveLimits.dwellGiven, summary_.aboveLimits.millGiven};
  for (int field = 0; field < 2; ++field) {
    if (aboveFields_[field] != (given[field] ? summary_.groups.size() : 0)) {
      return fail("merged.groups",
                  std::string(field == 0 ? kDwellName : kMillName) +
                      (given[field] ? ": a group without its count above"
                                    : ": a count above without merged.above_limits"));
    }
  }
  if (grouping_.empty() && summary_.groups.size() > 1) {
    return fail("merged.groups", "more than one group without a grouping");
  }
  const auto own = static_cast<std::uint64_t>(
      std::count_if(summary_.groups.begin(), summary_.groups.end(),
                    [](const GroupSummary& group) { return !group.pooled; }));
  if (maxGroups_ > 0 && own > maxGroups_) {
    return fail("merged.groups", "more groups than max_groups " + std::to_string(maxGroups_));
  }
  // The events of the inputs are those of the groups, one for one (or
  // fewer, of a selection).
  UInt128 events = 0;
  bool pooledKeys = false;
  for (const InputReport& input : summary_.inputs) {
    events += static_cast<std::uint64_t>(input.events);
    pooledKeys = pooledKeys || input.pooledKeys > 0;
  }
  UInt128 counted = 0;
  for (const GroupSummary& group : summary_.groups) counted += group.dwell.count();
  // With a selection, the groups hold those of the events selected.
  if (summary_.selection.empty() ? events != counted : events < counted) {
    return fail("merged.inputs", "their events (" + decimalText(events) +
                                     ") are not those of the groups (" + decimalText(counted) +
                                     ")");
  }
  const bool pooledRow = !summary_.groups.empty() && summary_.groups.back().pooled;
  if (pooledKeys && !pooledRow) {
    return fail("merged.inputs", "keys pooled, but no pooled row");
  }
  // Each group lists its min(N, count) slowest events, where its inputs have them.
  if (summary_.top == 0 && slowestRead_) return fail("merged.top", "missing beside slowest events");
  for (const auto& [where, lists] : slowestToPlace_) {
    if (!checkPlaces(lists, memberPath(where, "slowest"))) return false;
  }
  for (std::size_t i = 0; i < summary_.groups.size() && summary_.top > 0; ++i) {
    const GroupSummary& group = summary_.groups[i];
    const std::uint64_t listed = std::min<std::uint64_t>(summary_.top, group.dwell.count());
    if (group.slowest.dwell.size() != listed || group.slowest.mill.size() != listed) {
      return fail(memberPath(elementPath("merged.groups", i), "slowest"),
                  "not the " + std::to_string(listed) + " slowest events of merged.top " +
                      std::to_string(summary_.top) + " for its count");
    }
  }
  return windows_.finish(documentPercentiles_, summary_, error_) || failed();
}

bool SummaryReader::checkPlaces(const json& lists, const std::string& where) {
  for (const char* name : {kDwellName, kMillName}) {
    const json& list = lists.at(name);
    for (std::size_t i = 0; i < list.size(); ++i) {
      const json& event = list[i];
      const std::string path = elementPath(memberPath(where, name), i);
      const auto input = event.at("input").get<std::uint64_t>();
      if (input >= summary_.inputs.size()) {
        return fail(memberPath(path, "input"), "not one of merged.inputs");
      }
      const InputReport& from = summary_.inputs[input];
      if (event.at("file") != from.name) {
        return fail(memberPath(path, "file"), "not the name of its input");
      }
      const auto record = event.at("record").get<std::uint64_t>();
      const auto offset = event.at("offset").get<std::uint64_t>();
      if (record > static_cast<std::uint64_t>(from.records)) {
        return fail(memberPath(path, "record"), "past the records of its input");
      }
      // Every record before it has at least a header.
      if (offset < (record - 1) * kHeaderSize || offset > from.bytes ||
          from.bytes - offset < kEventRecordSize) {
        return fail(memberPath(path, "offset"), "not a place of its record in its input");
      }
    }
  }
  return true;
}

// The text of a document, block by block, as the parser reads it.
class BlockIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  struct Blocks {
    const ReadMore* readMore;
    std::vector<char> buffer;
    std::size_t next = 0;
    std::size_t end = 0;
    bool finished = false;

    // Whether a character is there, reading the next block if need be.
    bool ready() {
      if (next < end) return true;
      if (finished) return false;
      next = 0;
      end = (*readMore)(buffer.data(), buffer.size());
      finished = end == 0;
      return end > 0;
    }
  };

  BlockIterator() = default;
  explicit BlockIterator(Blocks* blocks) : blocks_(blocks) {}

  const char& operator*() const { return blocks_->buffer[blocks_->next]; }
  BlockIterator& operator++() {
    ++blocks_->next;
    return *this;
  }
  // Only the end is ever compared with: an iterator is at the end once its
  // blocks have run out.
  friend bool operator==(const BlockIterator& a, const BlockIterator& b) {
    const bool aEnd = a.blocks_ == nullptr || !a.blocks_->ready();
    const bool bEnd = b.blocks_ == nullptr || !b.blocks_->ready();
    return aEnd == bEnd;
  }

 private:
  Blocks* blocks_ = nullptr;
};

}  // namespace

bool readSummaryDocument(const ReadMore& readMore, const Grouping& grouping, Summary& summary,
                         std::string& error) {
  error.clear();
  BlockIterator::Blocks blocks{&readMore, std::vector<char>(std::size_t{1} << 16)};
  SummaryReader reader(grouping, summary, error);
  bool ok = false;
  try {
    ok = json::sax_parse(BlockIterator(&blocks), BlockIterator(), &reader) && reader.finish();
  } catch (const std::bad_alloc&) {
    // A lack of memory is the run's, not a fault of the document: it ends
    // the run with nothing written.
    throw;
  } catch (const std::exception& exception) {
    // The library's own refusals (a number past 64 bits, say) end the
    // reading of this one document.
    error = std::string("not a summary: ") + exception.what();
    ok = false;
  }
  if (!ok && error.empty()) error = "not a summary: not a JSON document";
  return ok;
}

bool readSummaryDocument(std::string_view text, const Grouping& grouping, Summary& summary,
                         std::string& error) {
  std::size_t offset = 0;
  const ReadMore fromText = [&](char* buffer, std::size_t size) {
    const std::size_t n = std::min(size, text.size() - offset);
    std::copy_n(text.data() + offset, n, buffer);
    offset += n;
    return n;
  };
  return readSummaryDocument(fromText, grouping, summary, error);
}

}  // namespace kumv::stats
