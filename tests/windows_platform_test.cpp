// The Windows file access and error texts, called directly: what a run cannot
// show reliably, because it would depend on when another process acts.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "kumv/messages.h"
#include "platform/error_text.h"
#include "platform/file_access.h"

namespace kumv {
namespace {

const platform::FileApi& files() { return platform::systemFileApi(); }

// Reads `file` to its end through the platform's read.
std::string readToEnd(platform::FileHandle file) {
  std::string text;
  char block[64];
  for (;;) {
    const platform::ReadResult got = files().read(file, block, sizeof block);
    EXPECT_TRUE(got.ok) << got.error;
    if (!got.ok || got.bytesRead == 0) return text;
    text.append(block, got.bytesRead);
  }
}

class WindowsFileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = std::filesystem::temp_directory_path() /
              ("kumv-" + std::to_string(::GetCurrentProcessId()) + "-" + test->name());
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ASSERT_TRUE(std::filesystem::create_directories(folder_));
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string write(const char* name, const std::string& content) {
    const std::string path = (folder_ / name).string();
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(
        ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    ::CloseHandle(file);
    return path;
  }

  std::filesystem::path folder_;
};

// A writer that rotates its recordings renames or deletes the one being read;
// the reader keeps what it opened, as on POSIX.
TEST_F(WindowsFileAccess, AnOpenRecordingCanBeRenamedAndDeleted) {
  const std::string content = "recorded bytes, read after the name is gone";
  const std::string path = write("rotated.kmv", content);
  const std::string renamed = (folder_ / "rotated.kmv.1").string();

  const platform::OpenResult opened = files().openForReading(path.c_str());
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_TRUE(::MoveFileExA(path.c_str(), renamed.c_str(), 0)) << ::GetLastError();
  EXPECT_TRUE(::DeleteFileA(renamed.c_str())) << ::GetLastError();
  EXPECT_EQ(readToEnd(opened.handle), content);
  files().close(opened.handle);
}

// The server of a named pipe may disconnect it instead of closing it: the
// reader has had every byte (the server waited for that), and the rest is the
// end of the file, not a failed read.
TEST_F(WindowsFileAccess, ANamedPipeDisconnectedByItsServerEndsLikeAClosedOne) {
  const std::string pipeName = "\\\\.\\pipe\\kumv-unit-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
  const platform::OpenResult opened = files().openForReading(pipeName.c_str());
  ASSERT_TRUE(opened.ok) << opened.error;
  if (!::ConnectNamedPipe(server, nullptr)) {
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));
  }

  const std::string content = "the whole recording";
  DWORD written = 0;
  ASSERT_TRUE(
      ::WriteFile(server, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
  char block[64];
  const platform::ReadResult first = files().read(opened.handle, block, sizeof block);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(std::string(block, first.bytesRead), content);

  ASSERT_TRUE(::DisconnectNamedPipe(server)) << ::GetLastError();
  const platform::ReadResult after = files().read(opened.handle, block, sizeof block);
  EXPECT_TRUE(after.ok) << after.error;
  EXPECT_EQ(after.bytesRead, 0u);
  ::CloseHandle(server);
  files().close(opened.handle);
}

// Some system texts have inserts (%1) for arguments that KUMV never has. The
// text comes back with them as they stand, not the text of a failed lookup.
TEST(WindowsErrorText, ATextWithInsertsKeepsThemAsTheyStand) {
  char text[kMessageBufferSize];
  platform::systemErrorText(ERROR_BAD_EXE_FORMAT, text, sizeof text);
  const std::string kept = text;
  EXPECT_NE(kept.find("%1"), std::string::npos) << kept;
  ASSERT_GE(kept.size(), 2u);
  EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");

  char line[kMessageBufferSize];
  formatPlatformError(ERROR_BAD_EXE_FORMAT, line);
  EXPECT_EQ(std::string(line), "Platform API Error: 0x00C1 - " + kept + ".");
}

}  // namespace
}  // namespace kumv
