// Runs the built kumv-gen, and KUMV on what it writes, on real files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// exitCode stays -1 when the child did not exit normally, for example when a signal killed it.
struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so "it's" becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads a little-endian 32-bit value; i runs from 3 down to 0, so the bytes 01 00 00 00 give 1.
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
  return kBannerHead + " analysing: " + name + "\n\n\n" + lines +
         "MNV0102I: End of File has been reached while reading the Monivex Recording file.\n"
         "MNV0101I: Analysis completed on " +
         std::to_string(records) + " records.\n\n\n" + kBannerHead + " analysis completed.\n";
}

class KumvGen : public testing::Test {
 protected:
  void SetUp() override {
    // The test name and the process id go into the directory name, so concurrent test runs never
    // share a directory; leftovers from an earlier run are removed.
    dir_ =
        fs::path(testing::TempDir()) /
        ("kumv_gen_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
         "_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove(captured(".out"));
    fs::remove(captured(".err"));
  }

  fs::path path(const std::string& name) const { return dir_ / name; }
  // Captured output files sit beside dir_ rather than inside it, so filesInDirectory never lists
  // them; TearDown removes them separately.
  fs::path captured(const std::string& suffix) const { return dir_.string() + suffix; }

  // Runs a program in the test's directory; `standardOutput` overrides where
  // its output goes.
  RunResult run(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& standardOutput = "") const {
    // Changes into dir_ first, so the relative file names in arguments resolve there.
    std::string command = "cd " + shellQuote(dir_.string()) + " && " + shellQuote(program);
    for (const auto& argument : arguments) command.append(" ").append(shellQuote(argument));
    command.append(" >").append(
        shellQuote(standardOutput.empty() ? captured(".out").string() : standardOutput));
    command.append(" 2>").append(shellQuote(captured(".err").string()));
    const int status = std::system(command.c_str());
    RunResult result;
    // WEXITSTATUS is meaningful only after WIFEXITED has confirmed a normal exit.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // When output goes to another file, out stays empty instead of being read.
    result.out = standardOutput.empty() ? readFile(captured(".out")) : "";
    result.err = readFile(captured(".err"));
    return result;
  }

  RunResult generate(const std::vector<std::string>& arguments) const {
    return run(KUMV_GEN_BINARY, arguments);
  }

  std::string dump(const std::string& name) const { return run(KUMV_BINARY, {name, "-D"}).out; }

  std::set<std::string> filesInDirectory() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
};

TEST_F(KumvGen, CsvRoundTripsThroughTheKumvDump) {
  // Covers a byte-order mark, a header row, CRLF and LF endings, a blank line, spaces around
  // fields, explicit signs, the extreme values and a missing final newline.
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
  // Four records: the header and the blank line produce none. The unsigned 4294967295 and
  // 4294967294 come back as -1 and -2 in the dump's signed view.
  EXPECT_EQ(dump("events.bin"),
            expectedDump("events.bin",
                         "+0001500, TID=7, Evt=3, Prio=12, Dwell=250, Mill=40.\n"
                         "+0000640, TID=7, Evt=1, Prio=12, Dwell=0, Mill=40.\n"
                         "+-000042, TID=-1, Evt=-2147483648, Prio=5, Dwell=-1, Mill=-1.\n"
                         "+12345678, TID=2147483647, Evt=9, Prio=0, Dwell=0, Mill=-2.\n",
                         4));
  // The same bytes on standard output; and a cut leaves a prefix.
  EXPECT_EQ(generate({"--from-csv", "events.csv", "-o", "-"}).out, readFile(path("events.bin")));
  ASSERT_EQ(generate({"--from-csv", "events.csv", "--cut", "40", "-o", "cut.bin"}).exitCode, 0);
  // Four 32-byte records make 128 bytes, so a cut of 40 leaves the first 88.
  EXPECT_EQ(readFile(path("cut.bin")), readFile(path("events.bin")).substr(0, 128 - 40));
  // Only these three names remain, so no temporary file survived any of the runs.
  EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"events.csv", "events.bin", "cut.bin"}));
}

// Pins a seeded recording with every layout option, as KUMV reads it.
TEST_F(KumvGen, SeededRecordingWithLayoutOptionsThroughTheKumvDump) {
  const RunResult result =
      generate({"-n", "5", "--seed", "7", "--dist", "lognormal", "--skip-every", "2",
                "--sentinel-every", "3", "--cut", "3", "-o", "gen.bin"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Five 32-byte events plus skip records of 8 and 12 bytes, minus the 3-byte cut, give 177 bytes.
  EXPECT_EQ(fs::file_size(path("gen.bin")), 5 * 32 + 8 + 12 - 3);
  // The third event carries the sentinel as Dwell=-1, and the fifth event, cut short, is not among
  // the six records reported.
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
    // One seed gives the same bytes whether written to a file or to standard output, 1000 events x
    // 32 bytes = 32000, and seed 6 gives different bytes.
    ASSERT_EQ(
        generate({"-n", "1000", "--seed", "5", "--dist", distribution, "-o", "a.bin"}).exitCode, 0);
    const RunResult again =
        generate({"-n", "1000", "--seed", "5", "--dist", distribution, "-o", "-"});
    ASSERT_EQ(
        generate({"-n", "1000", "--seed", "6", "--dist", distribution, "-o", "b.bin"}).exitCode, 0);
    const std::string first = readFile(path("a.bin"));
    EXPECT_EQ(first.size(), 32000u);
    EXPECT_EQ(again.out, first);
    EXPECT_NE(readFile(path("b.bin")), first);
  }
}

TEST_F(KumvGen, LayoutOptionsLeaveTheEventsAlone) {
  const std::vector<std::string> base = {"-n", "50", "--seed", "9", "--dist", "bimodal"};
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros return void, which a lambda
  // returning a string cannot do.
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
  // Walks the file by the type and length words that start each record; an event is type 1 and 32
  // bytes long.
  for (std::size_t offset = 0; offset < skipped.size();) {
    const std::uint32_t type = field(skipped, offset);
    const std::uint32_t length = field(skipped, offset + 4);
    if (type == 1) {
      ASSERT_EQ(length, 32u);
      events += skipped.substr(offset, length);
    } else {
      ASSERT_EQ(type, 5u);
      // Before the k-th skip record, exactly 3k events have passed.
      ASSERT_EQ(events.size() / 32, 3 * (lengths.size() + 1)) << "at offset " << offset;
      EXPECT_EQ(skipped.substr(offset + 8, length - 8), std::string(length - 8, '\0'));
      lengths.push_back(length);
    }
    offset += length;
  }
  EXPECT_EQ(events, plain);
  // 50 events with one skip record after every third event give 16 skip records, with lengths
  // cycling from 8 to 24.
  EXPECT_EQ(lengths, (std::vector<std::uint32_t>{8, 12, 16, 20, 24, 8, 12, 16, 20, 24, 8, 12, 16,
                                                 20, 24, 8}));

  // Dwell FF FF FF FF on every fourth event and nothing else changed.
  std::string withSentinels = generateWith({"--sentinel-every", "4"}, "sentinel.bin");
  ASSERT_EQ(withSentinels.size(), plain.size());
  // event x 32 - 8 is the Dwell word at offset 24 of the 1-based event, so this touches events 4,
  // 8, ..., 48. Restoring each word and comparing the whole file proves nothing else changed.
  for (std::size_t event = 4; event <= 50; event += 4) {
    EXPECT_EQ(field(withSentinels, event * 32 - 8), 0xFFFFFFFFu);
    withSentinels.replace(event * 32 - 8, 4, plain.substr(event * 32 - 8, 4));
  }
  EXPECT_EQ(withSentinels, plain);

  EXPECT_EQ(generateWith({"--cut", "13"}, "cut.bin"), plain.substr(0, plain.size() - 13));
}

TEST_F(KumvGen, UsageErrorsWriteNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each case is a usage error: it must exit with code 2, print the message plus the help hint,
  // and touch nothing. Two events make the 64 bytes in the --cut case.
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
      {{"-n", "5", "-o", "out.bin", "extra"}, "unexpected argument 'extra'"},
      {{"-n", "2", "--cut", "65", "-o", "out.bin"},
       "--cut 65 is more than the whole recording of 64 bytes"},
      {{"--from-csv", "events.csv", "--seed", "3", "-o", "out.bin"},
       "--seed cannot be used with --from-csv"},
      {{"--from-csv", "events.csv", "--cut", "33", "-o", "out.bin"},
       "--cut 33 is more than the whole recording of 32 bytes"},
  };
  writeFile(path("events.csv"), "1,2,3,4,5,6\n");
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    // out.bin is refilled with "old" before each case, so any write to it would show.
    writeFile(path("out.bin"), "old");
    const RunResult result = generate(test.arguments);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "kumv-gen: " + test.message + "\nTry 'kumv-gen --help' for more information.\n");
    EXPECT_EQ(readFile(path("out.bin")), "old");
    // No temporary file may appear even for an instant's failure.
    EXPECT_EQ(filesInDirectory(), (std::set<std::string>{"events.csv", "out.bin"}));
  }
}

TEST_F(KumvGen, BadCsvLineIsReportedWithItsNumberAndNothingIsWritten) {
  std::string longFile;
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
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.message);
    writeFile(path("in.csv"), test.csv);
    writeFile(path("out.bin"), "old");
    const RunResult result = generate({"--from-csv", "in.csv", "-o", "out.bin"});
    // Unlike usage errors, CSV errors exit with code 1 and print no help hint.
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
    EXPECT_EQ(filesInDirectory(), std::set<std::string>{});
  }
  // /dev/full exists only on some systems; every write to it fails with "No space left on device".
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
  // Only the first line is pinned, so the rest of the help text can change without breaking this
  // test.
  EXPECT_TRUE(help.out.starts_with("Usage: kumv-gen -n N [OPTIONS] -o FILE\n")) << help.out;
  const RunResult version = generate({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // KUMV_GEN_VERSION must be a string literal, because it is joined to the others by adjacency.
  EXPECT_EQ(version.out, "kumv-gen (KUMV) " KUMV_GEN_VERSION "\n");
}

}  // namespace
