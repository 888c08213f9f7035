// The text format: aligned tables for a person.
#pragma once

#include <string>
#include <string_view>

#include "kumv_stats/report.h"

namespace kumv::stats {

std::string textOutput(const Report& report);

// A name (or a text that may quote one) as a terminal is to show it: a line
// end, a terminal escape or any other control character written out
// (\n, \r, \t, \xHH), so that it cannot split a line or drive the terminal.
std::string terminalText(std::string_view text);

}  // namespace kumv::stats
