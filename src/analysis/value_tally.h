// Counts the values of one field on their way into a ValueSummary: each
// value below the tally's limit bumps an 8-bit counter of its own in a flat
// table (a byte, so that the tables of many groups stay in the cache), with no bucket to find and
// no sum to keep (the counts give both later); larger values go straight to the summary. flush()
// hands the counts over. Counting costs a compare and an increment, and the compare goes the same
// way for nearly every value of a latency distribution.
//
// A table and the walk over it in flush() pay off only over many values:
// the first kDirectValues go straight to the summary, so a short recording
// or a small group costs what it always did, and a table is made only while
// the budget the tallies share allows one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "analysis/value_summary.h"

namespace kumv {

class ValueTally {
 public:
  static constexpr std::uint32_t kLargestLimit = 65536;
  static constexpr std::uint64_t kDirectValues = std::uint64_t{1} << 16;

  // How many tables the tallies that share it may still make.
  struct Budget {
    std::size_t tables;
  };

  // Values below `limit` (at most kLargestLimit) are counted in the table,
  // a byte each; the budget must outlive the tally.
  ValueTally(std::uint32_t limit, Budget& budget) : limit_(limit), budget_(&budget) {}

  // Counts the values; those at or past the limit, and 256 more of a value
  // whose counter wraps, go to `summary`, the one every call of this tally
  // must name.
  void add(std::span<const std::uint32_t> values, ValueSummary& summary) {
    std::uint8_t* const counters = counters_.get();
    if (counters == nullptr) [[unlikely]] {
      addDirectly(values, summary);
      return;
    }
    for (const std::uint32_t value : values) count(counters, value, summary);
  }
  void add(std::uint32_t value, ValueSummary& summary) {
    std::uint8_t* const counters = counters_.get();
    if (counters == nullptr) {
      summary.add(value);
      if (++directValues_ == kDirectValues) [[unlikely]] {
        startTable();
      }
      return;
    }
    count(counters, value, summary);
  }

  // Adds what was counted to the summary and starts again from nothing.
  void flush(ValueSummary& summary);

 private:
  void count(std::uint8_t* counters, std::uint32_t value, ValueSummary& summary) const {
    if (value >= limit_) [[unlikely]] {
      summary.add(value);
      return;
    }
    ++counters[value];
    if (counters[value] == 0) [[unlikely]] {
      summary.addRepeated(value, std::uint64_t{1} << 8);
    }
  }
  // Before the table: to the summary, until kDirectValues have gone so.
  void addDirectly(std::span<const std::uint32_t> values, ValueSummary& summary);
  // Makes the table if the budget allows one.
  void startTable();

  std::uint32_t limit_;
  Budget* budget_;
  std::unique_ptr<std::uint8_t[]> counters_;
  std::uint64_t directValues_ = 0;
};

}  // namespace kumv
