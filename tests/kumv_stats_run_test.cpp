// One run of kumv-stats in this process, through a file table that runs out
// of memory: whichever thread reads, the run ends with a message, status 1
// and nothing on standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "kumv_stats/stats_run.h"

namespace kumv {
namespace {

platform::OpenResult openAny(const char*) { return {true, 7, 0}; }
platform::ReadResult readOutOfMemory(platform::FileHandle, void*, std::size_t) {
  throw std::bad_alloc();
}
platform::SkipResult skipNowhere(platform::FileHandle, std::uint64_t) {
  return {platform::SkipOutcome::notSeekable, 0, 0};
}
void closeAny(platform::FileHandle) {}
void adviseNothing(platform::FileHandle) {}
bool notRegular(platform::FileHandle) { return false; }

constexpr platform::FileApi kOutOfMemoryFiles{openAny,  readOutOfMemory, skipNowhere,
                                              closeAny, adviseNothing,   notRegular};

// Runs kumv-stats with standard output sent to `output`, and exits with its status.
[[noreturn]] void runInto(const std::string& output, std::vector<const char*> args) {
  if (std::freopen(output.c_str(), "wb", stdout) == nullptr) std::exit(100);
  std::exit(stats::runStats(static_cast<int>(args.size()), args.data(), kOutOfMemoryFiles));
}

TEST(KumvStatsRunDeathTest, OutOfMemoryInAnyThreadEndsWithAMessageAndStatus1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string output =
      (std::filesystem::path(::testing::TempDir()) / "kumv-stats-out-of-memory.txt").string();
  const std::vector<std::vector<const char*>> cases = {
      {"kumv-stats", "--jobs", "1", "a.mnv", "b.mnv"},
      {"kumv-stats", "--jobs", "4", "a.mnv", "b.mnv", "c.mnv", "d.mnv", "e.mnv"},
      {"kumv-stats", "--jobs", "2", "json:a.json", "b.mnv"},
      // A summary alone: running out while reading it is no fault of the summary.
      {"kumv-stats", "--jobs", "1", "json:a.json"},
      {"kumv-stats", "--jobs", "2", "--baseline", "json:b.json", "json:a.json"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[2]);
    std::filesystem::remove(output);
    EXPECT_EXIT(runInto(output, args), ::testing::ExitedWithCode(1),
                "^kumv-stats: not enough memory; no result was written \\(a lower --max-groups "
                "or --jobs needs less\\)\n$");
    std::ifstream written(output, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "");
  }
  std::filesystem::remove(output);
}

}  // namespace
}  // namespace kumv
