// What kumv-stats says on standard error of its inputs: those not read or
// damaged, and keys beyond --max-groups pooled.
#pragma once

#include <string>
#include <vector>

#include "kumv_stats/model/summary.h"
#include "kumv_stats/stats_options.h"

namespace kumv::stats {

// Adds a line to `notes` for each thing to say of `summaries`' inputs, and
// answers the exit status it calls for.
int inputNotes(const std::vector<const Summary*>& summaries, const StatsOptions& options,
               std::string& notes);

// The notes on the keys with rows in the inputs that the merge pooled, by
// why, each line starting with `merged`; the first ten split keys are named.
std::string mergeNotes(const StatsOptions& options, const std::string& merged,
                       const PooledByMerge& pooled);

}  // namespace kumv::stats
