/*
 * Out-of-line parts of ValueTally: the direct path that sends values to the summary until enough
 * have passed, the one-time making of the table from the shared budget, and the flush that hands
 * counts over and zeroes the table for reuse.
 */
#include "analysis/value_tally.h"

#include <algorithm>
#include <cstring>

namespace kumv {

void ValueTally::addDirectly(std::span<const std::uint32_t> values, ValueSummary& summary) {
  for (const std::uint32_t value : values) summary.add(value);
  directValues_ += values.size();
  // The whole span is added before the check, so the count can pass kDirectValues in one call;
  // hence >= rather than ==.
  if (directValues_ >= kDirectValues) startTable();
}

void ValueTally::startTable() {
  if (counters_ != nullptr || budget_->tables == 0) return;
  --budget_->tables;
  limit_ = std::min(limit_, kLargestLimit);
  counters_ = std::make_unique<std::uint8_t[]>(limit_);
}

void ValueTally::flush(ValueSummary& summary) {
  std::uint8_t* const counters = counters_.get();
  if (counters == nullptr) return;
  // Eight counters at a time: most of the table is zeros.
  constexpr std::uint32_t kStep = sizeof(std::uint64_t) / sizeof(std::uint8_t);
  for (std::uint32_t value = 0; value < limit_; value += kStep) {
    std::uint64_t word = 0;
    const std::uint32_t step = std::min(kStep, limit_ - value);
    std::memcpy(&word, counters + value, step * sizeof(std::uint8_t));
    if (word == 0) continue;
    for (std::uint32_t i = value; i < value + step; ++i) {
      if (counters[i] != 0) summary.addRepeated(i, counters[i]);
      counters[i] = 0;
    }
  }
}

}  // namespace kumv
