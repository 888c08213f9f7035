#include "analysis/value_tally.h"

#include <cstring>

namespace kumv {

void ValueTally::addDirectly(std::span<const std::uint32_t> values) {
  for (const std::uint32_t value : values) summary_.add(value);
  directValues_ += values.size();
  if (directValues_ >= kDirectValues) counters_ = std::make_unique<std::uint16_t[]>(kLimit);
}

void ValueTally::flush() {
  std::uint16_t* const counters = counters_.get();
  if (counters == nullptr) return;
  // Four counters at a time: most of the table is zeros.
  constexpr std::uint32_t kStep = sizeof(std::uint64_t) / sizeof(std::uint16_t);
  for (std::uint32_t value = 0; value < kLimit; value += kStep) {
    std::uint64_t word = 0;
    std::memcpy(&word, counters + value, sizeof word);
    if (word == 0) continue;
    for (std::uint32_t i = value; i < value + kStep; ++i) {
      if (counters[i] != 0) summary_.addRepeated(i, counters[i]);
      counters[i] = 0;
    }
  }
}

}  // namespace kumv
