// End-to-end cases that only Windows has: its error codes and texts, its path
// forms, named pipes as input, and line ends. Each case runs KUMV.exe as its
// own process (KUMV_BINARY) with standard output on a pipe and compares what
// arrives, byte for byte.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kumv/run_driver.h"
#include "kumv/write_line.h"
#include "process_runner.h"
#include "recording_builder.h"
#include "test_names.h"
#include "worked_example.h"

namespace kumv {
namespace {

using testing::Event;
using testing::framed;
using testing::kClosingLines;
using testing::kWorkedExampleDump;
using testing::openingLines;
using testing::RecordingBuilder;
using testing::RunOptions;
using testing::RunResult;
using testing::StandardOutput;
using testing::workedExample;

// Runs KUMV.exe in `folder`, with `whileRunning` called once it has started.
RunResult runKumv(const std::vector<std::string>& arguments, const std::filesystem::path& folder,
                  std::function<void()> whileRunning = {},
                  StandardOutput output = StandardOutput::captured) {
  RunOptions options;
  options.output = output;
  options.workingDirectory = folder.string();
  options.whileRunning = std::move(whileRunning);
  return testing::runKumv(arguments, options);
}

// What the program writes for `arguments`, run inside this process: the lines
// exactly as the program made them, before any system output path.
std::string linesMadeInProcess(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"KUMV"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  CapturedOutput captured;
  runProgram(static_cast<int>(argv.size()), argv.data());
  return captured.text();
}

class WindowsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    folder_ = std::filesystem::temp_directory_path() /
              ("kumv-" + std::to_string(::GetCurrentProcessId()) + "-" + name);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    ASSERT_TRUE(std::filesystem::create_directories(folder_ / "sub" / "deeper"));
  }

  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::filesystem::path folder_;
};

TEST_F(WindowsEndToEnd, WorkedExampleDumpIsTheSameAsOnEveryPlatform) {
  const RecordingBuilder recording = workedExample();
  ASSERT_EQ(recording.size(), 116u);
  recording.writeTo((folder_ / "worked.kmv").string());

  const RunResult run = runKumv({"worked.kmv", "-D"}, folder_);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, framed("worked.kmv", kWorkedExampleDump));
}

TEST_F(WindowsEndToEnd, EveryLineEndsInALineFeedAloneAndArrivesWhole) {
  // Dump, report and charts: every kind of line, the longest ones included.
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
  for (std::uint32_t i = 0; i < 3000; ++i) {
    dwell.push_back((i * 7919u) % 1000u);
    mill.push_back(i % 50u == 0 ? 4000000000u : (i * 104729u) % 250u);
  }
  RecordingBuilder recording;
  recording.events(dwell, mill).record(9, 20, 12);
  const std::string path = (folder_ / "mixed.kmv").string();
  recording.writeTo(path);

  const std::vector<std::string> arguments{path, "-D", "-S", "-C"};
  const RunResult run = runKumv(arguments, folder_);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output.find('\r'), std::string::npos);
  EXPECT_EQ(run.output, linesMadeInProcess(arguments));
}

struct PathCase {
  const char* name;
  std::string argument;  // relative ones start in the test's folder
};

void PrintTo(const PathCase& c, std::ostream* out) { *out << c.name; }

class WindowsPathForms : public WindowsEndToEnd, public ::testing::WithParamInterface<PathCase> {};

TEST_P(WindowsPathForms, OpenTheFileAndShowTheNameAsTyped) {
  workedExample().writeTo((folder_ / "sub" / "deeper" / "worked.kmv").string());
  std::string argument = GetParam().argument;
  if (argument.starts_with("@")) argument = folder_.string() + argument.substr(1);

  const RunResult run = runKumv({argument, "-D"}, folder_);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, framed(argument, kWorkedExampleDump));
}

// "@" stands for the test's folder as an absolute path with backslashes.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsPathForms,
    ::testing::Values(PathCase{"Relative", "sub\\deeper\\worked.kmv"},
                      PathCase{"Absolute", "@\\sub\\deeper\\worked.kmv"},
                      PathCase{"Mixed", "sub/deeper\\worked.kmv"},
                      PathCase{"DotSegments", ".\\sub\\..\\sub\\deeper\\.\\worked.kmv"},
                      PathCase{"DoubledSeparators", "sub\\\\deeper\\worked.kmv"}),
    testing::caseName);

struct OpenFailureCase {
  const char* name;
  std::string argument;
  const char* code;  // as the platform error line shows it
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) { *out << c.name; }

class WindowsOpenFailures : public WindowsEndToEnd,
                            public ::testing::WithParamInterface<OpenFailureCase> {};

// The system's wording differs between Windows and Wine, so the text itself is
// not compared: only that it is there, untrimmed, with the format's full stop
// alone on the line after it.
TEST_P(WindowsOpenFailures, ShowTheWindowsCodeAndTheSystemTextUntrimmed) {
  const OpenFailureCase& c = GetParam();
  const RunResult run = runKumv({c.argument}, folder_);
  EXPECT_EQ(run.exitStatus, 0);

  const std::string head = openingLines(c.argument) +
                           "MNV0100E: Unable to open the requested file '" + c.argument +
                           "'.\nPlatform API Error: " + c.code + " - ";
  const std::string tail = ".\n" + kClosingLines;
  ASSERT_GT(run.output.size(), head.size() + tail.size()) << run.output;
  EXPECT_EQ(run.output.substr(0, head.size()), head);
  EXPECT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
  const std::string text =
      run.output.substr(head.size(), run.output.size() - head.size() - tail.size());
  ASSERT_GT(text.size(), 2u) << "no system text";
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << "text trimmed: " << text;
  EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2) << "more than one line: " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsOpenFailures,
    ::testing::Values(OpenFailureCase{"MissingFile", "missing.kmv", "0x0002"},
                      OpenFailureCase{"MissingFolder", "nowhere\\missing.kmv", "0x0003"},
                      OpenFailureCase{"Directory", "sub", "0x0005"},
                      OpenFailureCase{"DirectoryWithBackslashes", "sub\\deeper", "0x0005"},
                      OpenFailureCase{"NameTooLong", std::string(256, 'n'), "0x00CE"}),
    testing::caseName);

// How the writer of a named pipe ends the input.
struct PipeEndCase {
  const char* name;
  bool disconnect;  // the server disconnects the pipe before it closes its handle
};

void PrintTo(const PipeEndCase& c, std::ostream* out) { *out << c.name; }

class WindowsNamedPipe : public WindowsEndToEnd,
                         public ::testing::WithParamInterface<PipeEndCase> {};

// A named pipe is read as it arrives and cannot seek: a skipped record is read
// and dropped instead, and the writer closing its end, or disconnecting the
// pipe once every byte has been read, is the end of the file.
TEST_P(WindowsNamedPipe, InputGivesTheSameLinesAsTheFile) {
  RecordingBuilder recording;
  recording.event(Event{7, 3, 1500, 12, 250, 40})
      .record(5, 300008, 300000)  // longer than the reader's block
      .event(Event{8, 1, 0, 13, 640, 41})
      .record(6, 1000, 20);  // runs past the end of the input
  recording.writeTo((folder_ / "piped.kmv").string());
  const RunResult fromFile = runKumv({"piped.kmv", "-D", "-S"}, folder_);
  ASSERT_EQ(fromFile.exitStatus, 0);

  const std::string pipeName = "\\\\.\\pipe\\kumv-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE pipe = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
  // Writes the recording in uneven pieces, as a writer would hand them over,
  // and waits until the reader has had them all.
  const auto deliver = [&]() -> bool {
    if (!::ConnectNamedPipe(pipe, nullptr) && ::GetLastError() != ERROR_PIPE_CONNECTED) {
      return false;
    }
    const std::vector<std::uint8_t>& bytes = recording.data();
    std::size_t at = 0;
    std::size_t piece = 5;
    while (at < bytes.size()) {
      const auto size = static_cast<DWORD>(std::min(piece, bytes.size() - at));
      DWORD written = 0;
      if (!::WriteFile(pipe, bytes.data() + at, size, &written, nullptr)) return false;
      at += written;
      piece = piece * 3 + 1;
    }
    return ::FlushFileBuffers(pipe) != 0;
  };
  bool delivered = false;
  bool disconnected = true;
  const RunResult fromPipe = runKumv({pipeName, "-D", "-S"}, folder_, [&] {
    delivered = deliver();
    if (GetParam().disconnect) disconnected = ::DisconnectNamedPipe(pipe) != 0;
    ::CloseHandle(pipe);
  });
  EXPECT_TRUE(delivered);
  EXPECT_TRUE(disconnected);
  EXPECT_EQ(fromPipe.exitStatus, 0);

  const std::string fileOpening = openingLines("piped.kmv");
  const std::string pipeOpening = openingLines(pipeName);
  ASSERT_EQ(fromFile.output.substr(0, fileOpening.size()), fileOpening);
  ASSERT_EQ(fromPipe.output.substr(0, pipeOpening.size()), pipeOpening);
  EXPECT_EQ(fromPipe.output.substr(pipeOpening.size()), fromFile.output.substr(fileOpening.size()));
  EXPECT_NE(fromPipe.output.find("MNV0101I: Analysis completed on 4 records.\n"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowsNamedPipe,
                         ::testing::Values(PipeEndCase{"WriterCloses", false},
                                           PipeEndCase{"ServerDisconnects", true}),
                         testing::caseName);

// No signal ends a Windows process on a closed pipe; the failed writes must
// be dropped and the run must come to its normal end.
TEST_F(WindowsEndToEnd, ClosedOutputPipeEndsTheRunNormally) {
  std::vector<std::uint32_t> dwell(20000, 5);
  RecordingBuilder recording;
  recording.events(dwell, dwell);
  recording.writeTo((folder_ / "long.kmv").string());

  const RunResult run =
      runKumv({"long.kmv", "-D", "-S", "-C"}, folder_, {}, StandardOutput::pipeClosedEarly);
  EXPECT_EQ(run.exitStatus, 0);
}

}  // namespace
}  // namespace kumv
