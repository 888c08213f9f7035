// kumv-stats' command line from arbitrary arguments: it either asks to run
// with settings that hold together, or ends with status 0 (help, version) or
// 2 (with what was wrong and the usage on standard error), never anything else.
//
// Input: the arguments, each ended by a zero byte.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "kumv_stats/stats_options.h"

namespace kumv::fuzz {
namespace {

void testOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments{"kumv-stats"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (!current.empty()) arguments.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());

  stats::StatsOptions options;
  const stats::ParseOutcome outcome =
      stats::parseStatsOptions(static_cast<int>(argv.size()), argv.data(), options);
  if (!outcome.run) {
    check(outcome.exitStatus == stats::kExitClean || outcome.exitStatus == stats::kExitUsage,
          "a run that does not go ahead ends with 0 or 2");
    check((outcome.exitStatus == stats::kExitClean) == outcome.standardError.empty(),
          "what was wrong goes to standard error, and only then");
    check(outcome.exitStatus == stats::kExitUsage || !outcome.standardOutput.empty(),
          "help and version write something");
    return;
  }
  check(!options.inputs.empty(), "a run has a file");
  check(!options.percentiles.empty(), "a run has percentiles");
  for (const std::string& percentile : options.percentiles) {
    std::string normal;
    check(stats::normalisePercentile(percentile, normal) && normal == percentile,
          "percentiles are normalised");
  }
  std::vector<stats::GroupField> sorted = options.grouping;
  std::sort(sorted.begin(), sorted.end());
  check(std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end(),
        "no field is grouped twice");
  check(options.maxGroups >= 1, "at least one group");
  check(options.htmlPath != "-", "the page never goes to standard output");
  check(!options.htmlTimestamp || !options.htmlPath.empty(), "a time only on a page");
}

}  // namespace
}  // namespace kumv::fuzz

// The entry that libFuzzer names.
extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const std::uint8_t* data, std::size_t size) {
  kumv::fuzz::testOneInput(data, size);
  return 0;
}
