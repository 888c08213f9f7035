/*
 * Turns grouping fields and group keys into the text that reports and option parsing use, and
 * parses a field name back. keyText pairs each grouping field with the key value at the same
 * position, so a key is read only as far as the grouping reaches.
 */
#include "kumv_stats/model/group_key.h"

namespace kumv::stats {

std::string_view fieldName(GroupField field) {
  switch (field) {
    case GroupField::evt:
      return "evt";
    case GroupField::tid:
      return "tid";
    case GroupField::prio:
      return "prio";
  }
  // Reached only for a value outside the three enumerators, since each of them returns above.
  return "?";
}

bool parseFieldName(std::string_view name, GroupField& field) {
  for (const GroupField candidate : {GroupField::evt, GroupField::tid, GroupField::prio}) {
    if (name == fieldName(candidate)) {
      field = candidate;
      return true;
    }
  }
  return false;
}

std::string keyText(const Grouping& grouping, const GroupKey& key) {
  // Without a grouping, the key's values are not read at all.
  if (grouping.empty()) return "all";
  std::string text;
  for (std::size_t i = 0; i < grouping.size(); ++i) {
    if (i > 0) text += ',';
    text += fieldName(grouping[i]);
    text += '=';
    text += std::to_string(key.values[i]);
  }
  return text;
}

std::string groupingText(const Grouping& grouping) {
  std::string text;
  for (std::size_t i = 0; i < grouping.size(); ++i) {
    if (i > 0) text += ',';
    text += fieldName(grouping[i]);
  }
  return text;
}

}  // namespace kumv::stats
