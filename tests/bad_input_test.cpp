// Bad input, end to end: one table of damaged, odd, vanishing or growing
// inputs and failing standard outputs, each run through the built program.
// Every row names its input and either the exact lines between the banners
// or the property the whole output must have.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "process_runner.h"
#include "recording_builder.h"
#include "test_names.h"
#include "text_lines.h"
#include "worked_example.h"

namespace kumv {
namespace {

namespace fs = std::filesystem;
using testing::Event;
using testing::framed;
using testing::kClosingLines;
using testing::kWorkedExampleDump;
using testing::linesOf;
using testing::openingLines;
using testing::RecordingBuilder;
using testing::RunOptions;
using testing::RunResult;
using testing::StandardOutput;
using testing::workedExample;

const std::string kEof =
    "MNV0102I: End of File has been reached while reading the Monivex Recording file.";
const std::string kNoSuchFile = "Platform API Error: 0x0002 - No such file or directory.";
const std::string kNameTooLong = "Platform API Error: 0x0024 - File name too long.";

std::string completed(long long records) {
  return "MNV0101I: Analysis completed on " + std::to_string(records) + " records.";
}

std::string dumpLine(const Event& e) {
  char line[160];
  std::snprintf(line, sizeof line, "+%07i, TID=%i, Evt=%i, Prio=%i, Dwell=%i, Mill=%i.", e.stamp,
                e.tid, e.evt, e.prio, static_cast<int>(e.dwell), static_cast<int>(e.mill));
  return line;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The worked example's four records, without the two lines that end the scan.
const std::vector<std::string> kWorkedExampleLines = [] {
  std::vector<std::string> lines = linesOf(kWorkedExampleDump);
  lines.resize(4);
  return lines;
}();

// The events of the large recordings: every one a different dump line.
Event numberedEvent(int i) {
  return {i,
          2 + i % 5,
          i,
          i % 9,
          static_cast<std::uint32_t>(i % 977),
          static_cast<std::uint32_t>(i % 313)};
}

constexpr int kLargeEvents = 200000;

RecordingBuilder numberedEvents(int from, int count) {
  RecordingBuilder b;
  for (int i = from; i < from + count; ++i) b.event(numberedEvent(i));
  return b;
}

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Where one row runs: its directory, how the program is started, and what
// else happens while it runs.
struct Scene {
  std::string dir;
  RunOptions options;
  std::function<void()> writer;    // feeds a FIFO, on a thread of its own
  std::vector<std::string> fifos;  // opened afterwards, so that no writer stays blocked
  std::string expectedOutput;      // for rows that compare with another run
  std::string untouched;           // a file whose bytes the run must not change
  std::string untouchedBytes;
  std::string skip;  // why the row cannot run here
  // Set by a FIFO writer once the program has read every byte it was fed.
  std::shared_ptr<std::atomic<bool>> drained;

  std::string path(const std::string& name) const { return dir + "/" + name; }
};

using Prepare = std::function<std::string(Scene&)>;  // answers the file argument
using Check = std::function<void(const Scene&, const std::string& argument, const RunResult&)>;

struct Row {
  std::string name;
  Prepare prepare;
  std::vector<std::string> switches;
  StandardOutput output;
  Check check;
};

// Names a row in test listings instead of dumping its bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// --- inputs ---

// A file named `name` in the row's directory, passed by its full path.
Prepare file(const RecordingBuilder& recording, const std::string& name = "rec.mnv") {
  return [=](Scene& scene) {
    recording.writeTo(scene.path(name));
    return scene.path(name);
  };
}

// A name passed as typed, relative to the row's directory.
Prepare relativeName(const std::string& name, const RecordingBuilder* recording = nullptr) {
  std::vector<std::uint8_t> bytes;
  if (recording != nullptr) bytes = recording->data();
  const bool create = recording != nullptr;
  return [=](Scene& scene) {
    scene.options.workingDirectory = scene.dir;
    if (create) {
      const fs::path full = scene.path(name);
      fs::create_directories(full.parent_path());
      std::ofstream out(full, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    return name;
  };
}

// A FIFO that a writer feeds in small pieces with pauses, then closes. The
// same bytes are first run as a plain file, for the output to compare with.
Prepare slowFifo(const RecordingBuilder& recording, std::vector<std::string> switches) {
  return [=](Scene& scene) {
    const std::string name = scene.path("feed.mnv");
    recording.writeTo(name);
    std::vector<std::string> args{name};
    args.insert(args.end(), switches.begin(), switches.end());
    scene.expectedOutput = testing::runKumv(args).output;
    fs::remove(name);
    if (::mkfifo(name.c_str(), 0644) != 0) {
      scene.skip = "cannot make a FIFO here";
      return name;
    }
    scene.fifos.push_back(name);
    const std::vector<std::uint8_t> bytes = recording.data();
    scene.writer = [name, bytes] {
      const int fd = ::open(name.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t piece = std::min<std::size_t>(1 + at % 53, bytes.size() - at);
        const ssize_t wrote = ::write(fd, bytes.data() + at, piece);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
        if (at % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ::close(fd);
    };
    return name;
  };
}

// A file of the system's whose first read fails (the process's own memory,
// unmapped at offset 0), passed by its full path.
Prepare unreadableSystemFile(const std::string& name) {
  return [=](Scene& scene) {
    const int fd = ::open(name.c_str(), O_RDONLY);
    char byte = 0;
    if (fd < 0 || ::read(fd, &byte, 1) >= 0) scene.skip = name + " reads here";
    if (fd >= 0) ::close(fd);
    return name;
  };
}

// A FIFO fed the whole recording at once; the writer then waits until the
// program has read the last byte before it closes, so a run that gave up
// early (on a failed write, say) leaves the FIFO undrained.
Prepare drainedFifo(const RecordingBuilder& recording) {
  return [=](Scene& scene) {
    const std::string name = scene.path("feed.mnv");
    if (::mkfifo(name.c_str(), 0644) != 0) {
      scene.skip = "cannot make a FIFO here";
      return name;
    }
    scene.fifos.push_back(name);
    scene.drained = std::make_shared<std::atomic<bool>>(false);
    const std::vector<std::uint8_t> bytes = recording.data();
    scene.writer = [name, bytes, drained = scene.drained] {
      const int fd = ::open(name.c_str(), O_WRONLY);
      if (fd < 0) return;
      std::size_t at = 0;
      while (at < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote <= 0) break;
        at += static_cast<std::size_t>(wrote);
      }
      for (int wait = 0; at == bytes.size() && wait < 20000; ++wait) {
        int unread = -1;
        if (::ioctl(fd, FIONREAD, &unread) != 0) break;
        if (unread == 0) {
          *drained = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fd);
    };
    return name;
  };
}

// The large recording, cut shorter step by step while the program reads it.
// Sizes stay whole pages, so a read never meets the zeroed tail of a page
// being cut.
Prepare truncatedDuringScan() {
  return [](Scene& scene) {
    const std::string name = scene.path("shrinking.mnv");
    const RecordingBuilder recording = numberedEvents(0, kLargeEvents);
    recording.writeTo(name);
    const auto full = static_cast<off_t>(recording.size());
    scene.options.whileRunning = [name, full] {
      constexpr off_t kStep = 64 * 1024;
      for (off_t size = full / kStep * kStep; size >= 1024 * 1024; size -= kStep) {
        if (::truncate(name.c_str(), size) != 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    };
    return name;
  };
}

constexpr int kAppendedEvents = 100000;

// The large recording, extended by small chunks of further events while the
// program reads it. Each chunk goes out in two writes split inside its last
// event, so the program may meet an event cut by the end of the file.
Prepare extendedDuringScan() {
  return [](Scene& scene) {
    const std::string name = scene.path("growing.mnv");
    numberedEvents(0, kLargeEvents).writeTo(name);
    scene.options.whileRunning = [name] {
      const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0) return;
      constexpr int kChunk = 200;
      for (int from = kLargeEvents; from < kLargeEvents + kAppendedEvents; from += kChunk) {
        const RecordingBuilder chunk = numberedEvents(from, kChunk);
        const std::size_t split = chunk.size() - 13;
        const auto* bytes = chunk.data().data();
        if (::write(fd, bytes, split) != static_cast<ssize_t>(split)) break;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (::write(fd, bytes + split, 13) != 13) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(fd);
    };
    return name;
  };
}

// --- expectations ---

// Exit status 0 and exactly these lines between the banners' blank lines.
Check lines(const std::vector<std::string>& body) {
  return [=](const Scene&, const std::string& argument, const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, framed(argument, joined(body)));
  };
}

// The open is refused with the system's reason, quoting the name (cut with
// the rest of the message to 511 characters).
Check openRefused(const std::string& platformLine) {
  return [=](const Scene&, const std::string& argument, const RunResult& result) {
    const std::string message =
        ("MNV0100E: Unable to open the requested file '" + argument + "'.").substr(0, 511);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, framed(argument, message + "\n" + platformLine + "\n"));
  };
}

Check sameAsPlainFile() {
  return [](const Scene& scene, const std::string&, const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_FALSE(scene.expectedOutput.empty());
    EXPECT_EQ(result.output, scene.expectedOutput);
  };
}

// A whole, normally ended run over the first N numbered events, N within the
// bounds: their dump lines, the end of the file, the count N, the closing
// banner.
Check validPrefixRun(int atLeast, int atMost) {
  return [=](const Scene&, const std::string& argument, const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0);
    const std::string head = openingLines(argument);
    const std::string& tail = kClosingLines;
    const std::string& out = result.output;
    ASSERT_GE(out.size(), head.size() + tail.size());
    ASSERT_EQ(out.substr(0, head.size()), head);
    ASSERT_EQ(out.substr(out.size() - tail.size()), tail);
    std::istringstream body(out.substr(head.size(), out.size() - head.size() - tail.size()));
    std::string line;
    int dumped = 0;
    while (std::getline(body, line) && !line.empty() && line[0] == '+') {
      ASSERT_EQ(line, dumpLine(numberedEvent(dumped))) << "line " << dumped;
      ++dumped;
    }
    EXPECT_EQ(line, kEof);
    ASSERT_TRUE(std::getline(body, line));
    EXPECT_EQ(line, completed(dumped));
    EXPECT_FALSE(std::getline(body, line)) << line;
    EXPECT_GE(dumped, atLeast);
    EXPECT_LE(dumped, atMost);
    ::testing::Test::RecordProperty("records_read", dumped);
  };
}

// Exit status 0; the run went to its end although nothing could be read back.
Check exitsNormally() {
  return [](const Scene& scene, const std::string&, const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0);
    if (!scene.untouched.empty()) {
      EXPECT_EQ(readWhole(scene.untouched), scene.untouchedBytes);
    }
  };
}

Check onlyTheFirstLine() {
  return [](const Scene& scene, const std::string& argument, const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0);  // not ended by SIGPIPE
    EXPECT_EQ(result.output, testing::kBanner + " analysing: " + argument + "\n");
    if (scene.drained) {
      EXPECT_TRUE(*scene.drained) << "the scan stopped before the last byte";
    }
  };
}

// Exit status 0 and every byte read, although nothing could be written.
Check readToTheEnd() {
  return [](const Scene& scene, const std::string&, const RunResult& result) {
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_TRUE(scene.drained);
    EXPECT_TRUE(*scene.drained) << "the scan stopped before the last byte";
  };
}

// The whole output, byte for byte, as with standard output in a plain file.
Check sameAsCapturedRun(const std::vector<std::string>& switches) {
  return [=](const Scene&, const std::string& argument, const RunResult& result) {
    std::vector<std::string> args{argument};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult captured = testing::runKumv(args);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.size(), captured.output.size());
    EXPECT_TRUE(result.output == captured.output) << "the outputs differ";
  };
}

// --- the table ---

std::vector<std::string> withEnd(std::vector<std::string> body, long long records) {
  body.push_back(kEof);
  body.push_back(completed(records));
  return body;
}

std::vector<Row> rows() {
  std::vector<Row> table;
  const auto add = [&table](std::string name, Prepare prepare, std::vector<std::string> switches,
                            Check check, StandardOutput output = StandardOutput::captured) {
    table.push_back(
        {std::move(name), std::move(prepare), std::move(switches), output, std::move(check)});
  };
  const RecordingBuilder worked = workedExample();
  const std::vector<std::string> workedRun = withEnd(kWorkedExampleLines, 4);

  add("MissingFile", relativeName("missing.mnv"), {"-D"}, openRefused(kNoSuchFile));
  add(
      "Directory",
      [](Scene& scene) {
        fs::create_directory(scene.path("subdir"));
        return scene.path("subdir");
      },
      {"-D"}, openRefused("Platform API Error: 0x0015 - Is a directory."));
  add("EmptyName", relativeName(""), {"-D"}, openRefused(kNoSuchFile));
  add("NameOf255", relativeName(std::string(255, 'r'), &worked), {"-D"}, lines(workedRun));
  add("NameOf256", relativeName(std::string(256, 'n')), {"-D"}, openRefused(kNameTooLong));
  // The file exists, but its name is too long to take.
  add("PathOf302ToAnExistingFile",
      relativeName(
          std::string(100, 'a') + "/" + std::string(100, 'b') + "/" + std::string(100, 'c'),
          &worked),
      {"-D"}, openRefused(kNameTooLong));
  add("NameOf5000", relativeName(std::string(5000, 'x')), {"-D"}, openRefused(kNameTooLong));
  add(
      "NoReadPermission",
      [worked](Scene& scene) {
        const std::string name = scene.path("unreadable.mnv");
        worked.writeTo(name);
        ::chmod(name.c_str(), 0222);
        // As root the program runs as nobody; anyone else is held by the mode.
        scene.options.unprivileged = true;
        if (::geteuid() != 0 && ::access(name.c_str(), R_OK) == 0) {
          scene.skip = "this user reads files whatever their mode";
        }
        return name;
      },
      {"-D"}, openRefused("Platform API Error: 0x000D - Permission denied."));
  add(
      "DevNull", [](Scene&) { return std::string("/dev/null"); }, {"-D"}, lines(withEnd({}, 0)));

  RecordingBuilder fed = workedExample();
  for (int i = 0; i < 300; ++i) fed.event(numberedEvent(i));
  fed.record(9, 3, 0).event({1, 2, 3, 4, 5, 6});  // a skip past the end of the pipe
  add("FifoFedSlowly", slowFifo(fed, {"-D", "-S", "-C"}), {"-D", "-S", "-C"}, sameAsPlainFile());

  // The writer goes away 13 bytes into the third event.
  RecordingBuilder cutEvent = numberedEvents(0, 3);
  cutEvent.cut(32 - 13);
  add("FifoWriterClosesInsideAnEvent", slowFifo(cutEvent, {"-D"}), {"-D"},
      lines(withEnd({dumpLine(numberedEvent(0)), dumpLine(numberedEvent(1))}, 2)));
  RecordingBuilder cutHeader = numberedEvents(0, 1);
  cutHeader.record(4, 20, 0).cut(3);
  add("FifoWriterClosesInsideAHeader", slowFifo(cutHeader, {"-D"}), {"-D"},
      lines(withEnd({dumpLine(numberedEvent(0))}, 1)));
  // A skip that the end of the pipe cuts short is still a skip.
  RecordingBuilder cutSkip = numberedEvents(0, 1);
  cutSkip.record(4, 4000, 100);
  add("FifoWriterClosesInsideASkippedRecord", slowFifo(cutSkip, {"-D"}), {"-D"},
      lines(withEnd({dumpLine(numberedEvent(0)),
                     "MNV0103I: Skipping record 2 of type 4 and length "
                     "4000."},
                    2)));

  add("TruncatedDuringTheScan", truncatedDuringScan(), {"-D"}, validPrefixRun(0, kLargeEvents));
  add("ExtendedDuringTheScan", extendedDuringScan(), {"-D"},
      validPrefixRun(kLargeEvents, kLargeEvents + kAppendedEvents));

  // A Length of 0 to 7 moves almost 4 GiB forward, past the end: the event
  // after it is never read, and the header never read twice.
  for (int length = 0; length < 8; ++length) {
    RecordingBuilder shortLength = workedExample();
    shortLength.record(9, length, 0).event({1, 2, 3, 4, 5, 6});
    std::vector<std::string> body = kWorkedExampleLines;
    body.push_back("MNV0103I: Skipping record 5 of type 9 and length " + std::to_string(length) +
                   ".");
    add("Length" + std::to_string(length) + "NearTheEnd", file(shortLength), {"-D"},
        lines(withEnd(body, 5)));
  }
  RecordingBuilder shortEvent = workedExample();
  shortEvent.record(1, 5, 0).event({1, 2, 3, 4, 5, 6});
  std::vector<std::string> shortEventBody = kWorkedExampleLines;
  shortEventBody.push_back("MNV0105W: Skipping record 5 of type 1 and length 5.");
  add("EventTypeOfLength5NearTheEnd", file(shortEvent), {"-D"}, lines(withEnd(shortEventBody, 5)));

  // 10,000 foreign records between two events: lengths 8 to 44, and one that
  // reaches across a whole read block.
  RecordingBuilder foreign;
  std::vector<std::string> foreignBody;
  foreign.event(numberedEvent(0));
  foreignBody.push_back(dumpLine(numberedEvent(0)));
  for (int i = 0; i < 10000; ++i) {
    const int type = 2 + i % 7;
    const int length = i == 5000 ? 300008 : 8 + (i % 4) * 12;
    foreign.record(type, length, static_cast<std::size_t>(length - 8));
    foreignBody.push_back("MNV0103I: Skipping record " + std::to_string(i + 2) + " of type " +
                          std::to_string(type) + " and length " + std::to_string(length) + ".");
  }
  foreign.event(numberedEvent(1));
  foreignBody.push_back(dumpLine(numberedEvent(1)));
  add("TenThousandForeignRecords", file(foreign), {"-D"}, lines(withEnd(foreignBody, 10002)));

  // Standard output that fails: the run still goes to its end. With standard
  // output closed, the recording takes descriptor 1 and must stay unchanged.
  const RecordingBuilder large = numberedEvents(0, 20000);
  add("StandardOutputDevFull", file(large), {"-D", "-S", "-C"}, exitsNormally(),
      StandardOutput::deviceFull);
  add(
      "StandardOutputClosed",
      [large](Scene& scene) {
        const std::string name = scene.path("rec.mnv");
        large.writeTo(name);
        scene.untouched = name;
        scene.untouchedBytes = readWhole(name);
        return name;
      },
      {"-D", "-S", "-C"}, exitsNormally(), StandardOutput::closed);
  // A read that fails at the very first header is a failed read, not the end.
  add("FirstReadFails", unreadableSystemFile("/proc/self/mem"), {"-D"},
      lines({"MNV0106E: Failed to read the next record in the recording file, coherence lost.",
             "Platform API Error: 0x0005 - Input/output error.", completed(0)}));
  add("StandardOutputPipeClosedAfterOneLine", file(large), {"-D", "-S", "-C"}, onlyTheFirstLine(),
      StandardOutput::pipeClosedEarly);
  // The same failing outputs with the recording fed through a FIFO: the
  // writer sees every byte read, so the scan went on to the end.
  add("StandardOutputDevFullFifoReadToTheEnd", drainedFifo(large), {"-D", "-S", "-C"},
      readToTheEnd(), StandardOutput::deviceFull);
  add("StandardOutputClosedFifoReadToTheEnd", drainedFifo(large), {"-D", "-S", "-C"},
      readToTheEnd(), StandardOutput::closed);
  add("StandardOutputPipeClosedAfterOneLineFifoReadToTheEnd", drainedFifo(large),
      {"-D", "-S", "-C"}, onlyTheFirstLine(), StandardOutput::pipeClosedEarly);
  // A non-blocking output that fills up makes the program wait, not drop lines.
  add("StandardOutputNonBlockingWithSlowReader", file(large), {"-D", "-S", "-C"},
      sameAsCapturedRun({"-D", "-S", "-C"}), StandardOutput::nonBlockingPipeSlowReader);
  return table;
}

class BadInput : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    // A FIFO writer whose reader has gone must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/kumv-bad-input-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // Open to an unprivileged run too.
    ::chmod(dir_.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

TEST_P(BadInput, EndsNormallyWithTheExpectedOutput) {
  const Row& row = GetParam();
  Scene scene;
  scene.dir = dir_;
  scene.options.output = row.output;
  const std::string argument = row.prepare(scene);
  if (!scene.skip.empty()) GTEST_SKIP() << scene.skip;

  std::vector<std::string> args{argument};
  args.insert(args.end(), row.switches.begin(), row.switches.end());
  // The writer runs apart from the runner, so that it can be released should
  // the program never open the FIFO.
  std::thread writer;
  if (scene.writer) writer = std::thread(scene.writer);
  const RunResult result = testing::runKumv(args, scene.options);
  for (const std::string& fifo : scene.fifos) {
    // Lets a writer that is still waiting for a reader go on and finish.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (release >= 0) ::close(release);
  }
  if (writer.joinable()) writer.join();

  if (scene.options.unprivileged && result.exitStatus == 125) {
    GTEST_SKIP() << "cannot run the program as nobody here";
  }
  row.check(scene, argument, result);
}

INSTANTIATE_TEST_SUITE_P(Matrix, BadInput, ::testing::ValuesIn(rows()), testing::caseName);

}  // namespace
}  // namespace kumv
