// Counts the values of one field on their way into a ValueSummary: each
// value below kLimit bumps a 16-bit counter of its own in a flat table,
// with no bucket to find and no sum to keep (the counts give both later);
// larger values go straight to the summary. flush() hands the counts over.
// Counting costs a compare and an increment, and the compare goes the same
// way for nearly every value of a latency distribution.
//
// The table (128 KiB) and the walk over it in flush() pay off only over
// many values: the first kDirectValues go straight to the summary, so a
// short recording costs what it always did.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "analysis/value_summary.h"

namespace kumv {

class ValueTally {
 public:
  static constexpr std::uint32_t kLimit = 65536;
  static constexpr std::uint64_t kDirectValues = std::uint64_t{1} << 16;

  // The tally feeds `summary`, which must outlive it.
  explicit ValueTally(ValueSummary& summary) : summary_(summary) {}

  void add(std::span<const std::uint32_t> values) {
    std::uint16_t* const counters = counters_.get();
    if (counters == nullptr) [[unlikely]] {
      addDirectly(values);
      return;
    }
    for (const std::uint32_t value : values) {
      if (value >= kLimit) [[unlikely]] {
        summary_.add(value);
        continue;
      }
      ++counters[value];
      if (counters[value] == 0) [[unlikely]] {
        summary_.addRepeated(value, std::uint64_t{1} << 16);
      }
    }
  }

  // Adds what was counted to the summary and starts again from nothing.
  void flush();

 private:
  // Before the table: to the summary, until kDirectValues have gone so.
  void addDirectly(std::span<const std::uint32_t> values);

  ValueSummary& summary_;
  std::unique_ptr<std::uint16_t[]> counters_;
  std::uint64_t directValues_ = 0;
};

}  // namespace kumv
