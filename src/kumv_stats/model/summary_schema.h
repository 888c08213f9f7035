// The names the JSON summary document uses, shared by its writer and reader.
#pragma once

#include <string_view>

#include "kumv_stats/model/summary.h"

namespace kumv::stats {

inline constexpr std::string_view kSchemaName = "kumv-stats-summary";
// Version 2: the comparison carries its intervals, tests and verdicts.
// Version 3: each summary carries its selection, its --above limits and
// counts, its slowest events (--top) and its windows (--interval).
// The reader reads every version from the oldest on.
inline constexpr int kSchemaVersion = 3;
inline constexpr int kOldestSchemaVersion = 1;

inline const char* damageName(Damage damage) {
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
  return "none";
}

inline const char* statusName(InputStatus status) {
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

}  // namespace kumv::stats
