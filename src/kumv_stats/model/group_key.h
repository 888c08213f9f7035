// What kumv-stats groups events by, and the key of one group.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kumv::stats {

enum class GroupField : std::uint8_t { evt, tid, prio };

// The fields named by --by, in the order given; empty for one group of all.
using Grouping = std::vector<GroupField>;

// The values of the grouping fields of one event, in the grouping's order;
// fields beyond the grouping are 0. Keys sort in that order.
struct GroupKey {
  std::array<std::int32_t, 3> values{};
  auto operator<=>(const GroupKey&) const = default;  // NOLINT(modernize-use-nullptr)
  // Field by field, as the hot path of grouping wants it (not a memcmp).
  bool operator==(const GroupKey& other) const {
    return values[0] == other.values[0] && values[1] == other.values[1] &&
           values[2] == other.values[2];
  }
};

std::string_view fieldName(GroupField field);
// "evt", "tid" or "prio"; false for anything else.
bool parseFieldName(std::string_view name, GroupField& field);

// "evt=3,prio=12", or "all" without a grouping.
std::string keyText(const Grouping& grouping, const GroupKey& key);

// "evt,prio", or "" without a grouping.
std::string groupingText(const Grouping& grouping);

}  // namespace kumv::stats
