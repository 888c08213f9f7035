// One run of the program, from the command line to the exit status.
#pragma once

#include "platform/file_access.h"

namespace kumv {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitMissingFileName = 16;

// Parses the command line, frames the analysis with the banners and answers
// the exit status. `files` is the file access the analysis uses.
int runProgram(int argc, const char* const* argv,
               const platform::FileApi& files = platform::systemFileApi());

}  // namespace kumv
