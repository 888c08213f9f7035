// The progress line's text: bytes of the total, rate and time left, in the
// units a reader takes in at a glance; without a total, the bytes so far.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kumv_stats/progress/progress_line.h"

namespace kumv::stats {
namespace {

TEST(ProgressText, BytesOfTheTotalRateAndTimeLeft) {
  struct Case {
    std::uint64_t bytes;
    bool totalKnown;
    std::uint64_t total;
    double seconds;
    std::string text;
  };
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  const std::vector<Case> cases = {
      {0, true, 4 * kGiB, 0, "kumv-stats: 0 B of 4.0 GiB (0%)"},
      {kGiB + kGiB / 2, true, 4 * kGiB, 3,
       "kumv-stats: 1.5 GiB of 4.0 GiB (37%), 512.0 MiB/s, 5 s left"},
      {kGiB, true, 100 * kGiB, 2,
       "kumv-stats: 1.0 GiB of 100.0 GiB (1%), 512.0 MiB/s, 3 min 18 s left"},
      {kGiB, true, 4'000 * kGiB, 1,
       "kumv-stats: 1.0 GiB of 3.9 TiB (0%), 1.0 GiB/s, 1 h 06 min left"},
      {1536, false, 0, 0.5, "kumv-stats: 1.5 KiB read, 3.0 KiB/s"},
      // A file that grew while it was read has no share and no time left.
      {5 * kGiB, true, 4 * kGiB, 5, "kumv-stats: 5.0 GiB read, 1.0 GiB/s"},
      {900, true, 0, 1, "kumv-stats: 900 B read, 900 B/s"},
  };
  for (const Case& c : cases) {
    ProgressSettings settings;
    settings.show = true;
    settings.totalKnown = c.totalKnown;
    settings.total = c.total;
    EXPECT_EQ(progressText(c.bytes, settings, std::chrono::duration<double>(c.seconds)), c.text);
  }
}

}  // namespace
}  // namespace kumv::stats
