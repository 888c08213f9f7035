// What kumv-stats says on standard error of the windows of --interval.
#pragma once

#include <cstddef>
#include <string>

#include "kumv_stats/model/window_series.h"

namespace kumv::stats {

// Whether a summary's windows are past --max-windows `maxWindows`: then the
// message, naming `where`, with an interval that keeps within.
bool windowsBeyond(const WindowSeries& series, std::size_t maxWindows, const std::string& where,
                   std::string& message);

// The note on windows of a merge whose percentiles are not known, or "".
std::string unknownWindowsNote(const WindowSeries& series, const std::string& where);

}  // namespace kumv::stats
