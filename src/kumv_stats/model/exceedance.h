// --above: how many events of each field and group took longer than a
// limit, the figure a service-level objective is written in. Counted
// exactly in the scan, as the summaries' buckets are not exact past 2,048.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kumv::stats {

// The limit of each field; a field without one is not counted.
struct AboveLimits {
  bool dwellGiven = false;
  bool millGiven = false;
  std::uint32_t dwell = 0;
  std::uint32_t mill = 0;

  bool any() const { return dwellGiven || millGiven; }
  bool operator==(const AboveLimits&) const = default;
};

// The events of a group above each field's limit.
struct AboveCounts {
  std::uint64_t dwell = 0;
  std::uint64_t mill = 0;
};

// "V" for both fields, or "dwell=V", "mill=W", "dwell=V,mill=W" (either
// order); false, with what is wrong in `error`, for anything else.
bool parseAbove(std::string_view text, AboveLimits& limits, std::string& error);

// The canonical text, as the option would give it: "V" when both fields
// have the same limit, else "dwell=V,mill=W" with those given; "" for none.
std::string aboveText(const AboveLimits& limits);

// A share of a count in percent with four decimals, "12.5000%"; "-" of none;
// "<0.0001%" and ">99.9999%" for shares that would round to none or to all.
std::string aboveShareText(std::uint64_t above, std::uint64_t count);

}  // namespace kumv::stats
