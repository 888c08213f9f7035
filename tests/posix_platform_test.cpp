// The POSIX file access, called directly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_access.h"
#include "platform/file_identity.h"

namespace kumv {
namespace {

// Standard input may come as a pipe that the parent left non-blocking; a read
// that finds it empty for now waits for the writer instead of failing.
TEST(PosixFileAccess, NonBlockingPipeIsWaitedFor) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
  std::thread writer([&ends] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(::write(ends[1], "rec", 3), 3);
    ::close(ends[1]);
  });
  std::string text;
  char block[8];
  for (;;) {
    const platform::ReadResult got = platform::systemFileApi().read(ends[0], block, sizeof block);
    EXPECT_TRUE(got.ok) << "error " << got.error;
    if (!got.ok || got.bytesRead == 0) break;
    text.append(block, got.bytesRead);
  }
  writer.join();
  ::close(ends[0]);
  EXPECT_EQ(text, "rec");
}

// A seek past the end of a file succeeds, and says how far past it went.
TEST(PosixFileAccess, SkipTellsHowFarPastTheEndItWent) {
  char name[] = "/tmp/kumv-skip-XXXXXX";
  const int file = ::mkstemp(name);
  ASSERT_GE(file, 0);
  ::unlink(name);
  ASSERT_EQ(::write(file, "0123456789", 10), 10);
  ASSERT_EQ(::lseek(file, 0, SEEK_SET), 0);
  const platform::FileApi& api = platform::systemFileApi();
  struct Step {
    std::uint64_t distance;
    std::uint64_t pastEnd;
  };
  // Onto the end, then 7 past it, then 5 further.
  for (const Step step : {Step{4, 0}, Step{6, 0}, Step{7, 7}, Step{5, 12}}) {
    const platform::SkipResult result = api.skipForward(file, step.distance);
    EXPECT_EQ(result.outcome, platform::SkipOutcome::moved);
    EXPECT_EQ(result.pastEnd, step.pastEnd) << "after " << step.distance;
  }
  ::close(file);
}

// One file under every name that leads to it, and no other file.
TEST(PosixFileIdentity, OneFileUnderEveryNameAndNoOther) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(::testing::TempDir()) / "kumv-file-identity";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "a.mnv") << "a";
  std::ofstream(folder / "b.mnv") << "a";
  fs::create_symlink("a.mnv", folder / "link.mnv");
  fs::create_hard_link(folder / "a.mnv", folder / "hard.mnv");
  const auto identity = [](const fs::path& path) {
    platform::FileIdentity found;
    EXPECT_TRUE(platform::identifyFile(path.c_str(), found)) << path;
    return found;
  };
  const platform::FileIdentity a = identity(folder / "a.mnv");
  for (const fs::path& name : {folder / "." / "a.mnv", folder / "link.mnv", folder / "hard.mnv"}) {
    EXPECT_TRUE(platform::sameFile(identity(name), a)) << name;
  }
  EXPECT_FALSE(platform::sameFile(identity(folder / "b.mnv"), a));
  EXPECT_FALSE(a.characterDevice);
  EXPECT_TRUE(identity("/dev/null").characterDevice);
  platform::FileIdentity missing;
  EXPECT_FALSE(platform::identifyFile((folder / "missing.mnv").c_str(), missing));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kumv
