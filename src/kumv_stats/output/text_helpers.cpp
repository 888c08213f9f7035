/*
 * Builds the display texts every writer shares. Thousands separators come from walking the digits
 * left to right and putting a comma before each digit whose remaining count is a multiple of
 * three. changeText and percentText format through fixedWithThousands, which groups through
 * groupThousands. terminalText, csvField and escapeMarkup each make one pass over the bytes,
 * rewriting only what their target cannot hold.
 */
#include "kumv_stats/output/text_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace kumv::stats {

// Indices 3 and 4 keep their exact decimal texts; every other statistic is written with no
// decimals.
std::string statisticText(const FieldStatistics& statistics, std::size_t index) {
  if (index == 3) return groupThousands(statistics.meanText);
  if (index == 4) return groupThousands(statistics.standardDeviationText);
  return fixedWithThousands(statisticValue(statistics, index), 0);
}

std::string withThousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For "1234567" (size 7), i=1 leaves 6 digits and i=4 leaves 3, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string groupThousands(std::string_view decimalText) {
  const bool negative = !decimalText.empty() && decimalText.front() == '-';
  if (negative) decimalText.remove_prefix(1);
  // find gives npos when there is no point, so min clamps it to the size: the whole text is the
  // integer part, and substr(point) appends nothing.
  const std::size_t point = std::min(decimalText.find('.'), decimalText.size());
  std::string grouped = negative ? "-" : "";
  for (std::size_t i = 0; i < point; ++i) {
    if (i > 0 && (point - i) % 3 == 0) grouped += ',';
    grouped += decimalText[i];
  }
  grouped += decimalText.substr(point);
  return grouped;
}

std::string fixedWithThousands(double value, int decimals) {
  // Non-finite values skip printf; NaN is neither above nor below 0, so it falls through to "nan".
  if (!std::isfinite(value)) return value > 0 ? "inf" : value < 0 ? "-inf" : "nan";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  // No "-0.00": a change too small to show is no change.
  std::string text(buffer);
  // "-0.00" holds only '-', '0' and '.', so its sign is dropped, while "-0.01" keeps it.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
  return groupThousands(text);
}

std::string changeText(double value, double baseline, int decimals) {
  // Only a rise gets a '+'; a fall takes its '-' from the formatted difference, and an equal value
  // gets no sign.
  std::string text = value > baseline ? "+" : "";
  text += fixedWithThousands(value - baseline, decimals);
  return text;
}

std::string percentText(double value, double baseline) {
  if (baseline == 0) return value == 0 ? "0.00%" : "-";
  // For value 150 and baseline 100: (150 - 100) / 100 * 100 = 50, written "+50.00%".
  const double percent = (value - baseline) / baseline * 100;
  std::string text = percent > 0 ? "+" : "";
  text += fixedWithThousands(percent, 2);
  text += '%';
  return text;
}

// A name (or a text that may quote one) as the terminal is to show it: a
// line end, a terminal escape or any other control character, C1 ones in
// UTF-8 too, written as \n, \r, \t or \xHH, so that it cannot split a line
// or drive the terminal. A backslash stays, as Windows paths hold them.
std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto hex = [&out](unsigned char byte) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // U+0080 to U+009F encode in UTF-8 as C2 80 to C2 9F, so the pair is recognised here and both
    // bytes are escaped, with i moved past the second.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      hex(byte);
    } else if (c1) {
      hex(byte);
      hex(static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string csvField(std::string_view text) {
  // Quoting is needed for a separator, a quote or a line end, and for a leading or trailing space,
  // which a reader could otherwise trim.
  const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string field = "\"";
  for (const char c : text) {
    // Each quote is doubled inside the quoted field: a"b becomes "a""b".
    if (c == '"') field += '"';
    field += c;
  }
  return field + '"';
}

std::string escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        default:
          if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += "\uFFFD";
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // A well-formed UTF-8 sequence passes; anything else is one U+FFFD a byte.
    std::size_t length = 0;
    std::uint32_t lowest = 0;
    // Lead bytes C0, C1 and F5 to FF are left with length 0, so they are always invalid; the first
    // two could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      lowest = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      lowest = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      lowest = 0x10000;
    }
    bool valid = length != 0 && i + length <= size;
    std::uint32_t codePoint = length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
    for (std::size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = bytes[i + k];
      valid = (next & 0xC0) == 0x80;
      codePoint = codePoint << 6 | (next & 0x3Fu);
    }
    // `lowest` rejects overlong three- and four-byte forms, and the range check excludes UTF-16
    // surrogates.
    valid = valid && codePoint >= lowest && codePoint <= 0x10FFFF &&
            (codePoint < 0xD800 || codePoint > 0xDFFF);
    if (valid) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Only one byte is consumed, so a bad sequence's continuation bytes (length 0) each get
      // their own U+FFFD on the next passes.
      out += "\uFFFD";
      ++i;
    }
  }
  return out;
}

}  // namespace kumv::stats
