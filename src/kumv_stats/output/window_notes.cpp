/*
 * Builds the two messages kumv-stats writes on standard error about the windows of --interval. The
 * first is for a series past --max-windows, or one that overflowed. It gives the stamp range and
 * an interval that would fit, or says that none does. The second counts the windows whose
 * percentiles cannot be shown and says why. Each message is prefixed with "kumv-stats:" and the
 * `where` it is given.
 */
#include "kumv_stats/output/window_notes.h"

#include "kumv_stats/output/text_helpers.h"

namespace kumv::stats {

bool windowsBeyond(const WindowSeries& series, std::size_t maxWindows, const std::string& where,
                   std::string& message) {
  // No message without an interval, or when the count fits and nothing overflowed.
  if (series.interval == 0 || (!series.overflowed && windowCount(series) <= maxWindows)) {
    return false;
  }
  // Stamps may be negative, so they are grouped from their signed decimal text.
  const auto signedText = [](std::int64_t value) { return groupThousands(std::to_string(value)); };
  // Options as the command line takes them (no separators), figures grouped.
  message = "kumv-stats: " + where + ": --interval " + std::to_string(series.interval) +
            " makes more than " + withThousands(maxWindows) +
            (maxWindows == 1 ? " window (stamps " : " windows (stamps ") +
            signedText(series.minStamp) + " to " + signedText(series.maxStamp) + "); ";
  const std::uint64_t within = intervalWithin(series.minStamp, series.maxStamp, maxWindows);
  // An interval of 0 from intervalWithin is worded as no interval keeping within.
  message += within > 0 ? "--interval " + std::to_string(within) + " or more keeps within"
                        : "no --interval keeps within";
  message += " --max-windows " + std::to_string(maxWindows) + "\n";
  return true;
}

std::string unknownWindowsNote(const WindowSeries& series, const std::string& where) {
  const std::size_t unknown = windowsWithoutPercentiles(series);
  // The empty string means every window has its percentiles.
  if (unknown == 0) return "";
  return "kumv-stats: " + where + ": " + withThousands(unknown) +
         (unknown == 1 ? " window has" : " windows have") +
         " no percentiles (shown as -): events of more than one input or of several keys "
         "pooled in the row 'other', not all of them kept whole, or of a json: summary made "
         "with other --percentiles; counts and maxima are exact\n";
}

}  // namespace kumv::stats
