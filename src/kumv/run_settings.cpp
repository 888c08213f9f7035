/*
 * Turns the command-line arguments into a file name and an option mask, writing the usage text and
 * switch messages as it goes; the constructor stores the parse result that runProgram checks.
 */
#include "kumv/run_settings.h"

#include "kumv/messages.h"
#include "kumv/write_line.h"

namespace kumv {

RunSettings::RunSettings(int argc, const char* const* argv) { parseStatus = parse(argc, argv); }

std::int32_t RunSettings::parse(int argc, const char* const* argv) {
  runFlag = 1;
  if (argc <= 1) {
    printUsage();
    runFlag = 0;
    return 1;
  }
  fileName = argv[1];
  // A first argument that starts with '-' is taken as a switch, not a file name: "-?" asks for the
  // usage text, and any other switch there gives status 0.
  if (!fileName.empty() && fileName[0] == '-') {
    if (fileName.size() > 1 && fileName[1] == '?') {
      printUsage();
      runFlag = 0;
      return 1;
    }
    writeLine(kMissingFileName);
    printUsage();
    return 0;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Later arguments that do not begin with '-' are passed over without a message.
    if (argument.empty() || argument[0] != '-') continue;
    // Too long to hold: refused whatever its letter.
    if (argument.size() > kMaxArgumentLength) {
      writeInvalidSwitch(argument);
      continue;
    }
    // A lone "-" has no letter, so it reaches the default case and is reported as invalid.
    const char letter = argument.size() > 1 ? argument[1] : '\0';
    switch (letter) {
      case '?':
        printUsage();
        runFlag = 0;
        return 1;
      case 'D':
      case 'd':
        options |= kDumpOption;
        break;
      case 'S':
      case 's':
        options |= kStatisticsOption;
        break;
      case 'C':
      case 'c':
        options |= kChartOption;
        break;
      default:
        writeInvalidSwitch(argument);
        break;
    }
  }
  // With no switch given, as in "KUMV rec.dat", the statistics report is chosen.
  if (options == 0) options = kStatisticsOption;
  return 1;
}

void printUsage() {
  writeLine("Usage:");
  writeLine("KUMV <filename> [-D][-S][-C]");
  writeLine("  <filename>\t\t- Name of the file to analyse");
  writeLine("  -D\t\t\t\t- Dump the file contents");
  writeLine("  -S\t\t\t\t- Analyse and report the file contents");
  writeLine("  -C\t\t\t\t- Chart an analysis of the file contents");
  writeLine("Copyright (c) 2026 Kuvo. All rights reserved.");
}

}  // namespace kumv
