// Bounded text building with printf conversions, as the report and the chart
// lines are defined.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kumv {

// A line of text formatted into a fixed buffer; what does not fit is cut.
template <std::size_t Size>
class BoundedLine {
 public:
  // At least one value: a text without values goes through appendText.
  template <typename First, typename... Args>
  void append(const char* pattern, First first, Args... args) {
    if (length_ >= Size - 1) return;
    const int written = std::snprintf(buffer_ + length_, Size - length_, pattern, first, args...);
    if (written > 0) length_ = std::min(length_ + static_cast<std::size_t>(written), Size - 1);
  }
  void appendText(std::string_view text) {
    for (const char c : text) {
      if (length_ >= Size - 1) break;
      buffer_[length_++] = c;
    }
    buffer_[length_] = '\0';
  }
  void appendSpaces(std::size_t count) {
    while (count-- > 0 && length_ < Size - 1) buffer_[length_++] = ' ';
    buffer_[length_] = '\0';
  }
  std::string_view text() const { return {buffer_, length_}; }

 private:
  char buffer_[Size] = {};
  std::size_t length_ = 0;
};

// "%i" of a 32-bit value: values of 2^31 and more show as negative numbers.
inline int asPrinted(std::uint32_t value) { return static_cast<std::int32_t>(value); }

// Number of characters of "%i" of the value.
inline int printedWidth(std::uint32_t value) {
  return std::snprintf(nullptr, 0, "%i", asPrinted(value));
}

}  // namespace kumv
