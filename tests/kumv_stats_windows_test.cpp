// kumv-stats --interval through the built program: whole outputs, the bound
// on windows, summaries with windows merged and read back, and the refusals.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "process_runner.h"
#include "recording_builder.h"
#include "test_folder.h"

namespace kumv {
namespace {

// The system's text for a missing file as POSIX systems give it, so that
// one expected text serves Windows too.
std::string posixErrorText(std::string text) {
  // Each Windows wording of a missing file's error becomes the POSIX wording, so one expected text
  // passes on both kinds of system. The search restarts from the front after each replacement, and
  // it still ends, because the replacement never contains the Windows wording.
  const std::string windows = "File not found (code 2)";
  for (std::size_t at = text.find(windows); at != std::string::npos; at = text.find(windows)) {
    text.replace(at, windows.size(), "No such file or directory (code 2)");
  }
  return text;
}

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingBuilder;
using testing::runKumvStats;
using testing::RunResult;

// Reads in binary mode, so line endings are compared byte for byte with the golden file. A file
// that cannot be opened reads as empty, so a missing golden fails the comparison instead of
// throwing.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The bare example names in the golden tests' argument lists are resolved in KUMV_EXAMPLES_DIR
// rather than in the directory the tests happen to run from.
RunResult runInExamples(const std::vector<std::string>& args) {
  return testing::runKumvStatsIn(KUMV_EXAMPLES_DIR, args);
}

// Each test gets its own folder, named from this prefix. write and writeText return the paths they
// create, which the tests pass straight to the program.
class Windows : public testing::FolderTest {
 public:
  Windows() : FolderTest("kumv-stats-windows-") {}

  // The summary a run of `args` writes, saved as `name`, as an input.
  std::string summaryOf(const std::string& name, const std::vector<std::string>& args) const {
    // The "json:" prefix makes the saved output an input read back as a summary rather than as a
    // recording. The run's exit status is not checked here.
    return "json:" + writeText(name, runKumvStats(args).output);
  }
};

// `summary`, made with `madeWith`, read with --interval `interval`: refused,
// naming both.
void expectOtherIntervalRefused(const std::string& summary, const std::string& madeWith,
                                const std::string& interval) {
  // A mismatch of intervals exits with status 1 rather than 2. The message repeats the summary's
  // own name, prefix included, and how it was made.
  const RunResult result = runKumvStats({"--interval", interval, summary});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errorOutput,
            "kumv-stats: " + summary + ": made with " + madeWith + ", not --interval " + interval +
                " as this run; summaries of different intervals do not merge\n");
}

TEST(WindowGoldens, TextByEvtOfTwoRecordings) {
  const RunResult result =
      runInExamples({"--interval", "10000", "--by", "evt", "latency.mnv", "seven_events.mnv"});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  EXPECT_EQ(result.errorOutput, "");
  EXPECT_EQ(result.output,
            readWhole(std::string(KUMV_GOLDEN_DIR) + "/kumv_stats/latency_seven_windows.txt"));
}

// Two recordings of the same stretch: their middle windows have no
// percentiles, and a note says so.
TEST(WindowGoldens, CsvOfRecordingsSharingTheirWindows) {
  // Both recordings cover the same stamps, so their middle windows mix events of two inputs. Only
  // those windows lose their percentiles, and the note counts 2 of them.
  const RunResult result = runInExamples({"--interval", "20000", "--percentiles", "50,99",
                                          "--format", "csv", "latency.mnv", "tail_before.mnv"});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  EXPECT_EQ(result.errorOutput,
            "kumv-stats: merged over 2 inputs: 2 windows have no percentiles (shown as -): events "
            "of more than one input or of several keys pooled in the row 'other', not all of them "
            "kept whole, or of a json: summary made with other --percentiles; counts and maxima "
            "are exact\n");
  EXPECT_EQ(result.output,
            readWhole(std::string(KUMV_GOLDEN_DIR) + "/kumv_stats/latency_tail_windows.csv"));
}

TEST_F(Windows, PastTheBoundTheRunFailsSuggestingAnInterval) {
  RecordingBuilder recording;
  // Forty stamps 25 apart: at any interval of 25 or less each stamp still has a window to itself,
  // so interval 10 fills exactly 40 windows.
  for (std::int32_t i = 0; i < 40; ++i) recording.event({1, 2, -50 + i * 25, 0, 5, 6});
  const std::string path = write("r.mnv", recording);
  // Stamps -50 to 925 by 25: 40 windows of 10 stamps.
  const RunResult within = runKumvStats({"--interval", "10", "--max-windows", "40", path});
  EXPECT_EQ(within.exitStatus, 0) << within.errorOutput;
  // One window fewer than needed fails with status 2 and no output. The suggested 26 is the first
  // interval at which stamps 25 apart can share a window.
  const RunResult beyond = runKumvStats({"--interval", "10", "--max-windows", "39", path});
  EXPECT_EQ(beyond.exitStatus, 2);
  EXPECT_EQ(beyond.output, "");
  EXPECT_EQ(beyond.errorOutput, "kumv-stats: " + path +
                                    ": --interval 10 makes more than 39 windows (stamps -50 to "
                                    "925); --interval 26 or more keeps within --max-windows 39\n");
  // Each part within, the two together beyond.
  const RunResult merged =
      runKumvStats({"--interval", "10", "--max-windows", "39", "--format", "json", path});
  // The bound is checked whatever the output format, so a JSON run past it fails the same way.
  ASSERT_EQ(merged.exitStatus, 2);
  RecordingBuilder later;
  // Stamps 2000 to 2290 by 10 fall in 12 windows of 25, so each recording alone stays within 40
  // windows, but together they need 52.
  for (std::int32_t i = 0; i < 30; ++i) later.event({1, 2, 2000 + i * 10, 0, 5, 6});
  const std::string laterPath = write("later.mnv", later);
  const RunResult together =
      runKumvStats({"--interval", "25", "--max-windows", "40", path, laterPath});
  EXPECT_EQ(together.exitStatus, 2);
  EXPECT_EQ(together.output, "");
  EXPECT_EQ(together.errorOutput,
            "kumv-stats: merged over 2 inputs: --interval 25 makes more than 40 windows (stamps "
            "-50 to 2,290); --interval 59 or more keeps within --max-windows 40\n");
}

// One window at most: the interval suggested is the smallest that holds
// every stamp, and the texts count one window and one stamp as such.
TEST_F(Windows, OneWindowAtMostSuggestsTheSmallestIntervalThatHoldsAll) {
  // Two events at stamps 5 and 107. Windows start at multiples of the interval, so 108 is the
  // smallest interval that puts both in window 0; at 107 the second event would start a window of
  // its own.
  const std::string path =
      write("r.mnv", RecordingBuilder().event({1, 2, 5, 0, 3, 4}).event({1, 2, 107, 0, 7, 8}));
  const RunResult beyond =
      runKumvStats({"--interval", "1", "--max-windows", "1", "--percentiles", "50", path});
  EXPECT_EQ(beyond.exitStatus, 2);
  EXPECT_EQ(beyond.output, "");
  EXPECT_EQ(beyond.errorOutput, "kumv-stats: " + path +
                                    ": --interval 1 makes more than 1 window (stamps 5 to 107); "
                                    "--interval 108 or more keeps within --max-windows 1\n");
  const RunResult within =
      runKumvStats({"--interval", "108", "--max-windows", "1", "--percentiles", "50", path});
  EXPECT_EQ(within.exitStatus, 0) << within.errorOutput;
  // Without --max-windows the two windows of one stamp each are allowed. In the first table, dwell
  // 3 and 7 give mean 5 and stddev 2, the population figure, since (3−5)² and (7−5)² average 4.
  const RunResult each = runKumvStats({"--interval", "1", "--percentiles", "50", path});
  EXPECT_EQ(each.exitStatus, 0) << each.errorOutput;
  EXPECT_EQ(each.output, path +
                             ": 64 bytes, 2 records: 2 events, 0 skipped\n"
                             "field  group  count  min  p50  max   mean  stddev\n"
                             "dwell  all        2    3    3    7  5.000   2.000\n"
                             "mill   all        2    4    4    8  6.000   2.000\n"
                             "windows of 1 stamp: 2\n"
                             "start  end  field  group  count  p50  max\n"
                             "    5    5  dwell  all        1    3    3\n"
                             "    5    5  mill   all        1    4    4\n"
                             "  107  107  dwell  all        1    7    7\n"
                             "  107  107  mill   all        1    8    8\n");
}

// The messages name options as the command line takes them, so that the
// interval they suggest can be given as it is written.
TEST_F(Windows, MessagesNameIntervalsAsTheCommandLineTakesThem) {
  RecordingBuilder recording;
  // This is 10,001 events spaced 10 apart, then one far stamp. Interval 10 needs 10,002 windows,
  // one past the default --max-windows of 10000 that the message names although no bound is given.
  for (std::int32_t i = 0; i <= 10000; ++i) recording.event({1, 2, i * 10, 0, 5, 6});
  recording.event({1, 2, 1090000123, 0, 5, 6});
  const std::string path = write("r.mnv", recording);
  const RunResult beyond = runKumvStats({"--interval", "10", path});
  EXPECT_EQ(beyond.exitStatus, 2);
  // The suggestion is printed without thousands separators, so it can be pasted back as an
  // argument. The spans in the same message do have separators.
  EXPECT_EQ(beyond.errorOutput, "kumv-stats: " + path +
                                    ": --interval 10 makes more than 10,000 windows (stamps 0 to "
                                    "1,090,000,123); --interval 109001 or more keeps within "
                                    "--max-windows 10000\n");
  // At 109001 the close stamps share window 0, and 1,090,000,123 falls in window 9999, so two
  // windows are within the default bound.
  EXPECT_EQ(runKumvStats({"--interval", "109001", path}).exitStatus, 0);

  const std::string summary =
      summaryOf("s.json", {"--interval", "1000000", "--format", "json", path});
  // A summary made with one interval is refused when read with a different one, even a multiple of
  // it.
  expectOtherIntervalRefused(summary, "--interval 1000000", "2000000");
}

// Past the bound there is no result, but the inputs' problems are said as
// in any run: one not read, one cut short.
TEST_F(Windows, PastTheBoundTheInputsProblemsAreStillSaid) {
  RecordingBuilder recording;
  // Stamps 0 to 40 by 10 fill 5 windows at interval 10, one more than --max-windows 4 allows.
  for (std::int32_t i = 0; i < 5; ++i) recording.event({1, 2, i * 10, 0, 5, 6});
  const std::string path = write("r.mnv", recording);
  // Ten bytes that make the first record claim a length past the end of the file, so the file
  // reads as damaged rather than as empty.
  const std::string cut = writeText("cut.mnv", std::string(10, '\1'));
  const std::string missing = (fs::path(dir_) / "missing.mnv").string();
  const RunResult beyond =
      runKumvStats({"--interval", "10", "--max-windows", "4", path, missing, cut});
  EXPECT_EQ(beyond.exitStatus, 2);
  EXPECT_EQ(beyond.output, "");
  // Failing the bound does not stop the other inputs being opened and read: all three messages
  // appear, and nothing goes to standard output.
  EXPECT_EQ(posixErrorText(beyond.errorOutput),
            "kumv-stats: " + path +
                ": --interval 10 makes more than 4 windows (stamps 0 to 40); --interval 11 or "
                "more keeps within --max-windows 4\n"
                "kumv-stats: " +
                missing + ": cannot open: No such file or directory (code 2)\nkumv-stats: " + cut +
                ": damaged: record 1 at byte offset 0: the record is cut by the end of the file "
                "(its length of 16843009 bytes runs 16842999 bytes past it); the summary covers "
                "the records before it\n");
}

TEST_F(Windows, AnIntervalOrBoundOutOfRangeIsACommandLineError) {
  const std::string path = write("r.mnv", RecordingBuilder().event({1, 2, 0, 0, 1, 1}));
  // The cases are zero, one past 4294967296, a negative number, a fraction, a zero bound, and
  // --max-windows given without --interval.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--interval", "0"},
                                               {"--interval", "4294967297"},
                                               {"--interval", "-5"},
                                               {"--interval", "1.5"},
                                               {"--interval", "10", "--max-windows", "0"},
                                               {"--max-windows", "10"}}) {
    std::vector<std::string> all = args;
    all.push_back(path);
    const RunResult result = runKumvStats(all);
    EXPECT_EQ(result.exitStatus, 2) << args.front() << ' ' << args[1];
    EXPECT_EQ(result.output, "");
    // The message names the option at fault, the last given.
    EXPECT_NE(result.errorOutput.find(args[args.size() - 2]), std::string::npos)
        << result.errorOutput;
  }
  // 4294967296 is accepted, so together with the case above it marks the top of the allowed range.
  EXPECT_EQ(runKumvStats({"--interval", "4294967296", path}).exitStatus, 0);
}

// Late events, code-1 stamps and groups, through every step: three parts
// summarised each, their summaries merged in two orders, give the windows
// of the whole.
TEST_F(Windows, SummariesOfPartsMergeToTheWhole) {
  // A fixed seed makes the same 9000 events on every run, so a failure can be reproduced.
  std::mt19937 random(4);
  std::vector<RecordingBuilder> parts(3);
  RecordingBuilder whole;
  std::int32_t stamp = 0;
  for (int i = 0; i < 9000; ++i) {
    stamp += static_cast<std::int32_t>(random() % 5);
    // Roughly one event in 50 is late, though never among the first 11 of a part. Its stamp goes
    // back 400, more than the interval of 300, so it lands at least one window before the current
    // one.
    const bool late = i % 3000 > 10 && random() % 50 == 0;
    const auto evt = static_cast<std::int32_t>(random() % 3);
    const auto dwell = static_cast<std::uint32_t>(random() % 5000);
    const auto mill = static_cast<std::uint32_t>(random() % 100000);
    const testing::Event event{1,
                               evt,
                               late ? stamp - 400 : stamp,
                               0,
                               evt == 1 ? static_cast<std::uint32_t>(stamp) : dwell,
                               mill};
    // Dividing by 3000 puts events 0–2999, 3000–5999 and 6000–8999 into three consecutive parts.
    parts[static_cast<std::size_t>(i / 3000)].event(event);
    whole.event(event);
  }
  const std::vector<std::string> args{"--interval", "300", "--by", "evt", "--format", "json"};
  const auto run = [&args](std::vector<std::string> inputs) {
    std::vector<std::string> all = args;
    all.insert(all.end(), inputs.begin(), inputs.end());
    const RunResult result = runKumvStats(all);
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    EXPECT_EQ(result.errorOutput, "");
    // The figures; a merge keeps more windows whole than one scan does.
    json windows = json::parse(result.output)["merged"]["windows"];
    for (json& row : windows["rows"]) {
      // The states are dropped before comparing: a merge of summaries keeps more windows whole
      // than one scan of the whole does, so the states differ even where the figures agree.
      row["dwell"].erase("state");
      row["mill"].erase("state");
    }
    return windows;
  };
  const json expected = run({write("whole.mnv", whole)});
  std::vector<std::string> summaries;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string name = std::array<const char*, 3>{"p0", "p1", "p2"}[i];
    std::vector<std::string> one = args;
    one.push_back(write(name + ".mnv", parts[i]));
    summaries.push_back(summaryOf(name + ".json", one));
  }
  EXPECT_EQ(run(summaries), expected);
  // The same summaries in another order must give the same windows, so the merge may not depend on
  // input order.
  EXPECT_EQ(run({summaries[2], summaries[0], summaries[1]}), expected);
  // A summary of two parts with the third.
  std::vector<std::string> two = args;
  two.insert(two.end(), {summaries[1], summaries[2]});
  // A summary made from two summaries is itself merged with the third, so summaries can nest.
  const std::string pair = summaryOf("p12.json", two);
  EXPECT_EQ(run({pair, summaries[0]}), expected);
}

TEST_F(Windows, ASummaryOfAnotherIntervalIsRefusedAndOfOtherPercentilesHasNone) {
  RecordingBuilder recording;
  for (std::int32_t i = 0; i < 100; ++i) {
    // This is 100 events at stamps 0 to 99 with dwell equal to the stamp, making 10 windows of 10
    // at interval 10.
    recording.event({1, 2, i, 0, static_cast<std::uint32_t>(i), 1});
  }
  const std::string path = write("r.mnv", recording);
  const std::string summary = summaryOf("s.json", {"--interval", "10", "--format", "json", path});
  expectOtherIntervalRefused(summary, "--interval 10", "20");
  const std::string plain = summaryOf("plain.json", {"--format", "json", path});
  // A summary made without --interval is refused too, named as "no --interval".
  expectOtherIntervalRefused(plain, "no --interval", "10");
  // Without --interval the windows are not asked for.
  EXPECT_EQ(runKumvStats({summary}).exitStatus, 0);
  // Other percentiles: the windows kept whole (the first and last) have
  // them, the rest not.
  const RunResult percentiles =
      runKumvStats({"--interval", "10", "--percentiles", "50,75", "--format", "json", summary});
  ASSERT_EQ(percentiles.exitStatus, 0) << percentiles.errorOutput;
  const json rows = json::parse(percentiles.output)["merged"]["windows"]["rows"];
  ASSERT_EQ(rows.size(), 10U);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool edge = i == 0 || i == 9;
    EXPECT_EQ(rows[i]["dwell"]["percentiles"].is_null(), !edge) << i;
  }
  // The last window's dwells are 90 to 99. Of ten values, the 5th is 94 and the 8th is 97, the
  // nearest ranks for 50 and 75.
  EXPECT_EQ(rows[9]["dwell"]["percentiles"], json({{"50", 94}, {"75", 97}}));
}

// A summary of an input that could not be read says what its run was made
// with, as one of events does: read back with the same options, it is
// refused only for the input it could not read.
TEST_F(Windows, ASummaryOfAnInputNotReadCarriesTheRunsOptions) {
  const std::string missing = (fs::path(dir_) / "missing.mnv").string();
  const std::vector<std::string> args{"--interval", "10", "--top", "2", "--tid", "1"};
  std::vector<std::string> make = args;
  make.insert(make.end(), {"--format", "json", missing});
  const RunResult made = runKumvStats(make);
  // A missing input exits with 1 but still writes a JSON document, and its file entry and merged
  // part both record the options.
  ASSERT_EQ(made.exitStatus, 1) << made.errorOutput;
  const json document = json::parse(made.output);
  for (const json& summary : {document["files"][0], document["merged"]}) {
    EXPECT_EQ(summary.value("selection", json()), "--tid 1");
    EXPECT_EQ(summary.value("top", json()), 2);
    EXPECT_EQ(summary.value("windows", json::object()).value("interval", json()), 10);
  }
  const std::string summary = "json:" + writeText("s.json", made.output);
  std::vector<std::string> read = args;
  read.push_back(summary);
  const RunResult back = runKumvStats(read);
  // Read back with the same options, only the recorded failure to open is reported, prefixed by
  // the summary's name; no interval mismatch is raised.
  EXPECT_EQ(back.exitStatus, 1);
  EXPECT_EQ(posixErrorText(back.errorOutput),
            "kumv-stats: " + summary + ": " + missing +
                ": cannot open: No such file or directory (code 2)\n");
}

// Keys pooled when a summary is read under a lower --max-groups: the closed
// windows' rows of several keys join the row 'other' without their
// percentiles, and the note gives that as the reason.
TEST_F(Windows, RowsPooledOnReadingHaveNoPercentilesAndTheNoteSaysWhy) {
  RecordingBuilder recording;
  for (std::int32_t i = 0; i < 90; ++i) {
    // This is 90 events cycling through evt 2, 3 and 4, stamps 0 to 89, making 3 windows of 30
    // with 3 keys each.
    recording.event({1, 2 + i % 3, i, 0, static_cast<std::uint32_t>(i), 1});
  }
  const std::string path = write("r.mnv", recording);
  const std::vector<std::string> args{"--interval", "30", "--by", "evt", "--percentiles", "50"};
  std::vector<std::string> make = args;
  make.insert(make.end(), {"--format", "json", path});
  const std::string summary = summaryOf("s.json", make);
  std::vector<std::string> read = args;
  read.insert(read.end(), {"--max-groups", "1", "--format", "json", summary});
  const RunResult pooled = runKumvStats(read);
  ASSERT_EQ(pooled.exitStatus, 0) << pooled.errorOutput;
  EXPECT_EQ(pooled.errorOutput,
            "kumv-stats: " + summary +
                ": 1 window has no percentiles (shown as -): events of more than one input or "
                "of several keys pooled in the row 'other', not all of them kept whole, or of a "
                "json: summary made with other --percentiles; counts and maxima are exact\n"
                "kumv-stats: " +
                summary + ": 2 keys beyond --max-groups 1 pooled in the row 'other'\n");
  // The middle window, closed in the scan, is the one without.
  const json rows = json::parse(pooled.output)["merged"]["windows"]["rows"];
  // Six rows are one kept key plus 'other' for each of the 3 windows, so rows[3] is the middle
  // window's 'other'.
  ASSERT_EQ(rows.size(), 6U);
  EXPECT_EQ(rows[3]["group"], "other");
  EXPECT_EQ(rows[3]["start"], 30);
  EXPECT_TRUE(rows[3]["dwell"]["percentiles"].is_null());
  // With evt 2 kept, the last 'other' pools the 20 events of 61 to 89 whose index mod 3 is 1 or 2.
  // Their 10th value is 74.
  EXPECT_EQ(rows[5]["dwell"]["percentiles"], json({{"50", 74}}));
}

// One tampering case: the name used for the trace and the file, the change made to the windows
// object, and the problem text that must follow "not a summary:".
struct WindowTamper {
  const char* name;
  void (*tamper)(json& windows);
  const char* problem;
};

TEST_F(Windows, ATamperedWindowIsRefusedNamingTheMember) {
  RecordingBuilder recording;
  for (std::int32_t i = 0; i < 60; ++i) {
    recording.event(
        {1, 2 + i % 2, i * 7 - (i == 30 ? 100 : 0), 0, static_cast<std::uint32_t>(i), 1});
  }
  const std::string path = write("r.mnv", recording);
  const std::vector<std::string> args{"--interval", "100", "--by", "evt"};
  std::vector<std::string> make = args;
  make.insert(make.end(), {"--format", "json", path});
  // The run's exit status is not checked. Every case starts from a copy of this parsed document.
  const json made = json::parse(runKumvStats(make).output);
  const WindowTamper cases[] = {
      {"CountOfARow", [](json& w) { w["rows"][2]["count"] = 9; },
       "merged.windows.rows: the count or maxima of a group are not those of its rows"},
      {"PercentileOfAFigureRow",
       [](json& w) { w["rows"][2]["dwell"]["percentiles"]["50"] = 100000; },
       "merged.windows.rows[2].dwell.percentiles.50: not a whole number up to the maximum"},
      {"PercentilesOutOfOrder", [](json& w) { w["rows"][2]["mill"]["percentiles"]["90"] = 0; },
       "merged.windows.rows[2].mill.percentiles.90: not in order with the other percentiles and "
       "the maximum"},
      {"LastRankBelowTheMax",
       [](json& w) {
         json& dwell = w["rows"][2]["dwell"];
         // Setting the 99.99 percentile one below the maximum is refused as out of order, so the
         // top rank must reach the maximum.
         dwell["percentiles"]["99.99"] = dwell["max"].get<int>() - 1;
       },
       "merged.windows.rows[2].dwell.percentiles.99.99: not in order with the other percentiles "
       "and the maximum"},
      {"PercentileBesideAState", [](json& w) { w["rows"][0]["mill"]["percentiles"]["50"] = 0; },
       "merged.windows.rows[0].mill.percentiles.50: not that of its state"},
      {"StartOffTheInterval", [](json& w) { w["rows"][1]["start"] = 101; },
       "merged.windows.rows[1].start: not the stamps of a window of the interval"},
      {"RowsOutOfOrder", [](json& w) { std::swap(w["rows"][0], w["rows"][2]); },
       "merged.windows.rows[1]: not in order after the row before"},
      {"LateRowWithoutState", [](json& w) { w["rows"].back()["dwell"].erase("state"); },
       "merged.windows.rows[10].mill: not of the same kind as dwell"},
      {"WindowCount", [](json& w) { w["windows"] = 3; },
       "merged.windows.windows: not the count of the windows of the rows"},
      {"UnknownMember", [](json& w) { w["rows"][0]["extra"] = 1; },
       "merged.windows.rows[0].extra: not a member kumv-stats writes"},
  };
  for (const WindowTamper& c : cases) {
    SCOPED_TRACE(c.name);
    // Copying per case keeps one tampering from carrying into the next.
    json document = made;
    c.tamper(document["merged"]["windows"]);
    const std::string name = "json:" + writeText(std::string(c.name) + ".json", document.dump());
    std::vector<std::string> read = args;
    read.push_back(name);
    const RunResult result = runKumvStats(read);
    // Every tampered summary exits with 1, and the message names the JSON path of the member at
    // fault.
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errorOutput, "kumv-stats: " + name + ": not a summary: " + c.problem + "\n");
  }
}

}  // namespace
}  // namespace kumv
