#include <gtest/gtest.h>

#include <ostream>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "process_runner.h"
#include "recording_builder.h"
#include "test_names.h"
#include "worked_example.h"

namespace kumv {
namespace {

namespace fs = std::filesystem;
using testing::asUnprivileged;
using testing::framed;
using testing::inDirectory;
using testing::kBanner;
using testing::kWorkedExampleDump;
using testing::outputTo;
using testing::RecordingBuilder;
using testing::runKumv;
using testing::StandardOutput;
using testing::workedExample;

const std::string kEof =
    "MNV0102I: End of File has been reached while reading the Monivex Recording file.\n";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // One folder per test, named after it, in the Windows temporary folder.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("kumv-test-") + test->test_suite_name() + "-" + test->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    dir_ = (fs::temp_directory_path() / name).string();
    fs::remove_all(dir_);
    ASSERT_TRUE(fs::create_directories(dir_));
#else
    char pattern[] = "/tmp/kumv-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);
#endif
  }
  void TearDown() override {
    // A read-only file cannot be deleted on Windows.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_, ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
    }
    fs::remove_all(dir_);
  }

  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(EndToEnd, WorkedExampleDump) {
  workedExample().writeTo(path("rec.mnv"));
  const auto result = runKumv({path("rec.mnv"), "-D"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, framed(path("rec.mnv"), kWorkedExampleDump));
}

TEST_F(EndToEnd, EmptyFileDumpAndCharts) {
  RecordingBuilder().writeTo(path("empty.mnv"));
  const auto result = runKumv({path("empty.mnv"), "-D", "-S", "-C"});
  EXPECT_EQ(result.exitStatus, 0);
  // Both report sections are empty, both charts flat.
  const std::string& out = result.output;
  EXPECT_NE(out.find(kEof + "\nDwell Times.\n\n\n Count: 0, Mean: nan"), std::string::npos);
  EXPECT_NE(out.find("   Frequency Analysis of Mill Times."), std::string::npos);
  EXPECT_NE(out.find("MNV0101I: Analysis completed on 0 records.\n\n\n" + kBanner),
            std::string::npos);
}

struct OpenFailureCase {
  const char* name;
  std::string argument;  // relative to the test directory unless absolute
  std::string platformLine;
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) { *out << c.name; }

class OpenFailures : public EndToEnd, public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailures, ReportTheOpenAndEndNormally) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX codes and texts; windows_end_to_end_test.cpp has the Windows ones";
#endif
  const OpenFailureCase& c = GetParam();
  fs::create_directory(path("subdir"));
  const auto result = runKumv({c.argument}, inDirectory(dir_));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, framed(c.argument, "MNV0100E: Unable to open the requested file '" +
                                                  c.argument + "'.\n" + c.platformLine + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailures,
    ::testing::Values(
        OpenFailureCase{"Missing", "missing.mnv",
                        "Platform API Error: 0x0002 - No such file or directory."},
        OpenFailureCase{"EmptyName", "", "Platform API Error: 0x0002 - No such file or directory."},
        OpenFailureCase{"Directory", "subdir", "Platform API Error: 0x0015 - Is a directory."},
        OpenFailureCase{"NameOf256", std::string(256, 'n'),
                        "Platform API Error: 0x0024 - File name too long."}),
    testing::caseName);

TEST_F(EndToEnd, NameOf255IsOpenedAsTyped) {
  const std::string name(255, 'r');
  workedExample().writeTo(path(name));
  const auto result = runKumv({name, "-D"}, inDirectory(dir_));
  EXPECT_EQ(result.output, framed(name, kWorkedExampleDump));
}

TEST_F(EndToEnd, ReadOnlyRecordingIsAnalysed) {
  workedExample().writeTo(path("ro.mnv"));
  fs::permissions(path("ro.mnv"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto result = runKumv({path("ro.mnv"), "-D"}, asUnprivileged());
  EXPECT_EQ(result.output, framed(path("ro.mnv"), kWorkedExampleDump));
}

#ifndef _WIN32
// Runs a program on `name`, made a FIFO that a writer feeds with `recording`
// in uneven pieces with pauses: a FIFO is read as it comes, on one thread.
testing::RunResult runOnFifo(const std::string& name, const RecordingBuilder& recording,
                             const std::vector<std::string>& args, std::size_t largestPiece,
                             const testing::RunOptions& options = {}) {
  fs::remove(name);
  if (::mkfifo(name.c_str(), 0644) != 0) return {-1, "mkfifo failed", {}};
  std::atomic<bool> written{false};
  std::thread writer([&] {
    // Once the program has gone, a write fails with EPIPE and the writer
    // stops; SIGPIPE, blocked on this thread alone, must not end the tests.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const int fd = ::open(name.c_str(), O_WRONLY);
    const auto& bytes = recording.data();
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t piece = std::min<std::size_t>(1 + at % largestPiece, bytes.size() - at);
      if (::write(fd, bytes.data() + at, piece) <= 0) break;
      at += piece;
      if (at % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::close(fd);
    written = true;
  });
  const testing::RunResult result = runKumv(args, options);
  // Should the program have stopped short of the end, or not opened the
  // FIFO at all, take what the writer has left so that it can finish.
  const int release = ::open(name.c_str(), O_RDONLY | O_NONBLOCK);
  char drain[65536];
  while (!written) {
    if (release < 0 || ::read(release, drain, sizeof drain) <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  writer.join();
  if (release >= 0) ::close(release);
  return result;
}
#endif

// A program that stops reading long before the end, then exits: the writer
// must be let go, and the tests carry on.
TEST_F(EndToEnd, FifoFeedOutlivesAProgramThatStopsEarly) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs on Windows";
#else
  if (!fs::exists("/usr/bin/head")) GTEST_SKIP() << "no /usr/bin/head";
  RecordingBuilder recording;
  for (std::int32_t i = 0; i < 200000; ++i) recording.event({i, 2, 3, 4, 5, 6});
  testing::RunOptions head;
  head.binary = "/usr/bin/head";
  const std::string name = path("early.mnv");
  const auto result = runOnFifo(name, recording, {"-c", "8", name}, 65536, head);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, std::string(recording.data().begin(), recording.data().begin() + 8));
#endif
}

TEST_F(EndToEnd, FifoFedSlowlyGivesTheSameOutputAsTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs on Windows; windows_end_to_end_test.cpp feeds a named pipe";
#else
  RecordingBuilder recording = workedExample();
  for (int i = 0; i < 300; ++i) recording.event({i, 2, i, 1, static_cast<std::uint32_t>(i * 7), 3});
  recording.record(9, 3, 0).event({1, 2, 3, 4, 5, 6});  // skip past the end of the pipe
  const std::string name = path("feed.mnv");
  recording.writeTo(name);
  const auto fromFile = runKumv({name, "-D", "-S", "-C"});
  const auto fromFifo = runOnFifo(name, recording, {name, "-D", "-S", "-C"}, 53);
  EXPECT_EQ(fromFifo.exitStatus, 0);
  EXPECT_EQ(fromFifo.output, fromFile.output);
#endif
}

// A recording of several MiB is read ahead by a second thread; through a FIFO
// it is read plainly. Skips of every reach, past the blocks read ahead and
// past the end, must give the same output both ways, from both programs.
TEST_F(EndToEnd, FileReadAheadGivesTheSameOutputAsAFifo) {
#ifdef _WIN32
  GTEST_SKIP() << "no FIFOs on Windows";
#else
  RecordingBuilder recording;
  for (std::uint32_t i = 0; i < 120000; ++i) {
    recording.event({static_cast<std::int32_t>(i % 5), static_cast<std::int32_t>(2 + i % 3),
                     static_cast<std::int32_t>(i), 1, (i * 7919) % 100000, (i * 104729) % 3000});
    if (i % 4999 == 0) {
      const std::uint32_t reach = 8 + (i * 2654435761u) % 600000;  // up to about 4 blocks
      recording.record(9, static_cast<std::int32_t>(reach), reach - 8);
    }
    if (i == 60000) recording.record(5, 3 << 20, (3 << 20) - 8);  // past all read ahead
  }
  recording.record(9, 5000, 100);  // past the end
  const std::string name = path("large.mnv");
  recording.writeTo(name);
  ASSERT_GT(recording.size(), std::size_t{8} << 20);

  const auto fromFile = runKumv({name, "-D", "-S", "-C"});
  const auto fromFifo = runOnFifo(name, recording, {name, "-D", "-S", "-C"}, 65536);
  EXPECT_EQ(fromFifo.exitStatus, 0);
  EXPECT_EQ(fromFifo.errorOutput, fromFile.errorOutput);
  EXPECT_EQ(fromFifo.output.size(), fromFile.output.size());
  EXPECT_TRUE(fromFifo.output == fromFile.output) << "KUMV's outputs differ";

  fs::remove(name);  // the FIFO
  recording.writeTo(name);
  testing::RunOptions stats;
  stats.binary = testing::kumvStatsBinary();
  const auto statsFromFile = runKumv({"--by", "evt", "--format", "csv", name}, stats);
  const auto statsFromFifo =
      runOnFifo(name, recording, {"--by", "evt", "--format", "csv", name}, 65536, stats);
  // To kumv-stats the last record, cut by the end, is damage, told alike
  // whether the end was sought past or read on to.
  EXPECT_EQ(statsFromFile.exitStatus, 3);
  EXPECT_EQ(statsFromFifo.exitStatus, 3);
  EXPECT_NE(statsFromFile.errorOutput.find("the record is cut by the end of the file"),
            std::string::npos)
      << statsFromFile.errorOutput;
  EXPECT_EQ(statsFromFifo.output, statsFromFile.output);
  EXPECT_EQ(statsFromFifo.errorOutput, statsFromFile.errorOutput);
#endif
}

TEST_F(EndToEnd, FailingStandardOutputStillEndsNormally) {
  workedExample().writeTo(path("rec.mnv"));
  for (StandardOutput mode : {StandardOutput::deviceFull, StandardOutput::closed}) {
    const auto result = runKumv({path("rec.mnv"), "-D", "-S", "-C"}, outputTo(mode));
    EXPECT_EQ(result.exitStatus, 0);
  }
}

TEST_F(EndToEnd, PipeClosedAfterTheFirstLine) {
  RecordingBuilder recording;
  for (int i = 0; i < 20000; ++i) recording.event({i, 2, i, 1, 5, 6});
  recording.writeTo(path("rec.mnv"));
  const auto result = runKumv({path("rec.mnv"), "-D"}, outputTo(StandardOutput::pipeClosedEarly));
  EXPECT_EQ(result.exitStatus, 0);  // not killed by SIGPIPE
  EXPECT_EQ(result.output, kBanner + " analysing: " + path("rec.mnv") + "\n");
}

TEST_F(EndToEnd, SkipsReachBeyondFourGiB) {
  // A record of length 0 at offset 0 jumps 2^32 - 8 bytes past its header,
  // onto an event at offset 2^32 of a sparse file.
  const std::string name = path("sparse.mnv");
  RecordingBuilder().record(7, 0, 0).writeTo(name);
  RecordingBuilder event;
  event.event({1, 2, 3, 4, 5, 6});
#ifdef _WIN32
  {
    // Wine keeps the gap sparse on the host's file system.
    std::fstream out(name, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(std::streamoff{1} << 32);
    out.write(reinterpret_cast<const char*>(event.data().data()),
              static_cast<std::streamsize>(event.size()));
    if (!out) GTEST_SKIP() << "no sparse files here";
  }
#else
  const int fd = ::open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  const off_t at = static_cast<off_t>(1) << 32;
  const auto written = ::pwrite(fd, event.data().data(), event.size(), at);
  ::close(fd);
  if (written != static_cast<ssize_t>(event.size())) GTEST_SKIP() << "no sparse files here";
#endif
  const auto result = runKumv({name, "-D"});
  EXPECT_EQ(result.output, framed(name,
                                  "MNV0103I: Skipping record 1 of type 7 and length 0.\n"
                                  "+0000003, TID=1, Evt=2, Prio=4, Dwell=5, Mill=6.\n" +
                                      kEof + "MNV0101I: Analysis completed on 2 records.\n"));
}

struct GoldenCase {
  std::string name;
  std::string recording;
  std::vector<std::string> switches;
  std::string expected;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class Goldens : public ::testing::TestWithParam<GoldenCase> {};

// Expected outputs made by an independent model of the program, not by it.
TEST_P(Goldens, WholeOutputMatches) {
  const GoldenCase& c = GetParam();
  std::vector<std::string> args{c.recording};
  args.insert(args.end(), c.switches.begin(), c.switches.end());
  const auto result = runKumv(args, inDirectory(KUMV_GOLDEN_DIR));
  std::ifstream in(KUMV_GOLDEN_DIR "/" + c.expected, std::ios::binary);
  std::ostringstream expected;
  expected << in.rdbuf();
  ASSERT_FALSE(expected.str().empty()) << c.expected;
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, expected.str());
}

std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  for (const char* recording :
       {"tight_cluster", "long_tail", "bimodal", "outliers_low_high", "seven_events"}) {
    const std::string base = recording;
    cases.push_back({base + "Report", base + ".mnv", {"-S"}, base + ".S.out"});
    cases.push_back({base + "Charts", base + ".mnv", {"-C"}, base + ".C.out"});
    cases.push_back(
        {base + "DumpReportCharts", base + ".mnv", {"-D", "-S", "-C"}, base + ".DSC.out"});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Recordings, Goldens, ::testing::ValuesIn(goldenCases()),
                         testing::caseName);

}  // namespace
}  // namespace kumv
