// kumv-stats' selection of events and counts above a limit, end to end: the
// built program on real files against a recording of only the selected
// events, merges and their refusals, a selection of nothing in every
// format, and the option errors.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "test_names.h"
#include "text_lines.h"
#include "usage_case.h"

namespace kumv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Event;
using testing::RecordingBuilder;
using testing::runKumvStats;
using testing::RunResult;
using testing::UsageCase;

// Fixture whose folder holds two subfolders: "all" for recordings of every event and "only" for
// recordings of just the selected events. Runs in each folder then name their input by the same
// relative name, r.mnv.
class Selection : public testing::FolderTest {
 public:
  Selection() : FolderTest("kumv-stats-selection-") {}
  void SetUp() override {
    FolderTest::SetUp();
    // An ASSERT inside the base SetUp returns only from that call, so the fatal failure is checked
    // here before folders are made in a folder that may not exist.
    if (HasFatalFailure()) return;
    // create_directories returns true only when it made the folder, so this also asserts that
    // neither subfolder was already there.
    ASSERT_TRUE(fs::create_directories(fs::path(dir_) / "all"));
    ASSERT_TRUE(fs::create_directories(fs::path(dir_) / "only"));
  }
  // The program run in a folder of the test's.
  RunResult runIn(const std::string& folder, const std::vector<std::string>& args) const {
    // The folder is the working directory of the run, so a relative input such as r.mnv names the
    // file written there by write("all/r.mnv", ...).
    return testing::runKumvStatsIn(path(folder), args);
  }
};

// Events of six codes, forty threads (some negative) and three priorities,
// code 1 among them with its stamp in the dwell field, and skipped records.
std::vector<Event> someEvents(std::size_t count) {
  // A fixed seed gives the same events on every call, so the "all" and "only" recordings built
  // from one call to someEvents agree event for event.
  std::mt19937 random(11);
  std::vector<Event> events;
  for (std::size_t i = 0; i < count; ++i) {
    // List-initialisation evaluates its clauses left to right, so the draws always land in the
    // same fields: tid -10 to 29, code 0 to 5, stamp i*5, priority 0 to 2. One dwell in ten is a
    // full 32-bit draw and the rest are below 4000; mill is below 9000.
    events.push_back({static_cast<std::int32_t>(random() % 40) - 10,
                      static_cast<std::int32_t>(random() % 6), static_cast<std::int32_t>(i * 5),
                      static_cast<std::int32_t>(random() % 3),
                      static_cast<std::uint32_t>(random() % 10 == 0 ? random() : random() % 4000),
                      static_cast<std::uint32_t>(random() % 9000)});
  }
  return events;
}

// Keeps every event that take accepts. The skipped record before events 0, 97, 194 and so on is
// written whatever take says, so the whole and the selected recordings have the same skipped
// records.
RecordingBuilder recordingOf(const std::vector<Event>& events, bool (*take)(const Event&)) {
  RecordingBuilder builder;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i % 97 == 0) builder.record(7, 16, 8);
    if (take(events[i])) builder.event(events[i]);
  }
  return builder;
}

// The filter for the "all" recordings: every event is kept.
bool every(const Event&) { return true; }
// --tid -3-4,20 --stamp 1000:40000 --dwell :3000, code 1 by its stamp in
// the dwell field and a dwell time of 0.
bool selected(const Event& e) {
  // Code 1 is filtered on its dwell field as its stamp, and its dwell is taken as 0. For example,
  // code 1 with dwell 2500 and thread 2 has stamp 2500, which lies in 1000:40000, and dwell 0,
  // which is at most 3000, so it is selected whatever its real stamp.
  const std::int32_t stamp = e.evt == 1 ? static_cast<std::int32_t>(e.dwell) : e.stamp;
  const std::uint32_t dwell = e.evt == 1 ? 0 : e.dwell;
  // Both ends of each band are inclusive, and ":3000" has no lower end. "-3-4" is the range -3 to
  // 4, so thread -3 is selected and thread -4 is not.
  return ((e.tid >= -3 && e.tid <= 4) || e.tid == 20) && stamp >= 1000 && stamp <= 40000 &&
         dwell <= 3000;
}

// The threads are given here as "20,-3-4", while the program's outputs are expected to show them
// as kSelectionText writes them, "-3-4,20".
const std::vector<std::string> kSelection{"--tid",      "20,-3-4", "--stamp",
                                          "1000:40000", "--dwell", ":3000"};
constexpr const char* kSelectionText = "--tid -3-4,20 --stamp 1000:40000 --dwell :3000";

// a is taken by value so that a braced list can be passed and extended in place; the result is a
// followed by b.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both recordings come from the same 20,000 events, so any difference in the output can come only
// from the selection.
TEST_F(Selection, TheWholeOutputIsThatOfARecordingOfOnlyTheSelectedEvents) {
  const std::vector<Event> events = someEvents(20000);
  write("all/r.mnv", recordingOf(events, every));
  write("only/r.mnv", recordingOf(events, selected));
  // One single-field grouping and one two-field grouping, each compared as a whole CSV output.
  for (const char* by : {"evt", "tid,prio"}) {
    SCOPED_TRACE(by);
    // The run over every event, with the selection and --above 2000, in the "all" folder.
    const RunResult chosen = runIn(
        "all", joined({"--by", by, "--format", "csv", "--above", "2000", "r.mnv"}, kSelection));
    ASSERT_EQ(chosen.exitStatus, 0) << chosen.errorOutput;
    // The reference has every event selected: it counts above the limit
    // alone, and its rows gain the selection column.
    const RunResult reference =
        runIn("only", {"--by", by, "--format", "csv", "--above", "2000", "r.mnv"});
    ASSERT_EQ(reference.exitStatus, 0) << reference.errorOutput;
    std::string expected;
    bool heading = true;
    // Builds the expected output from the reference by inserting the selection column before the
    // last three columns of each line.
    for (const std::string& line : testing::linesOf(reference.output)) {
      // Before the three columns of the counts above the limit.
      std::size_t above = line.size();
      // Three searches back from the end find the third comma from the right. For "a,b,c,d,e"
      // (size 9) they give 7, then 5, then 3, so the kept prefix is "a,b" and ",c,d,e" follows the
      // new column.
      for (int i = 0; i < 3; ++i) above = line.rfind(',', above - 1);
      expected += line.substr(0, above);
      // Quoted: the selection has a comma.
      expected += heading ? std::string(",selection") : std::string(",\"") + kSelectionText + '"';
      expected += line.substr(above) + '\n';
      // Only the first line of the reference is the heading; every later line is a data row.
      heading = false;
    }
    // The whole output is compared, so every count, statistic and count above the limit must be
    // that of the selected events alone.
    EXPECT_EQ(chosen.output, expected);
  }
}

TEST_F(Selection, EveryFormatSaysWhatWasSelected) {
  write("all/r.mnv", recordingOf(someEvents(3000), every));
  // The limit names dwell only, so only dwell has a count above it; the text run also writes an
  // HTML page.
  const std::vector<std::string> args = joined({"--above", "dwell=2500", "r.mnv"}, kSelection);
  const RunResult text = runIn("all", joined(args, {"--html", "page.html"}));
  ASSERT_EQ(text.exitStatus, 0) << text.errorOutput;
  const auto lines = testing::linesOf(text.output);
  ASSERT_GE(lines.size(), 7u);
  // rfind(prefix, 0) == 0 tests that the line starts with the prefix; the number of events
  // selected follows it.
  EXPECT_EQ(lines[1].rfind(std::string("selected by ") + kSelectionText + ": ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[5], "events above --above dwell=2500");
  EXPECT_EQ(lines[6].rfind("field  group  limit  count  above limit  ", 0), 0u) << lines[6];
  EXPECT_TRUE(lines[6].ends_with(" share")) << lines[6];
  std::ifstream page(path("all/page.html"));
  // Reads the whole page through stream iterators.
  const std::string html{std::istreambuf_iterator<char>(page), {}};
  EXPECT_NE(html.find(std::string("Events selected by ") + kSelectionText + ": "),
            std::string::npos);
  // The page writes the limit with a thousands separator.
  EXPECT_NE(html.find("<th>above 2,500</th>"), std::string::npos);

  const RunResult document = runIn("all", joined(args, {"--format", "json"}));
  const json summary = json::parse(document.output);
  EXPECT_EQ(summary["merged"]["selection"], kSelectionText);
  // above_limits holds only the fields that were given a limit.
  EXPECT_EQ(summary["merged"]["above_limits"], json({{"dwell", 2500}}));
  const json& dwell = summary["merged"]["groups"][0]["dwell"];
  // The share is checked as the division of the two JSON numbers, as doubles.
  EXPECT_EQ(dwell["above_limit"]["share"].get<double>(),
            dwell["above_limit"]["count"].get<double>() / dwell["count"].get<double>());
  // mill had no limit, so its statistics carry no above_limit member.
  EXPECT_FALSE(summary["merged"]["groups"][0]["mill"].contains("above_limit"));

  // hgrm: each block's comment line.
  const RunResult hgrm = runIn("all", joined(args, {"--format", "hgrm"}));
  ASSERT_EQ(hgrm.exitStatus, 0) << hgrm.errorOutput;
  const auto hgrmLines = testing::linesOf(hgrm.output);
  ASSERT_FALSE(hgrmLines.empty());
  // The first hgrm block is dwell of the single group "all"; its comment line ends with the
  // selection.
  EXPECT_EQ(hgrmLines[0],
            std::string("# dwell, group all, input r.mnv, selected by ") + kSelectionText);
}

// No event of someEvents has code 99 (their codes are 0 to 5), so --evt 99 selects nothing.
TEST_F(Selection, ASelectionOfNothingGivesEmptyRowsInEveryFormat) {
  write("all/r.mnv", recordingOf(someEvents(500), every));
  // An empty recording, whose text output is the reference for a selection of nothing.
  write("all/empty.mnv", RecordingBuilder());
  const std::vector<std::string> nothing{"--evt", "99", "--above", "0"};
  // Without a grouping, a row of count 0 for each field, as an empty recording gives.
  const RunResult text = runIn("all", joined(nothing, {"r.mnv"}));
  // The same --above 0 as the selected run, so the two outputs have the same columns.
  const RunResult empty = runIn("all", {"--above", "0", "empty.mnv"});
  ASSERT_EQ(text.exitStatus, 0) << text.errorOutput;
  const auto got = testing::linesOf(text.output);
  const auto want = testing::linesOf(empty.output);
  // The selected run's text has exactly one more line: the "selected by" line at index 1.
  ASSERT_EQ(got.size(), want.size() + 1);
  EXPECT_EQ(got[1], "selected by --evt 99: 0 of 500 events");
  // Compares from the second line of the empty run's output against the third line on of the
  // selected run's, skipping the first lines (which name different files) and the selection line.
  EXPECT_TRUE(std::equal(want.begin() + 1, want.end(), got.begin() + 2));
  const RunResult grouped = runIn("all", joined(nothing, {"--by", "tid", "r.mnv"}));
  EXPECT_EQ(grouped.exitStatus, 0);
  // With a grouping there are no rows at all, and the text is expected to say "no events" on a
  // line of its own.
  EXPECT_NE(grouped.output.find("\nno events\n"), std::string::npos) << grouped.output;
  // No heading of a table without rows.
  EXPECT_EQ(grouped.output.find("events above"), std::string::npos) << grouped.output;

  const RunResult csv = runIn("all", joined(nothing, {"--format", "csv", "r.mnv"}));
  ASSERT_EQ(csv.exitStatus, 0);
  const auto rows = testing::linesOf(csv.output);
  // The CSV output has a heading and one row each for dwell and mill.
  ASSERT_EQ(rows.size(), 3u);
  // The row of count 0 has empty statistic cells. "--evt 99" needs no quotes because it has no
  // comma, and the last three cells are the limit 0, a count above of 0 and an empty share.
  EXPECT_EQ(rows[1], "input,r.mnv,all,dwell,0,,,,,,,,,,--evt 99,0,0,");
  const RunResult document = runIn("all", joined(nothing, {"--format", "json", "r.mnv"}));
  ASSERT_EQ(document.exitStatus, 0);
  // With a count of 0 the share has no value and is written as null, not as a division by zero.
  EXPECT_EQ(json::parse(document.output)["merged"]["groups"][0]["dwell"]["above_limit"],
            json({{"count", 0}, {"share", nullptr}}));
  const RunResult page =
      runIn("all", joined(nothing, {"--by", "evt", "--html", "p.html", "r.mnv"}));
  EXPECT_EQ(page.exitStatus, 0);
  // The page is still written when no group has a row.
  EXPECT_TRUE(fs::file_size(path("all/p.html")) > 0);
  // A baseline of nothing too: nothing to compare, no failure.
  const RunResult compared = runIn("all", joined(nothing, {"--baseline", "r.mnv", "r.mnv"}));
  EXPECT_EQ(compared.exitStatus, 0) << compared.errorOutput;
}

TEST_F(Selection, SummariesMergeOnlyWithTheSameSelectionAndLimits) {
  const std::vector<Event> events = someEvents(6000);
  // The first 2,500 events go to one part and the remaining 3,500 to the other; each part gets its
  // own skipped records from recordingOf.
  const std::vector<Event> first(events.begin(), events.begin() + 2500);
  const std::vector<Event> second(events.begin() + 2500, events.end());
  write("all/whole.mnv", recordingOf(events, every));
  write("all/a.mnv", recordingOf(first, every));
  write("all/b.mnv", recordingOf(second, every));
  // The options the summary a.json is made with: grouping, limit and selection.
  const std::vector<std::string> made = joined({"--by", "evt", "--above", "2000"}, kSelection);
  const RunResult part = runIn("all", joined(made, {"--format", "json", "a.mnv"}));
  ASSERT_EQ(part.exitStatus, 0);
  // Written in binary mode so that the JSON bytes reach the file unchanged.
  std::ofstream(path("all/a.json"), std::ios::binary) << part.output;

  // Split parts, one as a summary, merge to the whole; the selection
  // written otherwise is the same selection.
  std::vector<std::string> same = made;
  // "20,-3,-2-4" is the same set of threads as "20,-3-4" spelled another way; the merge below is
  // expected to accept it.
  same[std::find(same.begin(), same.end(), "20,-3-4") - same.begin()] = "20,-3,-2-4";
  const RunResult whole = runIn("all", joined(made, {"--format", "json", "whole.mnv"}));
  // One part comes as a summary and one as a recording, and their merge must equal the whole
  // recording's groups.
  const RunResult merged = runIn("all", joined(same, {"--format", "json", "json:a.json", "b.mnv"}));
  ASSERT_EQ(merged.exitStatus, 0) << merged.errorOutput;
  EXPECT_EQ(json::parse(merged.output)["merged"]["groups"],
            json::parse(whole.output)["merged"]["groups"]);

  struct Refusal {
    std::vector<std::string> args;
    std::string message;
  };
  // The common tail of each refusal for a different selection; each message ends with a newline.
  const std::string otherSelection = "; summaries of different selections do not merge\n";
  // The common tail of each refusal for a different --above.
  const std::string otherLimit = " as this run; its counts above the limit are not this run's\n";
  // The four refusals are: another selection, no selection, another single limit, and the same
  // number given as a dwell-only limit.
  const std::vector<Refusal> refusals{
      {{"--by", "evt", "--above", "2000", "--tid", "4"},
       std::string("made with ") + kSelectionText + ", not --tid 4 as this run" + otherSelection},
      {{"--by", "evt", "--above", "2000"},
       std::string("made with ") + kSelectionText + "; this run has no selection" + otherSelection},
      {joined({"--by", "evt", "--above", "2001"}, kSelection),
       "made with --above 2000, not --above 2001" + otherLimit},
      {joined({"--by", "evt", "--above", "dwell=2000"}, kSelection),
       "made with --above 2000, not --above dwell=2000" + otherLimit},
  };
  for (const Refusal& refusal : refusals) {
    // Each refusal reads only a.json, which was made with kSelection and --above 2000.
    const RunResult refused = runIn("all", joined(refusal.args, {"json:a.json"}));
    // Exit status 1, and the whole of standard error is the one message naming the summary.
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.errorOutput, "kumv-stats: json:a.json: " + refusal.message);
  }
  // A summary without a selection, read by a run with one.
  const RunResult plain = runIn("all", {"--by", "evt", "--format", "json", "b.mnv"});
  std::ofstream(path("all/b.json"), std::ios::binary) << plain.output;
  // A run with a selection may not read a summary made without one.
  const RunResult refused = runIn("all", {"--by", "evt", "--evt", "3", "json:b.json"});
  EXPECT_EQ(refused.errorOutput,
            "kumv-stats: json:b.json: made with no selection, not --evt 3 as "
            "this run" +
                otherSelection);
  // A run with --above may not read a summary made without it, because the summary has no counts
  // above the limit.
  const RunResult withAbove = runIn("all", {"--by", "evt", "--above", "5", "json:b.json"});
  EXPECT_EQ(withAbove.errorOutput,
            "kumv-stats: json:b.json: made with no --above, not --above 5" + otherLimit);
  // Without --above a summary's counts above are not needed: it is read.
  const RunResult read = runIn("all", joined({"--by", "evt", "json:a.json"}, kSelection));
  EXPECT_EQ(read.exitStatus, 0) << read.errorOutput;
}

TEST_F(Selection, ATamperedCountAboveIsRefused) {
  write("all/r.mnv", recordingOf(someEvents(300), every));
  // No grouping, so groups[0] is the single group of all 300 events.
  const RunResult made = runIn("all", {"--above", "100", "--format", "json", "r.mnv"});
  json document = json::parse(made.output);
  // Each change is a captureless lambda, so it converts to the plain function pointer held here.
  struct Tamper {
    void (*change)(json&);
    const char* problem;
  };
  // 301 exceeds the field's count of 300. The other four cases drop mill's count above, drop
  // above_limits, empty above_limits, and make the selection a number.
  const Tamper tampers[] = {
      {[](json& d) { d["merged"]["groups"][0]["dwell"]["above_limit"]["count"] = 301; },
       "merged.groups[0].dwell.above_limit.count: more than the field's count"},
      {[](json& d) { d["merged"]["groups"][0]["mill"].erase("above_limit"); },
       "merged.groups: mill: a group without its count above"},
      {[](json& d) { d["merged"].erase("above_limits"); },
       "merged.groups: dwell: a count above without merged.above_limits"},
      {[](json& d) { d["merged"]["above_limits"] = json::object(); },
       "merged.above_limits: no limit"},
      {[](json& d) { d["merged"]["selection"] = 3; }, "merged.selection: not a selection"},
  };
  for (const Tamper& tamper : tampers) {
    // A fresh copy for each case, so each problem is the only one in its document.
    json changed = document;
    tamper.change(changed);
    std::ofstream(path("all/t.json"), std::ios::binary) << changed.dump();
    // The run uses the same --above 100 the summary was made with, so a limit mismatch is not what
    // is reported.
    const RunResult result = runIn("all", {"--above", "100", "json:t.json"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.errorOutput,
              std::string("kumv-stats: json:t.json: not a summary: ") + tamper.problem + "\n");
  }
}

// One test per case of an option error, named by the case.
class SelectionUsage : public ::testing::TestWithParam<UsageCase> {};

// testing::expectUsage receives the case's arguments and its expected message.
TEST_P(SelectionUsage, ExitsWith2AndTheUsage) { testing::expectUsage(GetParam()); }

// "f" is never written, so each case's expected result is its option error and nothing about
// reading a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionUsage,
    ::testing::Values(
        UsageCase{"ReversedRange",
                  {"--tid", "5--3", "f"},
                  "kumv-stats: --tid: '5--3' is a range whose end is below its start"},
        UsageCase{
            "EmptyItem", {"--evt", "3,,4", "f"}, "kumv-stats: --evt: an empty item in '3,,4'"},
        UsageCase{"NotANumber",
                  {"--prio", "high", "f"},
                  "kumv-stats: --prio: 'high' is not a whole number or a range of them (3, 10-20, "
                  "-5--1)"},
        UsageCase{"BandWithoutColon",
                  {"--mill", "50", "f"},
                  "kumv-stats: --mill: '50' is not a band FROM:TO (1000:5000, 1000:, :5000)"},
        UsageCase{"NegativeDwell",
                  {"--dwell=-5:", "f"},
                  "kumv-stats: --dwell: '-5' is not a whole number from 0 to 4294967295"},
        UsageCase{"GivenTwice",
                  {"--evt", "3", "--evt", "4", "f"},
                  "kumv-stats: --evt is given more than once"},
        UsageCase{"AboveNotANumber",
                  {"--above", "fast", "f"},
                  "kumv-stats: --above: 'fast' is not a time from 0 to 4294967295, nor dwell=V "
                  "and/or mill=W (1000, dwell=1000,mill=50)"}),
    testing::caseName);

}  // namespace
}  // namespace kumv
