// The parsed command line: "KUMV <filename> [-D][-S][-C]".
#pragma once

#include <cstdint>
#include <string_view>

namespace kumv {

// Set of selected outputs.
using OptionMask = std::uint32_t;
inline constexpr OptionMask kDumpOption = 1;
inline constexpr OptionMask kStatisticsOption = 2;
inline constexpr OptionMask kChartOption = 4;

// Longest file name or switch argument that is taken as it stands.
inline constexpr std::size_t kMaxArgumentLength = 255;

struct RunSettings {
  // Clears every field, then parses; the parse result becomes parseStatus.
  RunSettings(int argc, const char* const* argv);

  // Answers 1 when the command line was accepted or the usage text was shown
  // instead of a run, 0 when the first argument was a switch. Writes the usage
  // text and the command-line messages as it goes.
  std::int32_t parse(int argc, const char* const* argv);

  std::int32_t parseStatus = 0;
  std::int32_t runFlag = 0;
  // The first argument as typed; it points into the process's arguments.
  std::string_view fileName;
  OptionMask options = 0;
};

void printUsage();

}  // namespace kumv
