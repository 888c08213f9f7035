/*
 * Parses the command line, then either stops early with a status or writes an opening banner
 * naming the file, runs the analysis with the chosen options and writes a closing banner.
 */
#include "kumv/run_driver.h"

#include <string>

#include "kumv/analyse_recording.h"
#include "kumv/messages.h"
#include "kumv/run_settings.h"
#include "kumv/write_line.h"

namespace kumv {
namespace {

constexpr std::string_view kBannerHead = "Kuvo Monivex Analyser (KUMNV) Version: 1.0.1 build: 03";

}  // namespace

int runProgram(int argc, const char* const* argv, const platform::FileApi& files) {
  const RunSettings settings(argc, argv);
  // A runFlag of 0 means the usage text was shown instead of a run, which still counts as success.
  if (settings.runFlag == 0) return kExitSuccess;
  if (settings.parseStatus == 0) {
    writeLine(kUnableToStart);
    return kExitMissingFileName;
  }

  std::string opening(kBannerHead);
  opening += " analysing: ";
  opening += settings.fileName;
  writeLine(opening);
  writeLine("");
  writeLine("");
  analyseRecording(settings.fileName, settings.options, files);
  writeLine("");
  writeLine("");
  writeLine(std::string(kBannerHead) + " analysis completed.");
  return kExitSuccess;
}

}  // namespace kumv
