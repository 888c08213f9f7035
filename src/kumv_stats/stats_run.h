// One run of kumv-stats, from the command line to the exit status.
#pragma once

#include "platform/file_access.h"

namespace kumv::stats {

// Reads every input (several at once with --jobs), merges them, writes the
// result to standard output in one piece and what went wrong to standard
// error, and answers the exit status.
int runStats(int argc, const char* const* argv,
             const platform::FileApi& files = platform::systemFileApi());

}  // namespace kumv::stats
