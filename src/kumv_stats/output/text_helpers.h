// The texts every writer shares: numbers with thousands separators, changes,
// and names made safe for a terminal, a CSV field or markup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kumv_stats/model/field_statistics.h"

namespace kumv::stats {

// Statistic `index` as the tables show it: the mean and the standard
// deviation from their exact texts, the rest as whole numbers, all with
// thousands separators.
std::string statisticText(const FieldStatistics& statistics, std::size_t index);

// Whole numbers with a comma between thousands: 1,234,567.
std::string withThousands(std::uint64_t value);
// A fixed-point number with thousands separators in its whole part.
std::string fixedWithThousands(double value, int decimals);
// The change from `baseline` to `value` as people read it: "+1,000" with a
// sign, and "+50.00%"; a percentage of a baseline of 0 is "-" (or 0.00%).
std::string changeText(double value, double baseline, int decimals);
std::string percentText(double value, double baseline);
// "-1234567.125" -> "-1,234,567.125".
std::string groupThousands(std::string_view decimalText);

// A name (or a text that may quote one) as a terminal is to show it: a line
// end, a terminal escape or any other control character written out
// (\n, \r, \t, \xHH), so that it cannot split a line or drive the terminal.
std::string terminalText(std::string_view text);

// A field quoted as RFC 4180 asks when it holds a comma, a quote or a line
// end (or starts or ends with a space); quotes inside are doubled.
std::string csvField(std::string_view text);

// Text for HTML and SVG: & < > " ' escaped, and bytes that are not UTF-8,
// or control characters other than tab and line feed, shown as U+FFFD.
std::string escapeMarkup(std::string_view text);

}  // namespace kumv::stats
