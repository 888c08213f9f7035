// Reads kumv-stats' inputs, recordings and json: summaries alike, into one
// summary each.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "kumv_stats/input/summarise_recording.h"
#include "kumv_stats/model/summary.h"
#include "kumv_stats/stats_options.h"
#include "platform/file_access.h"

namespace kumv::stats {

// Reads the inputs, up to --jobs at once, into one summary each in the order
// of `arguments`. The recordings' readers add the bytes they read to
// `bytesRead` when given.
std::vector<Summary> loadInputs(const std::vector<std::string>& arguments,
                                const StatsOptions& options, const platform::FileApi& files,
                                std::atomic<std::uint64_t>* bytesRead = nullptr);

// What the scan of each recording of a run looks at.
ScanSettings scanSettings(const StatsOptions& options);

// A recording read from `reader` (placed at its start) as an input of the
// run named `name`, as loadInputs reads one from a file.
Summary loadRecording(const std::string& name, const StatsOptions& options, BlockReader& reader);

// The summary of an input that could not be read, saying why.
Summary unreadable(const std::string& name, std::string problem);

// Why an input is refused whose events cannot be counted, alone or with
// those of the inputs before it.
std::string tooManyEvents(bool alone);

}  // namespace kumv::stats
