// kumv-stats --top through the built program: the places it lists are the
// lines KUMV -D prints for them, whole outputs byte for byte, a summary of a
// smaller N, and the command line's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "process_runner.h"
#include "recording_builder.h"
#include "test_folder.h"
#include "text_lines.h"

namespace kumv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RecordingBuilder;
using testing::runKumvStats;
using testing::runKumvStatsIn;
using testing::RunResult;

// Fixture for every test here; write() and dir_, used below, come from FolderTest.
class SlowestEndToEnd : public testing::FolderTest {
 public:
  SlowestEndToEnd() : FolderTest("kumv-slowest-") {}
};

// Every occurrence of `from` in `text` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // The next search starts after the inserted text, not after the match, so a `to` that contains
  // `from` is not scanned again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// KUMV -D's lines by record number: its dump lines, and the skip messages
// that name the records between them.
std::map<std::int64_t, std::string> dumpLines(const std::string& output) {
  std::map<std::int64_t, std::string> lines;
  // Holds the number of the last record seen. A skip message sets it outright, since a skipped
  // record has no dump line, and each '+' line takes the next number: '+' lines for records 1 and
  // 2, a message naming 3, then a '+' line give keys 1, 2, 3 and 4.
  std::int64_t record = 0;
  // Anchored at the start of the line; the record number is captured as group 1.
  const std::regex skipped("^MNV010[35][IW]: Skipping record ([0-9]+) ");
  for (const std::string& line : testing::linesOf(output)) {
    std::smatch match;
    if (std::regex_search(line, match, skipped)) {
      record = std::stoll(match[1]);
      lines[record] = line;
    } else if (line.starts_with('+')) {
      lines[++record] = line;
    }
  }
  return lines;
}

// The dump line KUMV prints for an event listed in JSON: all six fields as
// signed numbers, the stamp padded to seven characters.
std::string dumpLineOf(const json& event) {
  char line[200];
  // The line begins with a literal '+', which is how dumpLines spots it, so stamp 5 gives +0000005
  // and -201 gives +-000201. dwell and mill are read unsigned and wrapped to int, so 4000000000
  // prints as -294967296.
  std::snprintf(line, sizeof line, "+%07d, TID=%d, Evt=%d, Prio=%d, Dwell=%d, Mill=%d.",
                event["stamp"].get<int>(), event["tid"].get<int>(), event["evt"].get<int>(),
                event["prio"].get<int>(), static_cast<int>(event["dwell"].get<std::uint32_t>()),
                static_cast<int>(event["mill"].get<std::uint32_t>()));
  return line;
}

// Reads the four bytes at `at` with bytes[at] lowest and bytes[at+3] highest; the caller must keep
// at+4 within the vector.
std::uint32_t word(const std::vector<char>& bytes, std::uint64_t at) {
  std::uint32_t value = 0;
  // The unsigned char cast stops a byte of 0x80 or more from sign-extending into the upper bits
  // where char is signed.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Every event in every full list must match both KUMV -D's line for its record and the bytes at
// its offset, in a file where other records shift the numbering.
TEST_F(SlowestEndToEnd, ListedPlacesAreTheLinesKumvDumpsForThem) {
  // Fixed seed, so every run builds the same recording and expects the same lists.
  std::mt19937 engine(5);
  const auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  RecordingBuilder recording;
  for (int i = 0; i < 6000; ++i) {
    // Before about one event in 29, a 12-byte type 5 record, and before about one in 41, a 40-byte
    // type 1 record, so neither record numbers nor offsets follow from the event index.
    if (random() % 29 == 0) recording.record(5, 12, 4);
    if (random() % 41 == 0) recording.record(1, 40, 32);
    const auto evt = static_cast<std::int32_t>(random() % 4);
    // Dwell is mostly below 300, but about one draw in 50 takes a full 32-bit value; about one
    // mill in 90 is 4000000000, beyond int range, which exercises the wrapping in dumpLineOf.
    const std::uint32_t dwell = random() % 50 == 0 ? random() : random() % 300;
    // tid runs from -3 to 3, stamp from -3000 to 2999 and prio from 0 to 2.
    recording.event({static_cast<std::int32_t>(random() % 7) - 3, evt, i - 3000,
                     static_cast<std::int32_t>(random() % 3), dwell,
                     random() % 90 == 0 ? 4000000000u : random() % 200});
  }
  // Leaves the last event 3 bytes short.
  recording.cut(3);
  const std::string path = write("rec.mnv", recording);
  std::ifstream file(path, std::ios::binary);
  // The whole file as bytes, for checking each listed offset below.
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};

  // evt takes four values, 0 to 3, so there are four groups, and 6000 events leave each far more
  // than 25, so every list should be full.
  const RunResult stats = runKumvStats({"--top", "25", "--by", "evt", "--format", "json", path});
  EXPECT_EQ(stats.exitStatus, 3) << stats.errorOutput;  // the cut record
  const json document = json::parse(stats.output);
  const RunResult dump = testing::runKumv({path, "-D"});
  const std::map<std::int64_t, std::string> lines = dumpLines(dump.output);
  std::size_t checked = 0;
  for (const json& group : document["merged"]["groups"]) {
    for (const char* field : {"dwell", "mill"}) {
      ASSERT_EQ(group["slowest"][field].size(), 25u);
      for (const json& event : group["slowest"][field]) {
        const auto record = event["record"].get<std::int64_t>();
        // A listed record missing from the dump would mean the two programs number records
        // differently.
        ASSERT_TRUE(lines.contains(record)) << record;
        EXPECT_EQ(lines.at(record), dumpLineOf(event)) << "record " << record;
        // The offset is the event's header in the file.
        const auto offset = event["offset"].get<std::uint64_t>();
        // Keeps the reads below inside the file. The builder's event words are type, length, tid,
        // evt, stamp, prio, dwell and mill, so tid is at +8 and mill at +28.
        ASSERT_LE(offset + 32, bytes.size());
        EXPECT_EQ(word(bytes, offset), 1u);
        EXPECT_EQ(word(bytes, offset + 4), 32u);
        // tid was stored as the unsigned word of a possibly negative value, so it is cast back
        // before comparing.
        EXPECT_EQ(static_cast<std::int32_t>(word(bytes, offset + 8)), event["tid"].get<int>());
        EXPECT_EQ(word(bytes, offset + 28), event["mill"].get<std::uint32_t>());
        ++checked;
      }
    }
  }
  // Four groups, two fields, 25 events each: 200 checks. The count fails if a group or a list is
  // absent from the JSON.
  EXPECT_EQ(checked, 4u * 2 * 25);
}

// Two small recordings: ties within a file and across both, an event of
// code 1, a skipped record.
std::vector<std::string> writeTwo(const SlowestEndToEnd& test) {
  // a.mnv has 32-byte events at offsets 0 and 32, the 12-byte record at 64 and events at 76 and
  // 108, 140 bytes in all; its records are numbered 1 to 5, and 3 is skipped.
  RecordingBuilder a;
  a.event({1, 3, 100, 0, 500, 20});
  a.event({2, 3, 101, 0, 700, 20});
  a.record(5, 12, 4);
  a.event({1, 1, 0, 0, 900, 5});  // code 1: stamp 900, dwell 0
  a.event({3, 3, 103, 1, 700, 30});
  RecordingBuilder b;
  // b.mnv has events at 0 and 32, 64 bytes in all. Its 700 dwell ties the two in a.mnv, and -201
  // gives a negative stamp.
  b.event({4, 3, 200, 0, 700, 10});
  b.event({5, 2, -201, 0, 50, 40});
  return {test.write("a.mnv", a), test.write("b.mnv", b)};
}

// In the expected lists, ties go to the earlier input and then to the earlier record: the merged
// evt=3 dwell list keeps a.mnv's records 2 and 5 at 700 and drops b.mnv's record 1, and in mill,
// a.mnv's record 1 takes rank 2 over record 2 at 20.
TEST_F(SlowestEndToEnd, TextOfTwoInputsAndTheirMerge) {
  writeTwo(*this);
  const RunResult result =
      runKumvStatsIn(dir_, {"--top", "2", "--by", "evt", "--percentiles", "50", "a.mnv", "b.mnv"});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  EXPECT_EQ(result.errorOutput, "");
  // The stats use the population stddev and a p50 that is the ceil(n/2)-th smallest value. a.mnv's
  // evt=3 dwell of 500, 700 and 700 gives mean 633.333, stddev sqrt(26666.7/3) = 94.281 and p50
  // 700; adding b.mnv's 700 gives mean 650 and stddev sqrt(30000/4) = 86.603.
  const std::string expected = R"(a.mnv: 140 bytes, 5 records: 4 events, 1 skipped
field  group  count  min  p50  max     mean  stddev
dwell  evt=1      1    0    0    0    0.000   0.000
mill   evt=1      1    5    5    5    5.000   0.000
dwell  evt=3      3  500  700  700  633.333  94.281
mill   evt=3      3   20   20   30   23.333   4.714
slowest by dwell, 2 events per group at most
group  rank  dwell  file   record  offset  stamp  tid  evt  prio  dwell  mill
evt=1     1      0  a.mnv       4      76    900    1    1     0      0     5
evt=3     1    700  a.mnv       2      32    101    2    3     0    700    20
evt=3     2    700  a.mnv       5     108    103    3    3     1    700    30
slowest by mill, 2 events per group at most
group  rank  mill  file   record  offset  stamp  tid  evt  prio  dwell  mill
evt=1     1     5  a.mnv       4      76    900    1    1     0      0     5
evt=3     1    30  a.mnv       5     108    103    3    3     1    700    30
evt=3     2    20  a.mnv       1       0    100    1    3     0    500    20

b.mnv: 64 bytes, 2 records: 2 events, 0 skipped
field  group  count  min  p50  max     mean  stddev
dwell  evt=2      1   50   50   50   50.000   0.000
mill   evt=2      1   40   40   40   40.000   0.000
dwell  evt=3      1  700  700  700  700.000   0.000
mill   evt=3      1   10   10   10   10.000   0.000
slowest by dwell, 2 events per group at most
group  rank  dwell  file   record  offset  stamp  tid  evt  prio  dwell  mill
evt=2     1     50  b.mnv       2      32   -201    5    2     0     50    40
evt=3     1    700  b.mnv       1       0    200    4    3     0    700    10
slowest by mill, 2 events per group at most
group  rank  mill  file   record  offset  stamp  tid  evt  prio  dwell  mill
evt=2     1    40  b.mnv       2      32   -201    5    2     0     50    40
evt=3     1    10  b.mnv       1       0    200    4    3     0    700    10

merged over 2 inputs: 204 bytes, 7 records: 6 events, 1 skipped
field  group  count  min  p50  max     mean  stddev
dwell  evt=1      1    0    0    0    0.000   0.000
mill   evt=1      1    5    5    5    5.000   0.000
dwell  evt=2      1   50   50   50   50.000   0.000
mill   evt=2      1   40   40   40   40.000   0.000
dwell  evt=3      4  500  700  700  650.000  86.603
mill   evt=3      4   10   20   30   20.000   7.071
slowest by dwell, 2 events per group at most
group  rank  dwell  file   record  offset  stamp  tid  evt  prio  dwell  mill
evt=1     1      0  a.mnv       4      76    900    1    1     0      0     5
evt=2     1     50  b.mnv       2      32   -201    5    2     0     50    40
evt=3     1    700  a.mnv       2      32    101    2    3     0    700    20
evt=3     2    700  a.mnv       5     108    103    3    3     1    700    30
slowest by mill, 2 events per group at most
group  rank  mill  file   record  offset  stamp  tid  evt  prio  dwell  mill
evt=1     1     5  a.mnv       4      76    900    1    1     0      0     5
evt=2     1    40  b.mnv       2      32   -201    5    2     0     50    40
evt=3     1    30  a.mnv       5     108    103    3    3     1    700    30
evt=3     2    20  a.mnv       1       0    100    1    3     0    500    20
)";
  // Compared whole, so column widths, alignment and the blank line between blocks are all checked.
  EXPECT_EQ(result.output, expected);
}

// In CSV, per-input rows come first, then merged rows, then slowest rows for each input and for
// the merge, with the stats cells left blank and the list cells blank in the stats rows.
TEST_F(SlowestEndToEnd, CsvRowsOfScopeSlowestAfterTheOthers) {
  const std::vector<std::string> paths = writeTwo(*this);
  // Passed as write() returned them; the output is then compared with A and B in their place, so
  // the expected text does not depend on the folder.
  const RunResult result = runKumvStats(
      {"--top", "1", "--by", "evt", "--percentiles", "50", "--format", "csv", paths[0], paths[1]});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  const std::string expected =
      R"(scope,input,group,field,count,min,max,mean,stddev,p50,rank,file,record,offset,stamp,tid,evt,prio,dwell,mill
input,A,evt=1,dwell,1,0,0,0.000000,0.000000,0,,,,,,,,,,
input,A,evt=1,mill,1,5,5,5.000000,0.000000,5,,,,,,,,,,
input,A,evt=3,dwell,3,500,700,633.333333,94.280904,700,,,,,,,,,,
input,A,evt=3,mill,3,20,30,23.333333,4.714045,20,,,,,,,,,,
input,B,evt=2,dwell,1,50,50,50.000000,0.000000,50,,,,,,,,,,
input,B,evt=2,mill,1,40,40,40.000000,0.000000,40,,,,,,,,,,
input,B,evt=3,dwell,1,700,700,700.000000,0.000000,700,,,,,,,,,,
input,B,evt=3,mill,1,10,10,10.000000,0.000000,10,,,,,,,,,,
merged,,evt=1,dwell,1,0,0,0.000000,0.000000,0,,,,,,,,,,
merged,,evt=1,mill,1,5,5,5.000000,0.000000,5,,,,,,,,,,
merged,,evt=2,dwell,1,50,50,50.000000,0.000000,50,,,,,,,,,,
merged,,evt=2,mill,1,40,40,40.000000,0.000000,40,,,,,,,,,,
merged,,evt=3,dwell,4,500,700,650.000000,86.602540,700,,,,,,,,,,
merged,,evt=3,mill,4,10,30,20.000000,7.071068,20,,,,,,,,,,
slowest,A,evt=1,dwell,,,,,,,1,A,4,76,900,1,1,0,0,5
slowest,A,evt=1,mill,,,,,,,1,A,4,76,900,1,1,0,0,5
slowest,A,evt=3,dwell,,,,,,,1,A,2,32,101,2,3,0,700,20
slowest,A,evt=3,mill,,,,,,,1,A,5,108,103,3,3,1,700,30
slowest,B,evt=2,dwell,,,,,,,1,B,2,32,-201,5,2,0,50,40
slowest,B,evt=2,mill,,,,,,,1,B,2,32,-201,5,2,0,50,40
slowest,B,evt=3,dwell,,,,,,,1,B,1,0,200,4,3,0,700,10
slowest,B,evt=3,mill,,,,,,,1,B,1,0,200,4,3,0,700,10
slowest,,evt=1,dwell,,,,,,,1,A,4,76,900,1,1,0,0,5
slowest,,evt=1,mill,,,,,,,1,A,4,76,900,1,1,0,0,5
slowest,,evt=2,dwell,,,,,,,1,B,2,32,-201,5,2,0,50,40
slowest,,evt=2,mill,,,,,,,1,B,2,32,-201,5,2,0,50,40
slowest,,evt=3,dwell,,,,,,,1,A,2,32,101,2,3,0,700,20
slowest,,evt=3,mill,,,,,,,1,A,5,108,103,3,3,1,700,30
)";
  EXPECT_EQ(replaced(replaced(result.output, paths[0], "A"), paths[1], "B"), expected);

  // With a baseline the lists come after the comparison's rows, every row
  // as wide as the header.
  const RunResult compared = runKumvStatsIn(
      dir_, {"--top", "1", "--by", "evt", "--format", "csv", "--baseline", "b.mnv", "a.mnv"});
  // b.mnv is the baseline and a.mnv the input, and the header gains p_value columns between the
  // stats and the list columns.
  EXPECT_EQ(compared.exitStatus, 0) << compared.errorOutput;
  const std::vector<std::string> rows = testing::linesOf(compared.output);
  const auto cells = [](const std::string& row) { return std::count(row.begin(), row.end(), ','); };
  for (const std::string& row : rows) EXPECT_EQ(cells(row), cells(rows.front())) << row;
  EXPECT_TRUE(
      rows.front().ends_with(",p_value,adjusted_p_value,rank,file,record,offset,stamp,tid,"
                             "evt,prio,dwell,mill"));
  // The last eight rows match two groups times two fields for each file: a.mnv's slowest rows,
  // then b.mnv's as baseline_slowest. The 30 commas cover the blank stats and comparison cells.
  EXPECT_EQ(rows[rows.size() - 8],
            "slowest,a.mnv,evt=1,dwell" + std::string(30, ',') + "1,a.mnv,4,76,900,1,1,0,0,5");
  EXPECT_EQ(rows.back(), "baseline_slowest,b.mnv,evt=3,mill" + std::string(30, ',') +
                             "1,b.mnv,1,0,200,4,3,0,700,10");
}

// A saved summary made with --top 1 keeps lists of one in a --top 3 run, with a warning; a summary
// made with a larger N is cut without one.
TEST_F(SlowestEndToEnd, SummaryOfASmallerNListsThatManyWithANote) {
  const std::vector<std::string> paths = writeTwo(*this);
  const RunResult summary =
      runKumvStats({"--top", "1", "--by", "evt", "--format", "json", paths[0]});
  ASSERT_EQ(summary.exitStatus, 0) << summary.errorOutput;
  const std::string saved = (fs::path(dir_) / "a.json").string();
  // Saved as a file, then read back as an input through the json: prefix.
  std::ofstream(saved, std::ios::binary) << summary.output;

  const RunResult result =
      runKumvStats({"--top", "3", "--by", "evt", "--format", "json", "json:" + saved, paths[1]});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errorOutput, "kumv-stats: json:" + saved +
                                    ": made with --top 1, not --top 3 as this run; the lists "
                                    "where it is merged hold 1 event at most\n");
  const json merged = json::parse(result.output)["merged"];
  EXPECT_EQ(merged["top"], 1);
  // evt=3: the 700 of a.mnv's record 2 before b.mnv's.
  const json& slowest = merged["groups"][2]["slowest"]["dwell"];
  ASSERT_EQ(slowest.size(), 1u);
  EXPECT_EQ(slowest[0]["file"], paths[0]);
  EXPECT_EQ(slowest[0]["record"], 2);

  // Read with a smaller N than it was made with, it is cut to this run's.
  const RunResult larger =
      runKumvStats({"--top", "3", "--by", "evt", "--format", "json", paths[0]});
  // Overwrites the saved summary with one made at --top 3.
  std::ofstream(saved, std::ios::binary) << larger.output;
  const RunResult cut =
      runKumvStats({"--top", "1", "--by", "evt", "--format", "json", "json:" + saved});
  EXPECT_EQ(cut.errorOutput, "");
  // a.mnv alone has groups evt=1 and evt=3, so index 1 is evt=3, whose three events are cut to
  // one.
  EXPECT_EQ(json::parse(cut.output)["merged"]["groups"][1]["slowest"]["mill"].size(), 1u);
  // Without --top, a summary's lists are not shown.
  const RunResult none = runKumvStats({"--by", "evt", "json:" + saved});
  // Only the text form is checked here: no list heading appears.
  EXPECT_EQ(none.output.find("slowest by"), std::string::npos);
}

// A summary made without --top lists nothing, and neither does the merge it
// is in: each says why in its own terms.
TEST_F(SlowestEndToEnd, SummaryWithoutListsAndItsMergeSayWhy) {
  writeTwo(*this);
  // Made without --top and without --by, so each input has the single group all.
  const RunResult summary = runKumvStatsIn(dir_, {"--format", "json", "a.mnv"});
  ASSERT_EQ(summary.exitStatus, 0) << summary.errorOutput;
  std::ofstream(fs::path(dir_) / "a.json", std::ios::binary) << summary.output;
  const RunResult result =
      runKumvStatsIn(dir_, {"--top", "1", "--percentiles", "50", "json:a.json", "b.mnv"});
  EXPECT_EQ(result.exitStatus, 0);
  // The warning names the summary's missing --top, and in the output, the summary's block and the
  // merged block each give their own reason.
  EXPECT_EQ(result.errorOutput,
            "kumv-stats: json:a.json: made without --top, not --top 1 as this run; no slowest "
            "events are listed where it is merged\n");
  // Again p50 is the ceil(n/2)-th smallest: a.mnv's dwell 0, 500, 700, 700 gives 500, and the
  // merged 0, 50, 500, 700, 700, 700 gives 500 with mean 2650/6 = 441.667.
  EXPECT_EQ(result.output,
            R"(json:a.json (a summary of 1 input): 140 bytes, 5 records: 4 events, 1 skipped
field  group  count  min  p50  max     mean   stddev
dwell  all        4    0  500  700  475.000  286.138
mill   all        4    5   20   30   18.750    8.927
slowest events: not listed, as the summary was made without --top

b.mnv: 64 bytes, 2 records: 2 events, 0 skipped
field  group  count  min  p50  max     mean   stddev
dwell  all        2   50   50  700  375.000  325.000
mill   all        2   10   10   40   25.000   15.000
slowest by dwell, 1 event per group at most
group  rank  dwell  file   record  offset  stamp  tid  evt  prio  dwell  mill
all       1    700  b.mnv       1       0    200    4    3     0    700    10
slowest by mill, 1 event per group at most
group  rank  mill  file   record  offset  stamp  tid  evt  prio  dwell  mill
all       1    40  b.mnv       2      32   -201    5    2     0     50    40

merged over 2 inputs: 204 bytes, 7 records: 6 events, 1 skipped
field  group  count  min  p50  max     mean   stddev
dwell  all        6    0  500  700  441.667  303.338
mill   all        6    5   20   40   20.833   11.696
slowest events: not listed, as a summary merged here was made without --top
)");
}

// A page of both inputs at --top 2 must hold one slowest table per field and one marked path per
// listed event of the checked values.
TEST_F(SlowestEndToEnd, PageHasTheTableAndTheMarks) {
  const std::vector<std::string> paths = writeTwo(*this);
  const std::string page = (fs::path(dir_) / "page.html").string();
  const RunResult result =
      runKumvStats({"--top", "2", "--by", "evt", "--html", page, paths[0], paths[1]});
  ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  std::ifstream in(page, std::ios::binary);
  const std::string html{std::istreambuf_iterator<char>(in), {}};
  // Per field: a table of the merged lists (4 events) and the slowest 2 marked.
  std::size_t tables = 0;
  // Stepping on from at+1 counts each occurrence once, since the search text cannot overlap
  // itself.
  for (std::size_t at = html.find("<table class=\"slowest\">"); at != std::string::npos;
       at = html.find("<table class=\"slowest\">", at + 1)) {
    ++tables;
  }
  EXPECT_EQ(tables, 2u);
  // Each mark carries its group and rank in data-rank and its value in data-value; both evt=3
  // dwell ties at 700 are marked, as #1 and #2.
  EXPECT_NE(html.find(R"(<path class="slow-event" data-rank="evt=3 #1" data-value="700")"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<path class="slow-event" data-rank="evt=3 #2" data-value="700")"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<path class="slow-event" data-rank="evt=3 #1" data-value="30")"),
            std::string::npos);
  EXPECT_NE(html.find(R"(<path class="slow-event" data-rank="evt=2 #1" data-value="40")"),
            std::string::npos);
  std::size_t marks = 0;
  for (std::size_t at = html.find("class=\"slow-event\""); at != std::string::npos;
       at = html.find("class=\"slow-event\"", at + 1)) {
    ++marks;
  }
  // With exactly four uses of the class, the four distinct marks found above are the only ones.
  EXPECT_EQ(marks, 4u);
}

TEST_F(SlowestEndToEnd, CommandLinesOutOfBounds) {
  const std::vector<std::string> paths = writeTwo(*this);
  // The non-numeric x gets the same range message as numbers out of range. The last case fails
  // because 1001 × 1000 = 1,001,000 events, over the 1,000,000 bound, with 1000 as --max-groups
  // when none is given.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--top", "0"}, "kumv-stats: --top: Value 0 not in range 1 to 10000\n"},
      {{"--top", "10001"}, "kumv-stats: --top: Value 10001 not in range 1 to 10000\n"},
      {{"--top", "-3"}, "kumv-stats: --top: Value -3 not in range 1 to 10000\n"},
      {{"--top", "x"}, "kumv-stats: --top: Value x not in range 1 to 10000\n"},
      {{"--top", "1", "--top", "2"}, "kumv-stats: --top is given more than once\n"},
      {{"--top", "1001", "--by", "evt"},
       "kumv-stats: --top 1001 for each of --max-groups 1000 groups keeps more than 1000000 "
       "events; give a lower --top or --max-groups\n"},
  };
  // Each case gets a.mnv appended and must exit with status 2, give its message as the first line
  // of error output and print nothing to standard output.
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(paths[0]);
    const RunResult result = runKumvStats(args);
    EXPECT_EQ(result.exitStatus, 2) << c.message;
    EXPECT_EQ(testing::linesOf(result.errorOutput).front() + '\n', c.message);
    EXPECT_EQ(result.output, "");
  }
  // The bound is of N times the groups: fewer groups allow a larger N.
  const RunResult fewer =
      runKumvStats({"--top", "10000", "--by", "evt", "--max-groups", "100", paths[0]});
  EXPECT_EQ(fewer.exitStatus, 0) << fewer.errorOutput;
  // Without --by the output has the single group all, and --top 10000 is accepted, so the
  // 1000-group default does not count against it here.
  const RunResult whole = runKumvStats({"--top", "10000", paths[0]});
  EXPECT_EQ(whole.exitStatus, 0) << whole.errorOutput;
}

}  // namespace
}  // namespace kumv
