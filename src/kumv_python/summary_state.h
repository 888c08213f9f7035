// The summaries behind the module's Summary: the inputs' summaries and their
// merge, with the options they were made with, in kumv-stats' own model so
// that its JSON and CSV are written by the same code, byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kumv_stats/model/report.h"
#include "kumv_stats/model/summary.h"
#include "kumv_stats/stats_options.h"
#include "platform/file_access.h"
#include "recording/block_reader.h"

namespace kumv::python {

struct SummaryState {
  // The options as kumv-stats takes them, in one spelling: two summaries
  // merge only when these are the same.
  std::vector<std::string> options;
  // The run's options, one summary per input in order, and their merge.
  stats::Report report;
  // The keys with rows in the inputs that the merge pooled.
  stats::PooledByMerge pooledByMerge;
};

// Reads kumv-stats options into `state` (no inputs yet); false with
// kumv-stats' own message.
bool parseOptions(const std::vector<std::string>& arguments, SummaryState& state,
                  std::string& error);

// The summaries of recordings and json: summaries named by path, `jobs` at
// once, as kumv-stats reads them.
std::vector<stats::Summary> summarisePaths(const std::vector<std::string>& paths,
                                           const SummaryState& state, unsigned jobs);
// The summary of a recording read from `reader`.
stats::Summary summariseStream(const std::string& name, const SummaryState& state,
                               BlockReader& reader);

// Adds the inputs' summaries to the state and its merge, as kumv-stats does
// (an input whose counts no longer fit is refused in its place).
void addInputs(SummaryState& state, std::vector<stats::Summary> inputs);

// What kumv-stats would say on standard error of the same run, line by line
// without its name: windows without percentiles, inputs not read or
// damaged, shorter lists of slowest events, keys pooled. With `inputsAlone`,
// only what it says of the inputs, as it does when there is no result.
std::vector<std::string> runNotes(const SummaryState& state, bool inputsAlone = false);
// Whether an input could not be read, or was damaged.
bool anInputFailed(const SummaryState& state);
// The message when a summary's windows pass --max-windows, or "".
std::string windowsBeyond(const SummaryState& state);

// Merges `part` into `whole`: false, with the reason, when they were made
// with different options.
bool mergeStates(SummaryState& whole, const SummaryState& part, std::string& error);

std::string jsonText(const SummaryState& state);
std::string csvText(const SummaryState& state);
std::string textReport(const SummaryState& state);

// A document that kumv-stats (or jsonText) wrote, read back whole: every
// input's summary and the options. False with the reason.
bool readJson(std::string_view text, SummaryState& state, std::string& error);

}  // namespace kumv::python
