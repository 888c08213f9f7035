// Runs the built kumv-gen, and KUMV on what it writes, on real files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// exitCode stays -1 when the program did not exit normally, for example when a signal stopped it.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Each embedded single quote becomes '\'' (close, escaped quote, reopen), so it's becomes
// 'it'\''s' and the shell sees the text unchanged.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A file that cannot be opened reads as an empty string, because the iterator over a failed stream
// is already at its end.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the file or truncates it. The temporary stream is flushed and closed before the next
// statement.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the unsigned 32-bit little-endian value at `offset`, starting from its highest byte. For
// example, bytes 01 02 00 00 give 0x0201 = 513. The caller keeps offset + 4 within the string.
std::uint32_t field(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
  }
  return value;
}

const std::string kBannerHead = "Kuvo Monivex Analyser (KUMNV) Version: 1.0.1 build: 03";

// The whole output of "KUMV NAME -D" around the given record lines.
std::string expectedDump(const std::string& name, const std::string& lines, int records) {
  // The count given is every record KUMV read, skipped ones included. See the seeded test, where
  // four events and two skipped records give 6.
  return kBannerHead + " analysing: " + name + "\n\n\n" + lines +
         "MNV0102I: End of File has been reached while reading the Monivex Recording file.\n"
         "MNV0101I: Analysis completed on " +
         std::to_string(records) + " records.\n\n\n" + kBannerHead + " analysis completed.\n";
}

// Each test gets a folder of its own, named after the test and the process id. The run's standard
// output and error go to sibling files beside that folder, so they never show up in
// filesInDirectory.
class KumvGen : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::path(testing::TempDir()) /
        ("kumv_gen_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(getpid()));
    // Clears anything left from an earlier run that had the same test name and pid.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    // The captured files lie outside dir_, so removing dir_ does not remove them.
    fs::remove(captured(".out"));
    fs::remove(captured(".err"));
  }

  fs::path path(const std::string& name) const { return dir_ / name; }
  // For a folder ".../kumv_gen_X_42" and suffix ".out" this gives ".../kumv_gen_X_42.out".
  fs::path captured(const std::string& suffix) const { return dir_.string() + suffix; }

  // Runs a program in the test's directory; `standardOutput` overrides where
  // its output goes.
  RunResult run(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& standardOutput = "") const {
    // The program runs from the test's folder, so relative names such as "out.bin" resolve inside
    // it.
    std::string command = "cd " + shellQuote(dir_.string()) + " && " + shellQuote(program);
    for (const auto& argument : arguments) command.append(" ").append(shellQuote(argument));
    // A given `standardOutput` (such as /dev/full) replaces the capture file, and `out` is then
    // left empty.
    command.append(" >").append(
        shellQuote(standardOutput.empty() ? captured(".out").string() : standardOutput));
    command.append(" 2>").append(shellQuote(captured(".err").string()));
    const int status = std::system(command.c_str());
    RunResult result;
    // std::system returns a wait status; only a normal exit yields a code.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = standardOutput.empty() ? readFile(captured(".out")) : "";
    result.err = readFile(captured(".err"));
    return result;
  }

  RunResult generate(const std::vector<std::string>& arguments) const {
    // KUMV_GEN_BINARY is defined by the build as the path of the program under test.
    return run(KUMV_GEN_BINARY, arguments);
  }

  // Runs a POSIX shell script in `folder` (the test's directory by default),
  // with $GEN naming the built kumv-gen.
  RunResult shell(const std::string& script, const fs::path& folder = {}) const {
    // The script runs in a subshell, so the redirections catch the output of every command in it,
    // not just the last one.
    const std::string command = "cd " + shellQuote((folder.empty() ? dir_ : folder).string()) +
                                " && export GEN=" + shellQuote(KUMV_GEN_BINARY) + " && (" + script +
                                ") >" + shellQuote(captured(".out").string()) + " 2>" +
                                shellQuote(captured(".err").string());
    const int status = std::system(command.c_str());
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = readFile(captured(".out"));
    result.err = readFile(captured(".err"));
    return result;
  }

  // A folder of its own for one case of a table.
  fs::path caseFolder(const std::string& name) const {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    return folder;
  }

  // Only standard output is kept. KUMV's exit status and error text are not checked here.
  std::string dump(const std::string& name) const { return run(KUMV_BINARY, {name, "-D"}).out; }

  std::set<std::string> filesInDirectory() const {
    std::set<std::string> names;
    // Lists the top level only. Case folders made by caseFolder appear as single names.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

// The names under `folder`, at any depth, that a temporary file would have.
std::vector<std::string> temporaryFilesUnder(const fs::path& folder) {
  std::vector<std::string> names;
  // The prefix matches the one RecordingWriter gives its output, so any leftover temporary file at
  // any depth is found.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".kumv-gen-")) names.push_back(entry.path().string());
  }
  return names;
}

mode_t typeOf(const fs::path& path) {
  struct stat info {};
  // lstat describes a symbolic link itself, not its target. A missing path gives 0.
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

TEST_F(KumvGen, CsvRoundTripsThroughTheKumvDump) {
  // The lines cover a byte-order mark, CRLF endings, a blank line, spaces around fields, signs,
  // and the 32-bit limits. In the dump, Dwell 4294967295 shows as -1 and Mill 4294967294 as -2.
  writeFile(path("events.csv"),
            "\xEF\xBB\xBFTID,Evt,Stamp,Prio,Dwell,Mill\r\n"
            "7,3,1500,12,250,40\r\n"
            "\r\n"
            " 7 , 1 , 0 , 12 , 640 , 40\n"
            "-1,-2147483648,-42,+5,4294967295,-1\n"
            "2147483647,9,12345678,0,0,4294967294");
  const RunResult result = generate({"--from-csv", "events.csv", "-o", "events.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(dump("events.bin"),
            expectedDump("events.bin",
                         "+0001500, TID=7, Evt=3, Prio=12, Dwell=250, Mill=40.\n"
                         "+0000640, TID=7, Evt=1, Prio=12, Dwell=0, Mill=40.\n"
                         "+-000042, TID=-1, Evt=-2147483648, Prio=5, Dwell=-1, Mill=-1.\n"
                         "+12345678, TID=2147483647, Evt=9, Prio=0, Dwell=0, Mill=-2.\n",
                         4));
  // The same bytes on standard output; and a cut leaves a prefix.
  EXPECT_EQ(generate({"--from-csv", "events.csv", "-o", "-"}).out, readFile(path("events.bin")));
  // Four events of 32 bytes make 128 bytes, so --cut 40 must leave the first 88.
  ASSERT_EQ(generate({"--from-csv", "events.csv", "--cut", "40", "-o", "cut.bin"}).exitCode, 0);
  EXPECT_EQ(readFile(path("cut.bin")), readFile(path("events.bin")).substr(0, 128 - 40));
  // A header and no events: an empty recording.
  writeFile(path("header.csv"), "TID,Evt,Stamp,Prio,Dwell,Mill\n\n");
  ASSERT_EQ(generate({"--from-csv", "header.csv", "-o", "empty.bin"}).exitCode, 0);
  EXPECT_EQ(readFile(path("empty.bin")), "");
  // Every run left exactly its named output, with no temporary file beside it.
  EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"events.csv", "events.bin", "cut.bin",
                                                       "header.csv", "empty.bin"}));
}

// Pins a seeded recording with every layout option, as KUMV reads it.
TEST_F(KumvGen, SeededRecordingWithLayoutOptionsThroughTheKumvDump) {
  // A sentinel follows every third event (Dwell=-1 on the third) and a skip record follows every
  // second.
  const RunResult result =
      generate({"-n", "5", "--seed", "7", "--dist", "lognormal", "--skip-every", "2",
                "--sentinel-every", "3", "--cut", "3", "-o", "gen.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Five events of 32 bytes, plus skip records of 8 and 12 bytes after events 2 and 4, minus a
  // 3-byte cut: 160 + 20 - 3 = 177. The cut falls inside the last skip record, which KUMV still
  // reports with its length of 12.
  EXPECT_EQ(fs::file_size(path("gen.bin")), 5 * 32 + 8 + 12 - 3);
  // The same with every long option written as --option=VALUE.
  ASSERT_EQ(generate({"-n", "5", "--seed=7", "--dist=lognormal", "--skip-every=2",
                      "--sentinel-every=3", "--cut=3", "-o", "same.bin"})
                .exitCode,
            0);
  EXPECT_EQ(readFile(path("same.bin")), readFile(path("gen.bin")));
  EXPECT_EQ(dump("gen.bin"), expectedDump("gen.bin",
                                          "+0000035, TID=6, Evt=6, Prio=10, Dwell=520, Mill=623.\n"
                                          "+0000075, TID=5, Evt=5, Prio=1, Dwell=2125, Mill=554.\n"
                                          "MNV0103I: Skipping record 3 of type 5 and length 8.\n"
                                          "+0000087, TID=5, Evt=6, Prio=15, Dwell=-1, Mill=520.\n"
                                          "+0000106, TID=5, Evt=5, Prio=6, Dwell=2627, Mill=803.\n"
                                          "MNV0103I: Skipping record 6 of type 5 and length 12.\n",
                                          6));
}

TEST_F(KumvGen, SameSeedGivesTheSameBytesAndAnotherSeedOthers) {
  for (const char* distribution : {"uniform", "lognormal", "bimodal", "longtail", "constant"}) {
    SCOPED_TRACE(distribution);
    // Each distribution is run three times: seed 5 to a file, seed 5 to standard output, and seed
    // 6 to a file.
    ASSERT_EQ(
        generate({"-n", "1000", "--seed", "5", "--dist", distribution, "-o", "a.bin"}).exitCode, 0);
    const RunResult again =
        generate({"-n", "1000", "--seed", "5", "--dist", distribution, "-o", "-"});
    ASSERT_EQ(
        generate({"-n", "1000", "--seed", "6", "--dist", distribution, "-o", "b.bin"}).exitCode, 0);
    const std::string first = readFile(path("a.bin"));
    EXPECT_EQ(first.size(), 32000u);
    // The first Stamp is 1 to 64 and each next one 1 to 64 higher.
    std::uint32_t stamp = 0;
    for (std::size_t offset = 0; offset < first.size(); offset += 32) {
      // Stamp sits at offset 16. The unsigned difference from the previous Stamp is the step, so a
      // wrap-around would show up as a huge step, not a negative one.
      const std::uint32_t step = field(first, offset + 16) - stamp;
      ASSERT_TRUE(step >= 1 && step <= 64) << "step " << step << " at offset " << offset;
      stamp += step;
    }
    EXPECT_EQ(again.out, first);
    EXPECT_NE(readFile(path("b.bin")), first);
  }
}

// FNV-1a over the bytes of a file.
std::uint64_t hashOf(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3;
  return hash;
}

// A recording made from a seed is the same in every version: these bytes
// were written before the thread and event code counts or the shape could be
// chosen, but for the wide shape's own.
TEST_F(KumvGen, SeededRecordingsKeepTheirBytes) {
  struct Case {
    std::vector<std::string> arguments;
    std::uint64_t hash;
  };
  // Rows 0, 1 and 5 share one hash. Giving the default thread count, event-code count or shape
  // explicitly must change nothing.
  const Case cases[] = {
      {{"-n", "100000"}, 1668321414444835048u},
      {{"-n100000", "--threads", "8", "--event-codes=8"}, 1668321414444835048u},
      {{"-n", "100000", "--seed", "3", "--dist", "uniform"}, 6815172069206438552u},
      {{"-n", "100000", "--seed", "3", "--dist", "longtail"}, 15554812059447554784u},
      {{"-n", "50000", "--seed", "11", "--skip-every", "7", "--sentinel-every", "13", "--cut", "5"},
       9402950388779729108u},
      {{"-n", "100000", "--shape", "default"}, 1668321414444835048u},
      {{"--shape=wide", "-n", "100000"}, 6229337351198891694u},
  };
  for (const auto& test : cases) {
    std::vector<std::string> arguments = test.arguments;
    // The output option goes last, after every option under test.
    arguments.insert(arguments.end(), {"-o", "out.bin"});
    SCOPED_TRACE(testing::PrintToString(arguments));
    ASSERT_EQ(generate(arguments).exitCode, 0);
    EXPECT_EQ(hashOf(readFile(path("out.bin"))), test.hash);
  }
  // A short option's value may be joined to it.
  ASSERT_EQ(generate({"-n100000", "-ojoined.bin"}).exitCode, 0);
  EXPECT_EQ(hashOf(readFile(path("joined.bin"))), cases[0].hash);
}

// The columns of a recording of events only.
struct EventColumns {
  std::string tidColumn;
  std::string codeColumn;
  std::string otherFields;  // Stamp, Prio, Dwell and Mill
  std::set<std::uint32_t> tids;
  std::set<std::uint32_t> codes;
};

// Assumes a recording of events only, each 32 bytes, with TID at offset 8, Evt at 12 and the other
// four fields at 16 to 31. A trailing partial record is left out by the loop condition.
EventColumns columnsOf(const std::string& recording) {
  EventColumns columns;
  for (std::size_t offset = 0; offset + 32 <= recording.size(); offset += 32) {
    columns.tidColumn += recording.substr(offset + 8, 4);
    columns.codeColumn += recording.substr(offset + 12, 4);
    columns.otherFields += recording.substr(offset + 16, 16);
    columns.tids.insert(field(recording, offset + 8));
    columns.codes.insert(field(recording, offset + 12));
  }
  return columns;
}

// Includes both ends: range(2, 9) holds eight values.
std::set<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
  std::set<std::uint32_t> values;
  for (std::uint32_t value = first; value <= last; ++value) values.insert(value);
  return values;
}

TEST_F(KumvGen, ThreadAndEventCodeCountsChangeOnlyTheirFields) {
  const std::vector<std::string> base = {"-n", "20000", "--seed", "12", "--dist", "bimodal"};
  const auto columnsWith = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> arguments = base;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"-o", "out.bin"});
    EXPECT_EQ(generate(arguments).exitCode, 0);
    return columnsOf(readFile(path("out.bin")));
  };
  const EventColumns plain = columnsWith({});
  // Without options there are TIDs 1 to 8 and event codes 2 to 9, which makes 8 of each.
  EXPECT_EQ(plain.tids, range(1, 8));
  EXPECT_EQ(plain.codes, range(2, 9));

  struct Case {
    std::vector<std::string> options;
    std::uint32_t threads;
    std::uint32_t codes;
  };
  const Case cases[] = {
      {{"--threads", "1"}, 1, 8},
      {{"--threads", "3"}, 3, 8},
      {{"--threads=1000"}, 1000, 8},
      {{"--event-codes", "1"}, 8, 1},
      {{"--event-codes", "20"}, 8, 20},
      {{"--threads", "7", "--event-codes", "9"}, 7, 9},
      {{"--threads", "16", "--event-codes", "500"}, 16, 500},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.options));
    const EventColumns columns = columnsWith(test.options);
    EXPECT_EQ(columns.tids, range(1, test.threads));
    EXPECT_EQ(columns.codes, range(2, test.codes + 1));
    // A column matches the plain run exactly when its count is the default of 8. A count changes
    // its own column and nothing else.
    EXPECT_EQ(columns.tidColumn == plain.tidColumn, test.threads == 8);
    EXPECT_EQ(columns.codeColumn == plain.codeColumn, test.codes == 8);
    // Stamp, Prio, Dwell and Mill stay byte for byte the same whatever the counts, so the counts
    // draw from their own random streams.
    EXPECT_TRUE(columns.otherFields == plain.otherFields);
  }

  // The largest counts keep every TID and Evt a positive 32-bit value.
  const EventColumns widest =
      columnsWith({"--threads", "2147483647", "--event-codes", "2147483646"});
  EXPECT_GE(*widest.tids.begin(), 1u);
  EXPECT_LE(*widest.tids.rbegin(), 2147483647u);
  EXPECT_GE(*widest.codes.begin(), 2u);
  EXPECT_LE(*widest.codes.rbegin(), 2147483647u);
  // And they are used: 20000 draws all in the lower half would be no chance.
  EXPECT_GT(*widest.tids.rbegin(), 1073741824u);
  EXPECT_GT(*widest.codes.rbegin(), 1073741824u);
}

TEST_F(KumvGen, LayoutOptionsLeaveTheEventsAlone) {
  const std::vector<std::string> base = {"-n", "50", "--seed", "9", "--dist", "bimodal"};
  const auto generateWith = [&](std::vector<std::string> extra, const std::string& name) {
    std::vector<std::string> arguments = base;
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"-o", name});
    EXPECT_EQ(generate(arguments).exitCode, 0);
    return readFile(path(name));
  };
  const std::string plain = generateWith({}, "plain.bin");
  ASSERT_EQ(plain.size(), 50 * 32u);

  // Non-event records of type 5 after every third event, lengths cycling
  // 8, 12, 16, 20, 24, zero padding; the events between them unchanged.
  const std::string skipped = generateWith({"--skip-every", "3"}, "skipped.bin");
  std::string events;
  std::vector<std::uint32_t> lengths;
  // Walks the file by each record's own length field: type 1 is an event and type 5 a skip record.
  for (std::size_t offset = 0; offset < skipped.size();) {
    const std::uint32_t type = field(skipped, offset);
    const std::uint32_t length = field(skipped, offset + 4);
    if (type == 1) {
      ASSERT_EQ(length, 32u);
      events += skipped.substr(offset, length);
    } else {
      ASSERT_EQ(type, 5u);
      // Before the k-th skip record exactly 3k events have passed. For example, the first comes
      // after events 1 to 3.
      ASSERT_EQ(events.size() / 32, 3 * (lengths.size() + 1)) << "at offset " << offset;
      EXPECT_EQ(skipped.substr(offset + 8, length - 8), std::string(length - 8, '\0'));
      lengths.push_back(length);
    }
    offset += length;
  }
  EXPECT_EQ(events, plain);
  // 50 events give 16 skip records, one after each of events 3, 6, ..., 48, with their lengths
  // cycling through five values.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{8, 12, 16, 20, 24, 8, 12, 16, 20, 24, 8, 12, 16,
                                                 20, 24, 8}));

  // Dwell FF FF FF FF on every fourth event and nothing else changed.
  std::string withSentinels = generateWith({"--sentinel-every", "4"}, "sentinel.bin");
  ASSERT_EQ(withSentinels.size(), plain.size());
  // Event numbers are 1-based, so Dwell of event e is at e*32 - 8. For example, event 4's Dwell
  // starts at byte 120 = 3*32 + 24.
  for (std::size_t event = 4; event <= 50; event += 4) {
    EXPECT_EQ(field(withSentinels, event * 32 - 8), 0xFFFFFFFFu);
    // The plain Dwell is put back, so the final comparison checks every other byte.
    withSentinels.replace(event * 32 - 8, 4, plain.substr(event * 32 - 8, 4));
  }
  EXPECT_EQ(withSentinels, plain);

  EXPECT_EQ(generateWith({"--cut", "13"}, "cut.bin"), plain.substr(0, plain.size() - 13));
}

// The wide shape: its fields over their whole ranges, a type-7 record after
// every 1,000th event, and the size it announces (for --cut) is the size it
// writes.
TEST_F(KumvGen, WideShapeHasItsRangesAndItsSkippedRecords) {
  constexpr std::uint64_t kEvents = 200000;
  ASSERT_EQ(
      generate({"--shape", "wide", "-n", std::to_string(kEvents), "--seed", "8", "-o", "wide.bin"})
          .exitCode,
      0);
  const std::string wide = readFile(path("wide.bin"));
  std::set<std::uint32_t> tids;
  std::set<std::uint32_t> codes;
  std::set<std::uint32_t> prios;
  std::set<std::uint32_t> millBands;  // mill / 1000 of the events that are not raised
  std::vector<std::uint32_t> dwells;
  std::uint64_t raised = 0;
  std::uint64_t events = 0;
  std::uint64_t nonEvents = 0;
  std::uint32_t stamp = 0;
  std::size_t offset = 0;
  // Reads records while at least a type and length header remains. The check at the end makes sure
  // nothing is left over.
  while (offset + 8 <= wide.size()) {
    const std::uint32_t type = field(wide, offset);
    const std::uint32_t length = field(wide, offset + 4);
    if (type == 7) {
      ASSERT_EQ(length, 16u) << "at offset " << offset;
      // The k-th type-7 record comes right after the 1000k-th event.
      ASSERT_EQ(events, 1000 * (nonEvents + 1)) << "at offset " << offset;
      EXPECT_EQ(wide.substr(offset + 8, 8), std::string(8, '\0'));
      ++nonEvents;
    } else {
      ASSERT_EQ(type, 1u) << "at offset " << offset;
      ASSERT_EQ(length, 32u) << "at offset " << offset;
      ASSERT_LE(offset + 32, wide.size());
      // Fails when an event follows a multiple of 1000 events without the type-7 record that must
      // come between them.
      ASSERT_TRUE(events == 0 || events % 1000 != 0 || nonEvents == events / 1000)
          << "no type-7 record after event " << events;
      ++events;
      tids.insert(field(wide, offset + 8));
      codes.insert(field(wide, offset + 12));
      const std::uint32_t step = field(wide, offset + 16) - stamp;
      ASSERT_TRUE(step >= 1 && step <= 64) << "step " << step << " at offset " << offset;
      stamp += step;
      prios.insert(field(wide, offset + 20));
      dwells.push_back(field(wide, offset + 24));
      std::uint32_t mill = field(wide, offset + 28);
      // A Mill of 1000000 or more marks a raised event. Removing that offset leaves a base under
      // 5000, whose thousands digit is its band.
      if (mill >= 1000000) {
        ++raised;
        mill -= 1000000;
      }
      ASSERT_LT(mill, 5000u) << "at offset " << offset;
      millBands.insert(mill / 1000);
    }
    offset += length;
  }
  EXPECT_EQ(offset, wide.size());
  EXPECT_EQ(events, kEvents);
  EXPECT_EQ(nonEvents, kEvents / 1000);
  EXPECT_EQ(tids, range(0, 63));
  EXPECT_EQ(codes, range(2, 21));
  EXPECT_EQ(prios, range(0, 7));
  EXPECT_EQ(millBands, range(0, 4));
  // One in 1,000 of 200,000: 200, give or take a few standard deviations.
  EXPECT_GE(raised, 160u);
  EXPECT_LE(raised, 240u);
  // Only the middle element is put in place: the median Dwell, which must be 200 give or take 4.
  std::nth_element(dwells.begin(), dwells.begin() + dwells.size() / 2, dwells.end());
  EXPECT_NEAR(dwells[dwells.size() / 2], 200, 4);

  // The size is known up front: with or without a cut, and with a count
  // that is or is not a multiple of 1,000; KUMV counts every record.
  struct Case {
    std::uint64_t events;
    std::uint64_t cut;
  };
  // The cases are: empty; just under, at and just past 1000 events; and cuts of 5, of 16 (the
  // whole last type-7 record) and of 40.
  for (const Case& test : {Case{0, 0}, Case{999, 0}, Case{1000, 0}, Case{1001, 0}, Case{2999, 0},
                           Case{3000, 5}, Case{3000, 16}, Case{3001, 40}}) {
    SCOPED_TRACE(std::to_string(test.events) + " events, cut " + std::to_string(test.cut));
    const std::string count = std::to_string(test.events);
    ASSERT_EQ(generate({"--shape", "wide", "-n", count, "-o", "whole.bin"}).exitCode, 0);
    const std::string whole = readFile(path("whole.bin"));
    const std::uint64_t records = test.events + test.events / 1000;
    // 32 bytes per event and 16 per thousand events. For example, 2999 events give 95968 + 2*16 =
    // 96000 bytes.
    EXPECT_EQ(whole.size(), test.events * 32 + test.events / 1000 * 16);
    EXPECT_NE(
        run(KUMV_BINARY, {"whole.bin"})
            .out.find("MNV0101I: Analysis completed on " + std::to_string(records) + " records.\n"),
        std::string::npos);
    const RunResult cut = generate(
        {"--shape", "wide", "-n", count, "--cut", std::to_string(test.cut), "-o", "cut.bin"});
    ASSERT_EQ(cut.exitCode, 0) << cut.err;
    // The cut run must give exactly the uncut bytes minus the last `cut`, so the size is known
    // before anything is written.
    EXPECT_TRUE(readFile(path("cut.bin")) == whole.substr(0, whole.size() - test.cut));
  }
}

// A slow-down multiplies the dwell times of its share of one code's events,
// rounded and saturating, the same for a seed every time, and leaves every
// other byte as it was.
TEST_F(KumvGen, ASlowDownMultipliesTheDwellOfAShareOfOneCodeOnly) {
  struct Case {
    std::vector<std::string> options;
    std::uint32_t code;
    double factor;
    double lowShare;  // of the code's events slowed, given the seed
    double highShare;
  };
  // Each row is CODE:PERCENT:FACTOR with the share of slowed events expected for seed 4. 0.5
  // halves the Dwell, and the last row saturates.
  const Case cases[] = {
      {{"--dist", "lognormal", "--slow-down", "3:2:20"}, 3, 20, 0.01, 0.03},
      {{"--dist", "uniform", "--slow-down", "9:50:1.5"}, 9, 1.5, 0.45, 0.55},
      {{"--dist", "uniform", "--slow-down", "5:100:0.5"}, 5, 0.5, 0.99, 1},
      // Past the largest time the product stops there, short of FF FF FF FF.
      {{"--dist", "constant", "--scale", "3000000000", "--slow-down", "2:100:2"}, 2, 2, 1, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::PrintToString(test.options));
    std::vector<std::string> plainArguments = {"-n", "20000", "--seed", "4", "-o", "plain.bin"};
    // The plain run gets the row's options except its last two (--slow-down and its value), placed
    // after "-n 20000 --seed 4" and before "-o".
    plainArguments.insert(plainArguments.begin() + 4, test.options.begin(), test.options.end() - 2);
    ASSERT_EQ(generate(plainArguments).exitCode, 0);
    std::vector<std::string> slowArguments = plainArguments;
    slowArguments.back() = "slow.bin";
    // The slowed run is the plain run plus those last two options at the same place.
    slowArguments.insert(slowArguments.begin() + 4, test.options.end() - 2, test.options.end());
    ASSERT_EQ(generate(slowArguments).exitCode, 0);
    const std::string plain = readFile(path("plain.bin"));
    std::string slow = readFile(path("slow.bin"));
    // A third run with the same arguments must repeat the slowed bytes exactly.
    slowArguments.back() = "again.bin";
    ASSERT_EQ(generate(slowArguments).exitCode, 0);
    EXPECT_EQ(readFile(path("again.bin")), slow);
    ASSERT_EQ(slow.size(), plain.size());

    std::size_t ofCode = 0;
    std::size_t slowed = 0;
    for (std::size_t offset = 0; offset < plain.size(); offset += 32) {
      const std::uint32_t before = field(plain, offset + 24);
      const std::uint32_t after = field(slow, offset + 24);
      if (field(plain, offset + 12) == test.code) {
        ++ofCode;
        // Rounds half up. For example, Dwell 3 with factor 1.5 gives floor(5.0) = 5. Products from
        // 4294967294 up are held at 4294967294.
        const double product = std::floor(before * test.factor + 0.5);
        const auto expected =
            product >= 4294967294.0 ? 4294967294u : static_cast<std::uint32_t>(product);
        // Only a Dwell that changed counts as slowed. A slowed event whose product equals its
        // Dwell, such as 0, is not told apart from an untouched one.
        if (after != before) {
          ++slowed;
          EXPECT_EQ(after, expected) << "at offset " << offset;
        }
      }
      // Only the dwell changes: put it back and the event is the same.
      slow.replace(offset + 24, 4, plain.substr(offset + 24, 4));
    }
    EXPECT_EQ(slow, plain);
    // More than 1000 events of the code are needed for the share bounds to mean anything.
    ASSERT_GT(ofCode, 1000u);
    const double share = static_cast<double>(slowed) / static_cast<double>(ofCode);
    EXPECT_GE(share, test.lowShare) << slowed << " of " << ofCode;
    EXPECT_LE(share, test.highShare) << slowed << " of " << ofCode;
  }
}

TEST_F(KumvGen, UsageErrorsWriteNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Every message must match exactly. For the wide shape, 2000 events give 64000 + 2*16 = 64032
  // bytes, so a cut of 64033 is refused.
  const Case cases[] = {
      {{}, "say what to write: -n N for random events or --from-csv FILE"},
      {{"-n", "5"}, "the output is missing: -o FILE (or -o - for standard output)"},
      {{"-n"}, "-n: a value is missing"},
      {{"-n", "5x", "-o", "out.bin"}, "-n: expected a number, not '5x'"},
      {{"-n", "-5", "-o", "out.bin"}, "-n: expected a number, not '-5'"},
      {{"-n", "5", "-n", "6", "-o", "out.bin"}, "-n is given twice"},
      {{"-n", "5", "--dist", "gaussian", "-o", "out.bin"},
       "--dist: unknown distribution 'gaussian' (uniform, lognormal, bimodal, longtail, constant)"},
      {{"-n", "5", "--skip-every=0", "-o", "out.bin"},
       "--skip-every: 0 is out of range (1 to 1125899906842624)"},
      {{"-n", "5", "--scale", "4294967295", "-o", "out.bin"},
       "--scale: 4294967295 is out of range (0 to 4294967294)"},
      {{"-n", "5", "--bogus", "-o", "out.bin"}, "unknown option '--bogus'"},
      // A short option's value joined to it is all the rest of the argument.
      {{"-n=5", "-o", "out.bin"}, "-n: expected a number, not '=5'"},
      {{"-n", "5", "--seed=", "-o", "out.bin"}, "--seed: expected a number, not ''"},
      {{"--from-csv=", "-o", "out.bin"}, "--from-csv: the file name is empty"},
      {{"-n", "5", "--threads", "0", "-o", "out.bin"},
       "--threads: 0 is out of range (1 to 2147483647)"},
      {{"-n", "5", "--threads=2147483648", "-o", "out.bin"},
       "--threads: 2147483648 is out of range (1 to 2147483647)"},
      {{"-n", "5", "--event-codes", "0", "-o", "out.bin"},
       "--event-codes: 0 is out of range (1 to 2147483646)"},
      {{"-n", "5", "--event-codes", "2147483647", "-o", "out.bin"},
       "--event-codes: 2147483647 is out of range (1 to 2147483646)"},
      {{"-n", "5", "--threads", "4", "--threads", "4", "-o", "out.bin"},
       "--threads is given twice"},
      {{"-n", "5", "-o", "out.bin", "extra"}, "unexpected argument 'extra'"},
      {{"-n", "5", "--slow-down", "10:2:20", "-o", "out.bin"},
       "--slow-down: event code 10 is not among those written (2 to 9)"},
      {{"-n", "5", "--event-codes", "20", "--slow-down", "22:2:20", "-o", "out.bin"},
       "--slow-down: event code 22 is not among those written (2 to 21)"},
      {{"-n", "5", "--slow-down", "3:0:20", "-o", "out.bin"},
       "--slow-down: '3:0:20' is not CODE:PERCENT:FACTOR (an event code from 2, a percentage "
       "above 0 up to 100, a factor above 0), as 3:2:20"},
      {{"-n", "5", "--slow-down", "3:100.5:2", "-o", "out.bin"},
       "--slow-down: '3:100.5:2' is not CODE:PERCENT:FACTOR (an event code from 2, a percentage "
       "above 0 up to 100, a factor above 0), as 3:2:20"},
      {{"-n", "5", "--slow-down", "1:2:20", "-o", "out.bin"},
       "--slow-down: '1:2:20' is not CODE:PERCENT:FACTOR (an event code from 2, a percentage "
       "above 0 up to 100, a factor above 0), as 3:2:20"},
      {{"-n", "5", "--slow-down", "3:2:-1", "-o", "out.bin"},
       "--slow-down: '3:2:-1' is not CODE:PERCENT:FACTOR (an event code from 2, a percentage "
       "above 0 up to 100, a factor above 0), as 3:2:20"},
      {{"-n", "5", "--slow-down", "3:2", "-o", "out.bin"},
       "--slow-down: '3:2' is not CODE:PERCENT:FACTOR (an event code from 2, a percentage "
       "above 0 up to 100, a factor above 0), as 3:2:20"},
      {{"--from-csv", "events.csv", "--slow-down", "3:2:20", "-o", "out.bin"},
       "--slow-down cannot be used with --from-csv"},
      {{"-n", "2", "--cut", "65", "-o", "out.bin"},
       "--cut 65 is more than the whole recording of 64 bytes"},
      {{"--from-csv", "events.csv", "--seed", "3", "-o", "out.bin"},
       "--seed cannot be used with --from-csv"},
      {{"--from-csv", "events.csv", "--threads", "3", "-o", "out.bin"},
       "--threads cannot be used with --from-csv"},
      {{"--from-csv", "events.csv", "--event-codes", "3", "-o", "out.bin"},
       "--event-codes cannot be used with --from-csv"},
      {{"--from-csv", "events.csv", "--cut", "33", "-o", "out.bin"},
       "--cut 33 is more than the whole recording of 32 bytes"},
      {{"-n", "5", "--shape", "tall", "-o", "out.bin"},
       "--shape: unknown shape 'tall' (default, wide)"},
      {{"--from-csv", "events.csv", "--shape", "default", "-o", "out.bin"},
       "--shape cannot be used with --from-csv"},
      {{"-n", "5", "--shape", "wide", "--dist", "uniform", "-o", "out.bin"},
       "--dist cannot be used with --shape wide"},
      {{"-n", "5", "--threads", "64", "--shape=wide", "-o", "out.bin"},
       "--threads cannot be used with --shape wide"},
      {{"-n", "5", "--shape", "wide", "--slow-down", "3:2:20", "-o", "out.bin"},
       "--slow-down cannot be used with --shape wide"},
      {{"-n", "2000", "--shape", "wide", "--cut", "64033", "-o", "out.bin"},
       "--cut 64033 is more than the whole recording of 64032 bytes"},
  };
  // events.csv exists, so the errors come from the options themselves and not from a missing
  // input.
  writeFile(path("events.csv"), "1,2,3,4,5,6\n");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    writeFile(path("out.bin"), "old");
    const RunResult result = generate(test.arguments);
    // Usage errors exit with 2, add the --help hint, leave the old out.bin untouched and create no
    // other file.
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "kumv-gen: " + test.message + "\nTry 'kumv-gen --help' for more information.\n");
    EXPECT_EQ(readFile(path("out.bin")), "old");
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"events.csv", "out.bin"}));
  }
}

TEST_F(KumvGen, BadCsvLineIsReportedWithItsNumberAndNothingIsWritten) {
  std::string longFile;
  // Ten thousand valid lines push the bad line past a read block, so line numbers must carry
  // across blocks.
  for (int line = 0; line < 10000; ++line) longFile += "1,2,3,4,5,6\n";  // past a read block
  struct Case {
    std::string csv;
    std::string message;
  };
  const Case cases[] = {
      {"1,2,3,4,5,6\n1,2,3,4,5\n",
       "in.csv:2: expected 6 fields TID,Evt,Stamp,Prio,Dwell,Mill but found 5"},
      {"TID,Evt,Stamp,Prio,Dwell,Mill\n\n1,2,3,4,5,6\n1,2,x,4,5,6\n",
       "in.csv:4: Stamp 'x' is not a decimal integer"},
      {"1,2,3,4,5,6\nTID,Evt,Stamp,Prio,Dwell,Mill\n",
       "in.csv:2: TID 'TID' is not a decimal integer"},
      {"1,2,3,4,5,6\r\n1,2,3,4,4294967296,6",
       "in.csv:2: Dwell 4294967296 is out of range (-2147483648 to 4294967295)"},
      {longFile + "1,2,3,4,5,\n", "in.csv:10001: Mill is empty"},
      // Quoted numbers are not a header: the line is an event, and a bad one.
      {"\"1\",\"2\",\"3\",\"4\",\"5\",\"6\"\n", "in.csv:1: TID '\"1\"' is not a decimal integer"},
      // One byte over the limit, and a binary file given by mistake.
      {"1,2,3,4,5,6\r\n" + std::string(4086, ' ') + "1,2,3,4,5,6\r\n",
       "in.csv:2: the line is longer than 4096 bytes"},
      {std::string(100000, '\0'), "in.csv:1: the line is longer than 4096 bytes"},
      // A NUL or a terminal escape in a field is written out whole, not cut
      // short or sent to the terminal raw.
      {std::string("1,2,x\0yz,4,5,6\n", 15), "in.csv:1: Stamp 'x\\x00yz' is not a decimal integer"},
      {"1,\x1b[31m2,3,4,5,6\n", "in.csv:1: Evt '\\x1B[31m2' is not a decimal integer"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    writeFile(path("in.csv"), test.csv);
    writeFile(path("out.bin"), "old");
    const RunResult result = generate({"--from-csv", "in.csv", "-o", "out.bin"});
    // A bad CSV line exits with 1, has no --help hint, and leaves out.bin as it was.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "kumv-gen: " + test.message + "\n");
    EXPECT_EQ(readFile(path("out.bin")), "old");
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"in.csv", "out.bin"}));
  }
}

TEST_F(KumvGen, InputAndOutputErrorsExitWithOne) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--from-csv", "missing.csv", "-o", "out.bin"},
       "cannot open 'missing.csv': No such file or directory"},
      {{"-n", "5", "-o", "no/such/out.bin"},
       "cannot create 'no/such/out.bin': No such file or directory"},
      {{"-n", "5", "-o", "."}, "cannot create '.': it is a directory"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    const RunResult result = generate(test.arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "kumv-gen: " + test.message + "\n");
    // A failed open or create leaves the test folder empty.
    EXPECT_EQ(filesInDirectory(), std::set<std::string>{});
  }
  // Runs only where /dev/full exists. 100000 events are more than one block, so a write really
  // reaches the full device.
  if (fs::exists("/dev/full")) {
    const RunResult full = run(KUMV_GEN_BINARY, {"-n", "100000", "-o", "-"}, "/dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "kumv-gen: cannot write to standard output: No space left on device\n");
  }
}

TEST_F(KumvGen, HelpAndVersion) {
  const RunResult help = generate({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.starts_with("Usage: kumv-gen -n N [OPTIONS] -o FILE\n")) << help.out;
  EXPECT_EQ(generate({"-h"}).out, help.out);
  const RunResult version = generate({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // KUMV_GEN_VERSION is a string literal from the build, joined to the text around it.
  EXPECT_EQ(version.out, "kumv-gen (KUMV) " KUMV_GEN_VERSION "\n");
}

// Standard output that cannot take the help or the version is said, with
// status 1.
TEST_F(KumvGen, HelpAndVersionThatCannotBeWrittenAreReported) {
  if (fs::exists("/dev/full")) {
    for (const char* option : {"--help", "--version"}) {
      const RunResult full = run(KUMV_GEN_BINARY, {option}, "/dev/full");
      EXPECT_EQ(full.exitCode, 1) << option;
      EXPECT_EQ(full.err, "kumv-gen: cannot write to standard output: No space left on device\n")
          << option;
    }
  }
}

// The recording every case of the output tables writes: more than one block
// of the writer and more than a pipe holds.
const std::vector<std::string> kOutputTableRun = {"-n", "40000", "--seed", "4"};

// `output` goes in unquoted, so callers pass text that is ready for the shell.
std::string generateCommand(const std::string& output) {
  std::string command = "\"$GEN\"";
  for (const auto& argument : kOutputTableRun) command += " " + argument;
  return command + " -o " + output;
}

TEST_F(KumvGen, TargetsThatAreNotRegularFilesAreWrittenInPlace) {
  std::vector<std::string> arguments = kOutputTableRun;
  arguments.insert(arguments.end(), {"-o", "reference.bin"});
  ASSERT_EQ(generate(arguments).exitCode, 0);
  const std::string reference = readFile(path("reference.bin"));
  // 40000 events of 32 bytes: more than the 1 MiB block of the writer.
  ASSERT_EQ(reference.size(), 40000 * 32u);

  struct Case {
    std::string name;
    std::string setup;    // makes "out"; a device needs the right to make one
    std::string command;  // writes to "out"; what arrives is in "got", but from a device
    mode_t type;
    int exitCode;
    std::string err;
  };
  // The status of a writer in a pipe, kept in a file: sh has no pipefail.
  const std::string throughPipe =
      "(" + generateCommand("out") + "; echo $? >status) | cat >got; exit $(cat status)";
  const Case cases[] = {
      {"fifo", "mkfifo out",
       // The reader is stopped if the FIFO was replaced instead of written.
       "cat out >got & reader=$!; " + generateCommand("out") +
           "; status=$?; [ -p out ] || kill $reader; wait; exit $status",
       S_IFIFO, 0, ""},
      {"stdout link over a pipe", "ln -s /proc/self/fd/1 out", throughPipe, S_IFLNK, 0, ""},
      // The file behind the link is replaced; the shell's descriptor keeps the old one.
      {"stdout link to a file", "ln -s /proc/self/fd/1 out", generateCommand("out") + " >got",
       S_IFLNK, 0, ""},
      {"stdout link to a deleted file", "ln -s /proc/self/fd/1 out",
       "exec 3>got.old && rm got.old && " + generateCommand("out") + " >&3 && cat /dev/fd/3 >got",
       S_IFLNK, 0, ""},
      {"copy of the null device", "mknod out c 1 3", generateCommand("out"), S_IFCHR, 0, ""},
      {"copy of the full device", "mknod out c 1 7", generateCommand("out"), S_IFCHR, 1,
       "kumv-gen: cannot write 'out': No space left on device\n"},
  };
  int skipped = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    const fs::path folder = caseFolder(test.name);
    // Only making a device node may fail, for lack of rights. Those cases are counted and skipped.
    if (shell(test.setup, folder).exitCode != 0) {
      ASSERT_EQ(test.type, S_IFCHR) << "only a device may need more rights";
      ++skipped;
      continue;
    }
    const RunResult result = shell(test.command, folder);
    EXPECT_EQ(result.exitCode, test.exitCode);
    EXPECT_EQ(result.err, test.err);
    // The target keeps its type: a FIFO, link or device must not have been replaced by a regular
    // file.
    EXPECT_EQ(typeOf(folder / "out"), test.type);
    // A device keeps nothing to read back, so only the other cases compare "got" with the
    // reference.
    if (test.type != S_IFCHR) {
      EXPECT_TRUE(readFile(folder / "got") == reference);
    }
    // Writing in place must not leave a temporary file anywhere under the case folder.
    EXPECT_EQ(temporaryFilesUnder(folder), std::vector<std::string>{});
  }
  if (skipped > 0) GTEST_SKIP() << skipped << " device cases need the right to make device nodes";
}

TEST_F(KumvGen, ReplacedFilesKeepTheirModeAndLinksAreFollowed) {
  std::vector<std::string> arguments = kOutputTableRun;
  arguments.insert(arguments.end(), {"-o", "reference.bin"});
  ASSERT_EQ(generate(arguments).exitCode, 0);
  const std::string reference = readFile(path("reference.bin"));

  struct Link {
    std::string name;
    std::string text;
  };
  struct Case {
    std::string name;
    std::string setup;
    std::string output;  // the -o argument
    std::string target;  // the regular file that must hold the recording
    mode_t mode;
    std::vector<Link> links;  // left as they were
    bool needsRoot = false;
  };
  // A new file takes 0666 less the umask: 027 gives 0640 and 022 gives 0644. A dangling link's
  // target is created where it points.
  const Case cases[] = {
      {"new file", "umask 027", "new.bin", "new.bin", 0640, {}},
      {"private file", "echo old >f.bin && chmod 600 f.bin", "f.bin", "f.bin", 0600, {}},
      {"executable file", "echo old >f.bin && chmod 755 f.bin", "f.bin", "f.bin", 0755, {}},
      // Root may write a read-only file, as the shell's '>' does.
      {"read-only file of root",
       "echo old >f.bin && chmod 444 f.bin",
       "f.bin",
       "f.bin",
       0444,
       {},
       true},
      {"relative link into a folder",
       "mkdir data && echo old >data/t.bin && chmod 640 data/t.bin && ln -s data/t.bin link.bin",
       "link.bin",
       "data/t.bin",
       0640,
       {{"link.bin", "data/t.bin"}}},
      {"chain of an absolute and a relative link",
       "mkdir a b && echo old >b/t.bin && chmod 600 b/t.bin && ln -s \"$PWD/b/t.bin\" a/second "
       "&& ln -s a/second first",
       "first",
       "b/t.bin",
       0600,
       {{"first", "a/second"},
        {"a/second", (dir_ / "chain of an absolute and a relative link" / "b/t.bin").string()}}},
      {"dangling link",
       "umask 022 && ln -s made.bin link.bin",
       "link.bin",
       "made.bin",
       0644,
       {{"link.bin", "made.bin"}}},
      {"file of another owner",
       "echo old >f.bin && chmod 604 f.bin && chown 65534:65534 f.bin",
       "f.bin",
       "f.bin",
       0604,
       {},
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Cases that need root are left out unless the test runs with an effective uid of 0.
    if (test.needsRoot && geteuid() != 0) continue;
    const fs::path folder = caseFolder(test.name);
    const RunResult result =
        shell(test.setup + " && " + generateCommand(shellQuote(test.output)), folder);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    struct stat info {};
    ASSERT_EQ(::lstat((folder / test.target).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask 07777 includes the setuid, setgid and sticky bits along with the permission bits.
    EXPECT_EQ(info.st_mode & 07777, test.mode);
    // As root, the replacement also keeps the old file's owner and group.
    if (test.needsRoot && test.name == "file of another owner") {
      EXPECT_EQ(info.st_uid, 65534u);
      EXPECT_EQ(info.st_gid, 65534u);
    }
    EXPECT_TRUE(readFile(folder / test.target) == reference);
    // Each link keeps its text; only the regular file at the end of the chain is replaced.
    for (const auto& link : test.links) {
      EXPECT_EQ(fs::read_symlink(folder / link.name).string(), link.text) << link.name;
    }
    EXPECT_EQ(temporaryFilesUnder(folder), std::vector<std::string>{});
  }
}

// Runs a POSIX shell script in `folder` as an ordinary user: nobody when the
// tests run as root, for whom every file is writable.
RunResult shellAsOrdinaryUser(const std::string& script, const fs::path& folder,
                              const fs::path& output, const fs::path& errors) {
  // A build tree under root's home (mode 700) is out of nobody's reach: a
  // copy in a folder of its own under /tmp is run instead.
  std::string program = KUMV_GEN_BINARY;
  // Stays empty unless a copy is made, and marks what must be removed afterwards.
  std::string programFolder;
  if (geteuid() == 0) {
    char made[] = "/tmp/kumv-gen-bin-XXXXXX";
    // mkdtemp makes the folder with mode 0700; 0755 lets user 65534 reach the copied binary.
    if (mkdtemp(made) == nullptr || chmod(made, 0755) != 0) return {};
    programFolder = made;
    program = (fs::path(made) / "kumv-gen").string();
    std::error_code error;
    fs::copy_file(KUMV_GEN_BINARY, program, error);
    if (error || chmod(program.c_str(), 0755) != 0) {
      fs::remove_all(programFolder, error);
      return {};
    }
  }
  const std::string command = "export GEN=" + shellQuote(program) + " && " + script;
  // Returns a RunResult with exitCode -1 whenever the copy, the fork or the wait status fails.
  const pid_t child = fork();
  if (child < 0) {
    std::error_code ignored;
    if (!programFolder.empty()) fs::remove_all(programFolder, ignored);
    return {};
  }
  if (child == 0) {
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    // Standard output and error are pointed at the capture files, and the working folder is set
    // before the user is changed.
    if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
        chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    // Supplementary groups are cleared first, then the group, then the user. Once the uid is no
    // longer root, setgid would fail.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
      // Exit codes 126, 125 and 127 tell a failed setup, a failed change of user and a failed exec
      // apart.
      _exit(125);
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The copied binary is removed only after the child has finished with it.
  if (!programFolder.empty()) {
    std::error_code ignored;
    fs::remove_all(programFolder, ignored);
  }
  RunResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(output);
  result.err = readFile(errors);
  return result;
}

// The rename that puts a recording in place needs only the folder's
// permission; a file the caller may not write is refused all the same, as
// the shell's '>' refuses it.
TEST_F(KumvGen, AFileTheCallerMayNotWriteIsLeftAlone) {
  const bool root = geteuid() == 0;
  struct Case {
    std::string name;
    std::string setup;  // run as the test's user; makes "f.bin" in a folder anyone may write
    std::string output;
    int exitCode;
    std::string err;
    bool needsRoot = false;
  };
  // As root, the file goes to user 65534, which also runs the generator, so "read-only" means
  // read-only for its own owner.
  const std::string mine = root ? " && chown 65534:65534 f.bin" : "";
  const Case cases[] = {
      {"read-only file", "echo old >f.bin && chmod 444 f.bin" + mine, "f.bin", 1,
       "kumv-gen: cannot open 'f.bin': Permission denied\n"},
      {"link to a read-only file",
       "echo old >f.bin && chmod 444 f.bin" + mine + " && ln -s f.bin link.bin", "link.bin", 1,
       "kumv-gen: cannot open 'link.bin': Permission denied\n"},
      {"file of another owner", "echo old >f.bin && chmod 644 f.bin", "f.bin", 1,
       "kumv-gen: cannot open 'f.bin': Permission denied\n", true},
      {"writable file", "echo old >f.bin && chmod 644 f.bin" + mine, "f.bin", 0, ""},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.needsRoot && !root) continue;
    const fs::path folder = caseFolder(test.name);
    // The case folder is writable by anyone, so a rename would be allowed. The refusal must come
    // from the file's own permissions.
    fs::permissions(folder, fs::perms::all);
    ASSERT_EQ(shell(test.setup, folder).exitCode, 0);
    struct stat before {};
    ASSERT_EQ(::stat((folder / "f.bin").c_str(), &before), 0);
    const RunResult result = shellAsOrdinaryUser(generateCommand(test.output), folder,
                                                 captured(".out"), captured(".err"));
    EXPECT_EQ(result.exitCode, test.exitCode);
    EXPECT_EQ(result.err, test.err);
    struct stat after {};
    ASSERT_EQ(::stat((folder / "f.bin").c_str(), &after), 0);
    // A refused run must leave the same inode, owner and contents, so the file was neither
    // replaced nor rewritten.
    if (test.exitCode != 0) {
      EXPECT_TRUE(readFile(folder / "f.bin") == "old\n") << "the file was replaced";
      EXPECT_EQ(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_uid, before.st_uid);
    } else {
      EXPECT_EQ(fs::file_size(folder / "f.bin"), 40000 * 32u);
    }
    // The mode is the same whether the file was refused or written.
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(temporaryFilesUnder(folder), std::vector<std::string>{});
  }
}

TEST_F(KumvGen, NamesUpToTheSystemLimitWork) {
  const long limit = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 20);
  const auto longest = static_cast<std::size_t>(limit);
  struct Case {
    std::size_t length;
    bool exists;
  };
  // The cases are lengths just below the system's name limit, at the limit, and at the limit over
  // an existing file. Each must succeed and leave only the one file.
  for (const auto& test : {Case{longest - 15, false}, Case{longest - 14, false},
                           Case{longest, false}, Case{longest, true}}) {
    const std::string name(test.length, 'n');
    SCOPED_TRACE(std::to_string(test.length) + (test.exists ? " replaced" : " new"));
    if (test.exists) writeFile(path(name), "old");
    const RunResult result = generate({"-n", "3", "-o", name});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.err, "");
    // Three events of 32 bytes.
    EXPECT_EQ(fs::file_size(path(name)), 96u);
    EXPECT_EQ(filesInDirectory(), std::set<std::string>{name});
    fs::remove(path(name));
  }
  // One byte over the limit must fail to be created, with the system's text for a name that is too
  // long, and leave nothing behind.
  const std::string tooLong(longest + 1, 'n');
  const RunResult result = generate({"-n", "3", "-o", tooLong});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "kumv-gen: cannot create '" + tooLong + "': File name too long\n");
  EXPECT_EQ(filesInDirectory(), std::set<std::string>{});
}

// The size of the temporary file being written, or -1 while there is none.
std::intmax_t temporaryFileSize(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".kumv-gen-")) {
      std::error_code error;
      const auto size = fs::file_size(entry.path(), error);
      // A temporary file that disappears between listing and sizing counts as size 0, not as -1.
      return error ? 0 : static_cast<std::intmax_t>(size);
    }
  }
  return -1;
}

TEST_F(KumvGen, SignalThatStopsALargeWriteRemovesTheTemporaryFile) {
  struct Case {
    int signal;
    bool sent;         // by kill(); otherwise from a file size limit
    int ignoredFirst;  // a signal ignored by the parent, sent first: it stays ignored
  };
  // 256 MiB caps every sent-signal run, so the unending generation stops there at worst.
  constexpr rlim_t kSafetyLimit = rlim_t{256} << 20;  // no run ever fills the disk
  const Case cases[] = {{SIGINT, true, 0},  {SIGTERM, true, 0},  {SIGHUP, true, 0},
                        {SIGXFSZ, true, 0}, {SIGXFSZ, false, 0}, {SIGTERM, true, SIGHUP}};
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(strsignal(test.signal)) + (test.sent ? " sent" : " from the limit") +
                 (test.ignoredFirst != 0 ? " after an ignored one" : ""));
    writeFile(path("out.bin"), "old");
    // For the limit case, 3 MiB plus 5 bytes puts the limit inside the fourth block, so a write
    // runs into it partway.
    const rlim_t fileLimit = test.sent ? kSafetyLimit : (rlim_t{3} << 20) + 5;
    const std::string folder = dir_.string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Only async-signal-safe calls between fork and exec.
      const rlimit size{fileLimit, fileLimit};
      const rlimit noCore{0, 0};
      sigset_t none;
      sigemptyset(&none);
      if (chdir(folder.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &size) != 0 ||
          setrlimit(RLIMIT_CORE, &noCore) != 0 || sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
        _exit(126);
      }
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        std::signal(signal, signal == test.ignoredFirst ? SIG_IGN : SIG_DFL);
      }
      // 2^40 events never finish in practice, so only a signal ends the run.
      execl(KUMV_GEN_BINARY, KUMV_GEN_BINARY, "-n", "1099511627776", "-o", "out.bin", nullptr);
      _exit(127);
    }
    int status = 0;
    bool running = true;
    // A failed assertion must not leave the writer running.
    struct Reaper {
      pid_t child;
      const bool& running;
      ~Reaper() {
        if (running && kill(child, SIGKILL) == 0) waitpid(child, nullptr, 0);
      }
    } reaper{child, running};
    // Waits until the temporary file has grown past `size`; false if the
    // program ended first.
    const auto waitForGrowth = [&](std::intmax_t size) {
      // Polls every millisecond, reaping the child if it ended, so the loop cannot wait forever on
      // a process that is already dead.
      while (temporaryFileSize(dir_) <= size) {
        if (waitpid(child, &status, WNOHANG) == child) {
          running = false;
          return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return true;
    };
    if (test.sent) {
      const std::intmax_t block = std::intmax_t{1} << 20;
      // The signal is sent only once the temporary file exists and has data.
      ASSERT_TRUE(waitForGrowth(0));
      if (test.ignoredFirst != 0) {
        ASSERT_EQ(kill(child, test.ignoredFirst), 0);
        // Still writing: the temporary file grows by more than a block.
        ASSERT_TRUE(waitForGrowth(temporaryFileSize(dir_) + block));
      }
      ASSERT_EQ(kill(child, test.signal), 0);
    }
    // In the limit case no signal is sent: SIGXFSZ from the size limit must end the child by
    // itself.
    if (running) {
      ASSERT_EQ(waitpid(child, &status, 0), child);
      running = false;
    }
    // The program must end by the signal itself, so the parent sees it as the cause and not as an
    // exit code.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), test.signal);
    // The temporary file is gone and out.bin still holds its old contents.
    EXPECT_EQ(filesInDirectory(), std::set<std::string>{"out.bin"});
    EXPECT_EQ(readFile(path("out.bin")), "old");
  }
}

TEST_F(KumvGen, CsvFromStreamsIsReadAsItComes) {
  // A quoted header, Windows line ends, a line of exactly the longest length
  // and more than one read block of lines.
  std::string csv = "\"TID\",\"Evt\",\"Stamp\",\"Prio\",\"Dwell\",\"Mill\"\r\n";
  const std::string longest = "7,3,1,12,250,40";
  // Spaces pad "7,3,1,12,250,40" (15 bytes) to exactly 4096 bytes, the longest line accepted.
  csv += std::string(4096 - longest.size(), ' ') + longest + "\r\n";
  for (int line = 0; line < 8000; ++line) csv += std::to_string(line) + ",1,2,3,4,5\n";
  writeFile(path("events.csv"), csv);
  const RunResult converted = generate({"--from-csv", "events.csv", "-o", "reference.bin"});
  ASSERT_EQ(converted.exitCode, 0) << converted.err;
  const std::string reference = readFile(path("reference.bin"));
  // The quoted header is skipped, leaving the long line plus 8000 lines: 8001 events.
  ASSERT_EQ(reference.size(), 8001 * 32u);
  // 100000 zero bytes with no line end, longer than any allowed line.
  const std::string zeros = "head -c 100000 /dev/zero | ";

  struct Case {
    std::string name;
    std::string script;
    int exitCode;
    std::string err;
    std::string out;  // what out.bin then holds
  };
  const Case cases[] = {
      {"standard input from a file", "\"$GEN\" --from-csv - -o out.bin <events.csv", 0, "",
       reference},
      {"standard input from a pipe", "cat events.csv | \"$GEN\" --from-csv - -o out.bin", 0, "",
       reference},
      {"/dev/stdin", "cat events.csv | \"$GEN\" --from-csv /dev/stdin -o out.bin", 0, "",
       reference},
      {"a file through a descriptor", "\"$GEN\" --from-csv /dev/fd/3 -o out.bin 3<events.csv", 0,
       "", reference},
      {"fifo",
       "mkfifo in.fifo && (cat events.csv >in.fifo &) && \"$GEN\" --from-csv in.fifo -o out.bin", 0,
       "", reference},
      {"pipe to pipe", "cat events.csv | \"$GEN\" --from-csv - -o - | cat >out.bin", 0, "",
       reference},
      {"cut", "cat events.csv | \"$GEN\" --from-csv - --cut 40 -o out.bin", 0, "",
       reference.substr(0, reference.size() - 40)},
      {"bad line", "printf '1,2,3,4,5,6\\n1,2,x,4,5,6\\n' | \"$GEN\" --from-csv - -o out.bin", 1,
       "kumv-gen: standard input:2: Stamp 'x' is not a decimal integer\n", "old"},
      {"binary input", zeros + "\"$GEN\" --from-csv - -o out.bin", 1,
       "kumv-gen: standard input:1: the line is longer than 4096 bytes\n", "old"},
      {"cut longer than the recording",
       "printf '1,2,3,4,5,6\\n' | \"$GEN\" --from-csv - --cut 33 -o out.bin", 2,
       "kumv-gen: --cut 33 is more than the whole recording of 32 bytes\n"
       "Try 'kumv-gen --help' for more information.\n",
       "old"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A FIFO from an earlier case would make mkfifo fail.
    fs::remove(path("in.fifo"));
    writeFile(path("out.bin"), "old");
    const RunResult result = shell(test.script);
    EXPECT_EQ(result.exitCode, test.exitCode);
    EXPECT_EQ(result.err, test.err);
    // A failed run must leave "old"; a successful one must leave the expected recording.
    EXPECT_TRUE(readFile(path("out.bin")) == test.out);
    EXPECT_EQ(temporaryFilesUnder(dir_), std::vector<std::string>{});
  }
  // Process substitution, where the shell has it.
  if (std::system("command -v bash >/dev/null 2>&1") == 0) {
    // bash passes the substitution as a /dev/fd name, a pipe that cannot be read twice or seeked.
    const RunResult result = shell("bash -c '\"$GEN\" --from-csv <(cat events.csv) -o out.bin'");
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(readFile(path("out.bin")) == reference);
  }
}

}  // namespace
