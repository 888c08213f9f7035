// The slowest events of a group (--top N): for each field, the N events with
// the largest values, where each one is, and how lists of parts combine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kumv::stats {

// One event as the lists keep it.
struct SlowEvent {
  std::int64_t record = 0;   // as KUMV numbers records: the first is 1
  std::uint64_t offset = 0;  // of its header
  std::uint32_t input = 0;   // its input's index in the summary's inputs
  std::int32_t stamp = 0;
  std::int32_t tid = 0;
  std::int32_t evt = 0;
  std::int32_t prio = 0;
  std::uint32_t dwell = 0;
  std::uint32_t mill = 0;
  bool operator==(const SlowEvent&) const = default;
};

// The two lists of a group, each in rank order: the largest value first,
// and of equal values the earlier position (input, then record) first.
// Each holds the group's min(N, count) slowest events.
struct SlowestEvents {
  std::vector<SlowEvent> dwell;
  std::vector<SlowEvent> mill;
};

// The largest --top: a list of N costs N * sizeof(SlowEvent) (48 bytes) per
// field and group, so a summary holds at most 2 * N * groups of them.
inline constexpr std::uint32_t kMostSlowest = 10000;
// The most events kept per field over the groups of one summary: N times
// --max-groups with --by.
inline constexpr std::uint64_t kMostSlowestKept = 1000000;

inline std::uint32_t fieldValue(const SlowEvent& event, bool dwell) {
  return dwell ? event.dwell : event.mill;
}

// Whether `a` ranks before `b` in a list of the field.
inline bool ranksBefore(const SlowEvent& a, const SlowEvent& b, bool dwell) {
  const std::uint32_t va = fieldValue(a, dwell);
  const std::uint32_t vb = fieldValue(b, dwell);
  if (va != vb) return va > vb;
  if (a.input != b.input) return a.input < b.input;
  return a.record < b.record;
}

// Combines the lists of `from`, whose inputs follow the first `inputShift`
// inputs of the summary `into` belongs to, into `into`, keeping the first
// `top` of each field. Exact when both hold their top min(N, count).
void mergeSlowest(SlowestEvents& into, const SlowestEvents& from, std::uint32_t inputShift,
                  std::size_t top);

// Keeps the first `top` of each list.
void cutSlowest(SlowestEvents& lists, std::size_t top);
// The same, for lists whose inputs now follow `inputShift` others.
void shiftSlowest(SlowestEvents& lists, std::uint32_t inputShift, std::size_t top);

}  // namespace kumv::stats
