// Reads kumv-stats' inputs, recordings and json: summaries alike, into one
// summary each.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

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

// The summary of an input that could not be read, saying why.
Summary unreadable(const std::string& name, std::string problem);

// Why an input is refused whose events cannot be counted, alone or with
// those of the inputs before it.
std::string tooManyEvents(bool alone);

}  // namespace kumv::stats
