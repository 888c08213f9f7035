// The POSIX file access, called directly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_access.h"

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
    (void)::write(ends[1], "rec", 3);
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

}  // namespace
}  // namespace kumv
