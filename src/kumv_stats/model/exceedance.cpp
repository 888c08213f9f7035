/*
 * Parses the --above option into per-field limits, writes those limits back as option text, and
 * formats a share of events as a percentage. parseAbove accepts either one bare number for both
 * fields or comma-separated dwell= and mill= items. aboveText gives the shortest form that
 * parseAbove reads back as the same limits.
 */
#include "kumv_stats/model/exceedance.h"

#include <cstdio>
#include <limits>

#include "kumv_stats/model/quoted_text.h"

namespace kumv::stats {
namespace {

// Only decimal digits are accepted, at most 10, so the uint64 total cannot overflow before the
// check against the 32-bit maximum. "4294967296" fails, while "0001000" reads as 1000.
bool parseLimit(std::string_view text, std::uint32_t& value) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (number > std::numeric_limits<std::uint32_t>::max()) return false;
  value = static_cast<std::uint32_t>(number);
  return true;
}

}  // namespace

bool parseAbove(std::string_view text, AboveLimits& limits, std::string& error) {
  AboveLimits parsed;
  const std::string wrong =
      " is not a time from 0 to 4294967295, nor dwell=V and/or mill=W (1000, dwell=1000,mill=50)";
  // Without an '=', the whole text is one limit, and both fields get it.
  if (text.find('=') == std::string_view::npos) {
    if (!parseLimit(text, parsed.dwell)) {
      error = quoted(text) + wrong;
      return false;
    }
    parsed.mill = parsed.dwell;
    parsed.dwellGiven = parsed.millGiven = true;
    limits = parsed;
    return true;
  }
  std::size_t start = 0;
  for (;;) {
    // When no comma remains, find gives npos, and min turns it into the text's end, making this
    // the last item. A trailing comma leaves an empty item, which fails for lack of an '='.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    const std::size_t equals = item.find('=');
    const std::string_view name = item.substr(0, equals);
    const bool dwell = name == "dwell";
    if (equals == std::string_view::npos || (!dwell && name != "mill") ||
        !parseLimit(item.substr(equals + 1), dwell ? parsed.dwell : parsed.mill)) {
      error = quoted(item) + wrong;
      return false;
    }
    bool& given = dwell ? parsed.dwellGiven : parsed.millGiven;
    // parseLimit has already stored the value, but `parsed` is local, so `limits` is untouched on
    // any failure. Example: "dwell=1,dwell=2" fails here.
    if (given) {
      error = quoted(name) + " is named twice";
      return false;
    }
    given = true;
    if (comma == text.size()) break;
    start = comma + 1;
  }
  limits = parsed;
  return true;
}

// Example: dwell 1000 and mill 1000 give "1000", dwell 1000 and mill 50 give "dwell=1000,mill=50",
// and only mill 50 gives "mill=50".
std::string aboveText(const AboveLimits& limits) {
  if (limits.dwellGiven && limits.millGiven && limits.dwell == limits.mill) {
    return std::to_string(limits.dwell);
  }
  std::string text;
  if (limits.dwellGiven) text.append("dwell=").append(std::to_string(limits.dwell));
  if (limits.millGiven) {
    text.append(text.empty() ? "mill=" : ",mill=").append(std::to_string(limits.mill));
  }
  return text;
}

std::string aboveShareText(std::uint64_t above, std::uint64_t count) {
  if (count == 0) return "-";
  const double percent = static_cast<double>(above) / static_cast<double>(count) * 100;
  // A share too small to show is not shown as none, nor one just short of
  // all as all.
  if (above > 0 && percent < 0.00005) return "<0.0001%";
  // Example: 2,999,999 of 3,000,000 is 99.9999667% and is shown as ">99.9999%" rather than
  // "100.0000%". 1 of 8 is printed below as "12.5000%".
  if (above < count && percent >= 99.99995) return ">99.9999%";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.4f%%", percent);
  return buffer;
}

}  // namespace kumv::stats
