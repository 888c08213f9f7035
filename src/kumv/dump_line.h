// The dump line of one event record.
#pragma once

#include <cstddef>
#include <string_view>

#include "recording/record_format.h"

namespace kumv {

// Longest dump line: six 11-character numbers and the fixed text.
inline constexpr std::size_t kDumpLineCapacity = 128;

// Formats "+%07i, TID=%i, Evt=%i, Prio=%i, Dwell=%i, Mill=%i." into `buffer`
// and answers the text.
std::string_view formatDumpLine(const EventRecord& event, char (&buffer)[kDumpLineCapacity]);

// Formats and writes the dump line.
void dumpEvent(const EventRecord& event);

}  // namespace kumv
