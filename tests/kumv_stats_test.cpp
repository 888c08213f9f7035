// kumv-stats end to end: the built program on real files, its exact
// statistics against a brute-force reference, merges, groups, damage, exit
// statuses, and the formats read back by a real JSON parser.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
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

// Fixture giving each test its own folder; write and writeText return the names that are passed to
// the program.
class KumvStats : public testing::FolderTest {
 public:
  KumvStats() : FolderTest("kumv-stats-test-") {}
};

// The third argument turns off exceptions, so text that is not JSON gives a discarded value. The
// EXPECT reports the output and errors, and the test goes on instead of aborting on a throw.
json parsed(const RunResult& result) {
  json document = json::parse(result.output, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << result.output << result.errorOutput;
  return document;
}

// --- exactness against sorting every value ---

struct Distribution {
  // Shown as the test parameter's name.
  const char* name;
  // The dwell times fed to the program; mill gets them in reverse order.
  std::vector<std::uint32_t> values;
};

// Found by gtest through argument-dependent lookup, so failures print the distribution's name
// rather than its bytes.
void PrintTo(const Distribution& d, std::ostream* out) { *out << d.name; }

// A fixed seed makes each generated distribution the same on every run; draw is called once per
// value, in order.
std::vector<std::uint32_t> generated(std::size_t count,
                                     const std::function<std::uint32_t(std::mt19937_64&)>& draw) {
  std::mt19937_64 random(7);
  std::vector<std::uint32_t> values(count);
  for (auto& value : values) value = draw(random);
  return values;
}

std::vector<Distribution> distributions() {
  std::vector<Distribution> table;
  // No values: only the count is checked, and the test stops on the null minimum.
  table.push_back({"None", {}});
  table.push_back({"OneEvent", {4242}});
  table.push_back({"Constant", std::vector<std::uint32_t>(5000, 77777)});
  // Each value is 5 or 4,000,000,000 by the low bit of a draw, so the values are two far-apart
  // heaps.
  table.push_back(
      {"TwoValues", generated(3001, [](auto& r) { return r() % 2 ? 5u : 4000000000u; })});
  table.push_back({"Whole32BitRange",
                   generated(20000, [](auto& r) { return static_cast<std::uint32_t>(r()); })});
  // The two ends of the range and their neighbours, repeated.
  table.push_back({"Extremes", {0, 4294967295u, 0, 4294967295u, 1, 4294967294u}});
  table.push_back({"LatencyLike", generated(50000, [](auto& r) {
                     // A lognormal with mu 8 has a median of e^8, about 2981. The cap at 4e9 keeps
                     // the cast below 2^32.
                     std::lognormal_distribution<double> latency(8.0, 0.7);
                     return static_cast<std::uint32_t>(std::min(latency(r), 4e9));
                   })});
  table.push_back({"FarOutliers", generated(10000, [](auto& r) {
                     // One value in a thousand is 3,999,999,999 and one is 0; the rest are 1000 to
                     // 1049.
                     const auto pick = r() % 1000;
                     return pick == 0   ? 3999999999u
                            : pick == 1 ? 0u
                                        : static_cast<std::uint32_t>(1000 + r() % 50);
                   })});
  table.push_back({"AroundTheExactLimit", generated(9000, [](auto& r) {
                     // Values 2040 to 2059 straddle 2048, where the percentile check below goes
                     // from exact to within 0.1%.
                     return static_cast<std::uint32_t>(2040 + r() % 20);
                   })});
  // Long enough for the values to be tallied in a table: across its limit,
  // and one value often enough to wrap its counter twice.
  table.push_back({"LongLatencyLike", generated(150000, [](auto& r) {
                     std::lognormal_distribution<double> latency(8.0, 0.9);
                     return static_cast<std::uint32_t>(std::min(latency(r), 4e9));
                   })});
  table.push_back({"AroundTheTableLimit", generated(100000, [](auto& r) {
                     // Values 65500 to 65579 only, 100,000 of them.
                     return static_cast<std::uint32_t>(65500 + r() % 80);
                   })});
  // 140,000 copies of one value.
  table.push_back({"OneValueManyTimes", std::vector<std::uint32_t>(140000, 300)});
  return table;
}

// The fixture's folder together with a Distribution parameter.
class Exactness : public KumvStats, public ::testing::WithParamInterface<Distribution> {};

// The dwell times carry the distribution; mill times carry it reversed.
TEST_P(Exactness, EveryStatisticAgainstSortedValues) {
  // The recording's events are tid 1 and code 3; dwell is values[i] and mill is the reversed
  // value.
  const std::vector<std::uint32_t>& values = GetParam().values;
  RecordingBuilder recording;
  for (std::size_t i = 0; i < values.size(); ++i) {
    recording.event({1, 3, 0, 0, values[i], values[values.size() - 1 - i]});
  }
  const RunResult result =
      runKumvStats({"--format", "json", "--percentiles", "0.001,1,50,90,99,99.9,99.99,100",
                    write("r.mnv", recording)});
  ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  const json document = parsed(result);
  const json& dwell = document["merged"]["groups"][0]["dwell"];

  std::vector<std::uint32_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  // The count must be every value, including none.
  ASSERT_EQ(dwell["count"], sorted.size());
  // With no values there is no minimum, and nothing else to check.
  if (sorted.empty()) {
    EXPECT_TRUE(dwell["min"].is_null());
    return;
  }
  EXPECT_EQ(dwell["min"], sorted.front());
  EXPECT_EQ(dwell["max"], sorted.back());
  // The mean to six decimals, exactly, from integer arithmetic.
  __extension__ using Wide = unsigned __int128;
  Wide sum = 0;
  for (const std::uint32_t v : sorted) sum += v;
  const auto n = static_cast<Wide>(sorted.size());
  // This is floor(sum*10^6/n + 1/2). For {0, 1, 1}: sum 2, n 3, (4,000,000 + 3) / 6 = 666,667, so
  // the mean expected is "0.666667".
  const Wide scaled = (sum * 1000000 * 2 + n) / (2 * n);  // rounded half up
  const auto whole = static_cast<std::uint64_t>(scaled / 1000000);
  const auto fraction = static_cast<std::uint64_t>(scaled % 1000000);
  // The whole part and six zero-padded decimals, the same form as mean_exact.
  char expectedMean[64];
  std::snprintf(expectedMean, sizeof expectedMean, "%llu.%06llu",
                static_cast<unsigned long long>(whole), static_cast<unsigned long long>(fraction));
  EXPECT_EQ(dwell["mean_exact"], expectedMean);
  // The population standard deviation, dividing by n, computed in long double from the mean.
  long double mean = 0;
  for (const std::uint32_t v : sorted) mean += v;
  mean /= static_cast<long double>(sorted.size());
  long double squares = 0;
  for (const std::uint32_t v : sorted) squares += (v - mean) * (v - mean);
  const double deviation =
      static_cast<double>(std::sqrt(squares / static_cast<long double>(sorted.size())));
  // The tolerance is relative, plus a small absolute part for a deviation of 0.
  EXPECT_NEAR(dwell["stddev"].get<double>(), deviation, deviation * 1e-12 + 1e-9);

  // The percentile keys are strings, so each is turned back into a number.
  for (const auto& [percentile, reported] : dwell["percentiles"].items()) {
    const double p = std::stod(percentile);
    // Nearest rank: ceil(p/100 * n), and at least 1. The 1e-9 keeps an exact product from rounding
    // up one rank. For p 50 and n 3001, 1500.5 gives rank 1501; for p 0.001 and n 6, 0.00006 gives
    // rank 1.
    const auto rank = std::max<std::uint64_t>(
        1,
        static_cast<std::uint64_t>(std::ceil(p / 100 * static_cast<double>(sorted.size()) - 1e-9)));
    const std::uint32_t exact = sorted[rank - 1];
    const auto value = reported.get<std::uint32_t>();
    // Below 2048 the percentile must be exact; from 2048 on it may differ by up to 0.1% of the
    // exact value.
    if (exact < 2048) {
      EXPECT_EQ(value, exact) << "p" << percentile;
    } else {
      EXPECT_LE(std::fabs(static_cast<double>(value) - exact), exact * 0.001) << "p" << percentile;
    }
  }
}

// The distributions are built once, when the suite is made.
INSTANTIATE_TEST_SUITE_P(Distributions, Exactness, ::testing::ValuesIn(distributions()),
                         testing::caseName);

// Busy groups are tallied apart, each group's values in its own table; the
// statistics of each are those of its values alone, whatever way its key is
// found (a small code, a large one, two fields).
TEST_F(KumvStats, BusyGroupsAreExactEachOnItsOwn) {
  // Fixed seed, so the three codes' values are the same on every run.
  std::mt19937_64 random(11);
  std::lognormal_distribution<double> latency(7.0, 1.0);
  // Two small codes and one large code.
  const std::int32_t codes[] = {2, 3, 9000};
  std::map<std::int32_t, std::vector<std::uint32_t>> dwells;
  RecordingBuilder recording;
  for (int i = 0; i < 240000; ++i) {
    const std::int32_t evt = codes[random() % 3];
    // Code 3's values are forty times larger; the cap at 4e9 keeps them in 32 bits.
    const auto dwell =
        static_cast<std::uint32_t>(std::min(latency(random) * (evt == 3 ? 40 : 1), 4e9));
    dwells[evt].push_back(dwell);
    // Every event has tid 1, so grouping by evt,tid still gives three groups.
    recording.event({1, evt, i, 0, dwell, 5});
  }
  const std::string file = write("r.mnv", recording);
  // Each grouping is run separately on the same file.
  for (const char* grouping : {"evt", "evt,tid"}) {
    const RunResult result = runKumvStats({"--format", "json", "--by", grouping, file});
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    const json groups = parsed(result)["merged"]["groups"];
    ASSERT_EQ(groups.size(), 3u) << grouping;
    for (const json& group : groups) {
      // The reference values of the group's code; at() fails if the program reports a code that
      // was never written.
      std::vector<std::uint32_t> values = dwells.at(group["key"]["evt"].get<std::int32_t>());
      std::sort(values.begin(), values.end());
      __extension__ using Wide = unsigned __int128;
      Wide sum = 0;
      for (const std::uint32_t v : values) sum += v;
      const json& dwell = group["dwell"];
      EXPECT_EQ(dwell["count"], values.size()) << grouping;
      EXPECT_EQ(dwell["min"], values.front()) << grouping;
      EXPECT_EQ(dwell["max"], values.back()) << grouping;
      const Wide n = values.size();
      // The same half-up rounding to six decimals as in Exactness.
      const Wide scaled = (sum * 1000000 * 2 + n) / (2 * n);  // six decimals, half up
      char mean[64];
      std::snprintf(mean, sizeof mean, "%llu.%06llu",
                    static_cast<unsigned long long>(scaled / 1000000),
                    static_cast<unsigned long long>(scaled % 1000000));
      EXPECT_EQ(dwell["mean_exact"], mean) << grouping;
      // Nearest-rank median: rank (n+1)/2, which is ceil(n/2). For n 4 it is rank 2, the lower
      // middle value; for n 5 it is rank 3.
      const std::uint32_t median = values[(values.size() + 1) / 2 - 1];
      const auto reported = dwell["percentiles"]["50"].get<std::uint32_t>();
      // The reported median must be within 0.1% of the exact one.
      EXPECT_LE(std::fabs(static_cast<double>(reported) - median), median * 0.001) << grouping;
    }
  }
}

// --- merging ---

RecordingBuilder mixedRecording(int events, int seed) {
  // Threads 0 to 6, codes 1 to 5, priorities 0 to 2, dwell below 100,000, mill below 3000, stamp
  // equal to the event's index.
  std::mt19937 random(static_cast<unsigned>(seed));
  RecordingBuilder recording;
  for (int i = 0; i < events; ++i) {
    const auto evt = static_cast<std::int32_t>(1 + random() % 5);
    recording.event({static_cast<std::int32_t>(random() % 7), evt, i,
                     static_cast<std::int32_t>(random() % 3),
                     static_cast<std::uint32_t>(random() % 100000),
                     static_cast<std::uint32_t>(random() % 3000)});
    // A skipped record follows events 0, 97, 194 and so on, so the parts below also cover skipped
    // records.
    if (i % 97 == 0) recording.record(9, 20, 12);
  }
  return recording;
}

// Every statistic and state of every group of the merged summary.
json mergedGroups(const json& document) {
  json groups = document["merged"]["groups"];
  return groups;
}

TEST_F(KumvStats, MergedPartsEqualTheWholeAsRecordingsAndAsSummaries) {
  const RecordingBuilder whole = mixedRecording(9000, 1);
  // Parts split at record boundaries: three recordings of the same records.
  const auto& bytes = whole.data();
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    // The cut is first aimed at a third and two thirds of the bytes; the last part always runs to
    // the end.
    std::size_t end = part == 2 ? bytes.size() : bytes.size() * (part + 1) / 3;
    // Move the cut forward to a record boundary.
    std::size_t boundary = 0;
    // Walks record by record from the start, reading each length from header bytes 4 and 5, low
    // byte first. It stops at the first record start at or past the aim; with 32-byte records and
    // an aim of 100, it stops at 128.
    while (boundary < end) {
      const std::uint32_t length = bytes[boundary + 4] | bytes[boundary + 5] << 8;
      boundary += length;
    }
    // Parts only ever start and end at record starts, so no record is split between two parts.
    end = boundary;
    RecordingBuilder piece;
    // From the previous part's end to this one's, so the parts cover the whole recording with no
    // gap.
    piece.bytes(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(end)));
    parts.push_back(write("part" + std::to_string(part) + ".mnv", piece));
    at = end;
  }
  // Once without a grouping and once by evt,prio.
  for (const std::vector<std::string>& by : {std::vector<std::string>{}, {"--by", "evt,prio"}}) {
    std::vector<std::string> args{"--format", "json"};
    args.insert(args.end(), by.begin(), by.end());
    std::vector<std::string> wholeArgs = args;
    wholeArgs.push_back(write("whole.mnv", whole));
    // The groups of the whole recording, which both kinds of merge must equal.
    const json expected = mergedGroups(parsed(runKumvStats(wholeArgs)));

    std::vector<std::string> partArgs = args;
    partArgs.insert(partArgs.end(), parts.begin(), parts.end());
    // The three parts passed as three recordings in one run.
    const RunResult fromParts = runKumvStats(partArgs);
    ASSERT_EQ(fromParts.exitStatus, 0) << fromParts.errorOutput;
    EXPECT_EQ(mergedGroups(parsed(fromParts)), expected);

    // Each part summarised on its own, then the summaries merged.
    std::vector<std::string> summaryArgs = args;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::vector<std::string> one = args;
      one.push_back(parts[i]);
      // The summary of one part alone, written to its own file.
      summaryArgs.push_back(
          "json:" + writeText("part" + std::to_string(i) + ".json", runKumvStats(one).output));
    }
    const RunResult fromSummaries = runKumvStats(summaryArgs);
    ASSERT_EQ(fromSummaries.exitStatus, 0) << fromSummaries.errorOutput;
    EXPECT_EQ(mergedGroups(parsed(fromSummaries)), expected);
  }
}

// --- groups ---

TEST_F(KumvStats, GroupsByKeyInKeyOrderAndPoolsBeyondTheLimit) {
  // Six events of three codes, in file order 5, 2, 5, 9, 5, 2.
  RecordingBuilder recording;
  // Events of code 5, 2 and 9 with 3, 2 and 1 events; priorities 1 and 0.
  for (const Event& e : std::vector<Event>{{1, 5, 0, 1, 10, 1},
                                           {1, 2, 0, 0, 20, 2},
                                           {1, 5, 0, 0, 30, 3},
                                           {1, 9, 0, 1, 40, 4},
                                           {1, 5, 0, 1, 50, 5},
                                           {1, 2, 0, 1, 60, 6}}) {
    recording.event(e);
  }
  const std::string name = write("r.mnv", recording);
  // Groups come out in ascending key order (2, 5, 9), not the order of the file.
  const json byEvt = parsed(runKumvStats({"--format", "json", "--by", "evt", name}));
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  for (const json& group : byEvt["merged"]["groups"]) {
    rows.emplace_back(group["group"], group["dwell"]["count"]);
  }
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"evt=2", 2}, {"evt=5", 3}, {"evt=9", 1}}));

  // With two fields the keys sort by prio first, then by evt.
  const json byPrioEvt = parsed(runKumvStats({"--format", "json", "--by", "prio,evt", name}));
  rows.clear();
  for (const json& group : byPrioEvt["merged"]["groups"])
    rows.emplace_back(group["group"], group["mill"]["count"]);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::uint64_t>>{{"prio=0,evt=2", 1},
                                                                      {"prio=0,evt=5", 1},
                                                                      {"prio=1,evt=2", 1},
                                                                      {"prio=1,evt=5", 2},
                                                                      {"prio=1,evt=9", 1}}));

  // Only two codes may have rows of their own; the rest go to the row "other".
  const RunResult pooled =
      runKumvStats({"--format", "json", "--by", "evt", "--max-groups", "2", name});
  EXPECT_EQ(pooled.exitStatus, 0);
  rows.clear();
  const json pooledDocument = parsed(pooled);
  for (const json& group : pooledDocument["merged"]["groups"]) {
    rows.emplace_back(group["group"], group["dwell"]["count"]);
  }
  // Keys come in file order: 5 and 2 have rows of their own, 9 is pooled.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"evt=2", 2}, {"evt=5", 3}, {"other", 1}}));
  // The note names the input and the limit.
  EXPECT_EQ(pooled.errorOutput,
            "kumv-stats: " + name + ": 1 key beyond --max-groups 2 pooled in the row 'other'\n");
  // Read back under another limit, the note keeps the one the keys were beyond.
  const std::string summary = "json:" + writeText("pooled.json", pooled.output);
  EXPECT_EQ(runKumvStats({"--by", "evt", summary}).errorOutput,
            "kumv-stats: " + summary + ": " + name +
                ": 1 key beyond --max-groups 2 pooled in the row 'other'\n");
}

// Each input has two keys of its own, the merge four: it pools one, and
// says so as an input that pools keys does.
TEST_F(KumvStats, KeysPooledByTheMergeAreNoted) {
  // Each input has two codes, well within the limit of three.
  const std::string first =
      write("first.mnv", RecordingBuilder().event({1, 2, 0, 0, 10, 1}).event({1, 3, 0, 0, 20, 2}));
  const std::string second =
      write("second.mnv", RecordingBuilder().event({1, 4, 0, 0, 30, 3}).event({1, 5, 0, 0, 40, 4}));
  const RunResult result =
      runKumvStats({"--format", "csv", "--by", "evt", "--max-groups", "3", first, second});
  EXPECT_EQ(result.exitStatus, 0);
  // The merge keeps codes 2, 3 and 4 and pools code 5. Its row "other" has count 1 and minimum 40,
  // the dwell of the code-5 event.
  EXPECT_NE(result.output.find("merged,,other,dwell,1,40,"), std::string::npos) << result.output;
  EXPECT_EQ(result.errorOutput,
            "kumv-stats: merged over 2 inputs: 1 key beyond --max-groups 3 pooled in the row "
            "'other'\n");
}

// --- rows of a merge under --max-groups ---

// Events of `tids` threads from `firstTid` on, in random order, with evt 1 to 3.
RecordingBuilder threadsRecording(int events, int seed, int firstTid, int tids) {
  // Events spread at random over threads firstTid to firstTid + tids - 1, with codes 1 to 3.
  std::mt19937 random(static_cast<unsigned>(seed));
  RecordingBuilder recording;
  for (int i = 0; i < events; ++i) {
    recording.event({firstTid + static_cast<std::int32_t>(random() % static_cast<unsigned>(tids)),
                     static_cast<std::int32_t>(1 + random() % 3), i, 0,
                     static_cast<std::uint32_t>(random() % 100000),
                     static_cast<std::uint32_t>(random() % 3000)});
  }
  return recording;
}

// One case of split recordings merged under a limit on groups.
struct PartsCase {
  const char* name;
  // Each pair gives the thread range of one part.
  std::vector<std::array<int, 2>> parts;  // first tid and number of tids of each part
  std::string by;
  std::string maxGroups;
  // The fewest rows the merge of the recordings must give under the case's limit.
  std::size_t rowsAtLeast;  // of the merge of the recordings
};

void PrintTo(const PartsCase& c, std::ostream* out) { *out << c.name; }

class MergedRows : public KumvStats, public ::testing::WithParamInterface<PartsCase> {};

// Each part pools the keys beyond the limit in the order they come; a row
// of the merge must still hold every event of its key in every part, as the
// whole recording does, from recordings, from summaries, and from summaries
// that do not list their pooled keys.
TEST_P(MergedRows, EachRowIsTheWholeOfItsKey) {
  // Each part has 3000 events from its own seed, so the parts differ.
  const PartsCase& c = GetParam();
  std::vector<std::uint8_t> concatenated;
  std::vector<std::string> recordings;
  std::vector<std::string> summaries;
  std::vector<std::string> unlisted;
  for (std::size_t i = 0; i < c.parts.size(); ++i) {
    const RecordingBuilder part =
        threadsRecording(3000, static_cast<int>(i) + 1, c.parts[i][0], c.parts[i][1]);
    // The parts' bytes, one after another, form the whole recording.
    concatenated.insert(concatenated.end(), part.data().begin(), part.data().end());
    const std::string name = "part" + std::to_string(i);
    recordings.push_back(write(name + ".mnv", part));
    const RunResult summary = runKumvStats(
        {"--format", "json", "--by", c.by, "--max-groups", c.maxGroups, recordings.back()});
    summaries.push_back("json:" + writeText(name + ".json", summary.output));
    json document = parsed(summary);
    // Removes the list of pooled keys, so the merge cannot tell which keys these summaries pooled.
    for (json& group : document["merged"]["groups"]) group.erase("keys");
    unlisted.push_back("json:" + writeText(name + "-unlisted.json", document.dump()));
  }
  RecordingBuilder whole;
  // The whole, with no practical limit on groups, gives every key its own row for reference.
  whole.bytes(concatenated);
  const json expected = parsed(runKumvStats(
      {"--format", "json", "--by", c.by, "--max-groups", "1000000", write("whole.mnv", whole)}));
  std::map<std::string, json> wholeRows;
  // Reference rows indexed by group name.
  for (const json& group : expected["merged"]["groups"]) wholeRows[group["group"]] = group;

  // The merge is tried from recordings, from summaries, and from summaries without their key
  // lists.
  for (const auto* inputs : {&recordings, &summaries, &unlisted}) {
    std::vector<std::string> args{"--format", "json", "--by", c.by, "--max-groups", c.maxGroups};
    args.insert(args.end(), inputs->begin(), inputs->end());
    const RunResult result = runKumvStats(args);
    ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
    std::uint64_t events = 0;
    std::size_t rows = 0;
    const json document = parsed(result);
    for (const json& group : document["merged"]["groups"]) {
      // The counts of all rows, pooled ones included, must add up to every event, so no event is
      // dropped or counted twice.
      events += group["dwell"]["count"].get<std::uint64_t>();
      // A pooled row has no counterpart in the whole; every other row must equal its row in the
      // whole in both fields.
      if (group["pooled"]) continue;
      ++rows;
      ASSERT_TRUE(wholeRows.contains(group["group"])) << group["group"];
      EXPECT_EQ(group["dwell"], wholeRows[group["group"]]["dwell"]) << group["group"];
      EXPECT_EQ(group["mill"], wholeRows[group["group"]]["mill"]) << group["group"];
    }
    EXPECT_EQ(events, 3000 * c.parts.size());
    // Only the merge of recordings is held to the least number of rows.
    if (inputs == &recordings) {
      EXPECT_GE(rows, c.rowsAtLeast) << result.errorOutput;
    }
  }
}

// For example, in DisjointThreadsBeyondTheLimit each part has four threads, under the limit of
// six, and the merge has eight; at least six of them must keep their rows.
INSTANTIATE_TEST_SUITE_P(
    SplitRecordings, MergedRows,
    ::testing::Values(
        // More threads in the second part: its own keys keep their rows.
        PartsCase{"OverlappingThreads", {{{0, 20}}, {{0, 30}}}, "tid", "5", 3},
        PartsCase{"DisjointThreadsBeyondTheLimit", {{{0, 4}}, {{10, 4}}}, "tid", "6", 6},
        PartsCase{"ThreeParts", {{{0, 12}}, {{5, 12}}, {{30, 3}}}, "tid", "4", 3},
        PartsCase{"TwoFields", {{{0, 6}}, {{3, 6}}}, "evt,tid", "10", 1},
        // Nothing pooled: the merge of the parts is the whole.
        PartsCase{"WithinTheLimit", {{{0, 5}}, {{3, 5}}}, "tid", "1000", 8}),
    testing::caseName);

// An input lists up to 10,000 pooled keys; past that, a key it has no row
// for may be among them, and the merge pools it.
TEST_F(KumvStats, PastTheListedPooledKeysTheMergePoolsKeysItCannotTell) {
  // 10,000 pooled keys are listed and 10,001 are not.
  for (const int pooledKeys : {10000, 10001}) {
    // Rows for tid 0 and 1 under --max-groups 2; the rest pooled.
    RecordingBuilder many;
    // Threads 0 to pooledKeys + 1 with one event each; under --max-groups 2, threads 0 and 1 keep
    // rows and the rest are pooled.
    for (int tid = 0; tid < pooledKeys + 2; ++tid) many.event({tid, 2, tid, 0, 10, 1});
    const std::string first = write("many.mnv", many);
    // Thread -1 is in none of the first input's rows, and it may or may not be among its pooled
    // keys.
    const std::string second = write("one.mnv", RecordingBuilder().event({-1, 2, 0, 0, 20, 2}));
    const RunResult result =
        runKumvStats({"--format", "json", "--by", "tid", "--max-groups", "2", first, second});
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    const json document = parsed(result);
    // The first input's third group is its row "other"; it lists its keys only at 10,000.
    EXPECT_EQ(document["files"][0]["groups"][2].contains("keys"), pooledKeys == 10000);
    std::vector<std::string> rows;
    for (const json& group : document["merged"]["groups"]) rows.push_back(group["group"]);
    // With the keys listed, tid -1 is known not to be pooled and keeps a row. Without the list, it
    // may be among the pooled keys, so it goes to "other", and threads 0 and 1 keep the rows.
    const std::vector<std::string> expected =
        pooledKeys == 10000 ? std::vector<std::string>{"tid=-1", "tid=0", "other"}
                            : std::vector<std::string>{"tid=0", "tid=1", "other"};
    EXPECT_EQ(rows, expected) << pooledKeys;
    // Only the unlisted case explains the pooling of tid -1.
    if (pooledKeys == 10001) {
      EXPECT_NE(result.errorOutput.find(
                    "kumv-stats: merged over 2 inputs: 1 key pooled in the row 'other', as an "
                    "input that does not list the keys it pooled may have pooled some of its "
                    "events: tid=-1\n"),
                std::string::npos)
          << result.errorOutput;
    }
  }
}

// A key that one input pooled and another has a row for is pooled in the
// merge, and the note names it and says why.
TEST_F(KumvStats, KeysSplitBetweenARowAndAPooledRowAreNamed) {
  // Under --max-groups 2 the first input pools code 3; the second has rows for 3 and 1.
  const std::string first = write("first.mnv", RecordingBuilder()
                                                   .event({1, 1, 0, 0, 10, 1})
                                                   .event({1, 2, 0, 0, 20, 2})
                                                   .event({1, 3, 0, 0, 30, 3}));
  const std::string second =
      write("second.mnv", RecordingBuilder().event({1, 3, 0, 0, 40, 4}).event({1, 1, 0, 0, 50, 5}));
  const RunResult result =
      runKumvStats({"--format", "csv", "--by", "evt", "--max-groups", "2", first, second});
  EXPECT_EQ(result.exitStatus, 0);
  // Code 1 has mill 1 and 5: count 2, minimum 1, maximum 5.
  EXPECT_NE(result.output.find("merged,,evt=1,mill,2,1,5,"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("merged,,evt=2,mill,1,2,2,"), std::string::npos) << result.output;
  // Code 3's mill values 3 and 4 end up in "other": one from the first input's pooled row and one
  // from the second input's row for code 3.
  EXPECT_NE(result.output.find("merged,,other,mill,2,3,4,"), std::string::npos) << result.output;
  EXPECT_EQ(result.errorOutput,
            "kumv-stats: " + first + ": 1 key beyond --max-groups 2 pooled in the row 'other'\n" +
                "kumv-stats: merged over 2 inputs: 1 key pooled in the row 'other', as an input "
                "pooled some of its events there: evt=3\n");
}

// Counts add up to at most 2^64 - 1: the input that would pass it is
// refused by name, not left out in silence.
TEST_F(KumvStats, AnInputWhoseEventsPassTheCountableIsRefused) {
  // One event of dwell and mill 0, its counts raised to 2^63 - 1.
  const std::string recording = write("r.mnv", RecordingBuilder().event({1, 1, 0, 0, 0, 0}));
  // A summary of one event, its numbers then raised by hand.
  json document = parsed(runKumvStats({"--format", "json", recording}));
  // 2^63 - 1, the most that can be added to itself once within 64 bits.
  constexpr std::uint64_t kMost = 9223372036854775807u;
  // The per-file summary and the merged one are changed alike, so the document stays consistent
  // with itself.
  for (json* summary : {&document["files"][0], &document["merged"]}) {
    (*summary)["inputs"][0]["records"] = kMost;
    (*summary)["inputs"][0]["events"] = kMost;
    for (const char* field : {"dwell", "mill"}) {
      json& values = (*summary)["groups"][0][field];
      values["count"] = kMost;
      values["state"]["count"] = kMost;
      // The first bucket's second entry is raised with the counts, because a count is checked
      // against its state.
      values["state"]["buckets"][0][1] = kMost;
    }
  }
  std::vector<std::string> args{"--format", "csv"};
  // Three copies: two add up to 2^64 - 2, and the third would pass 2^64 - 1.
  for (const char* name : {"a.json", "b.json", "c.json"}) {
    args.push_back("json:" + writeText(name, document.dump()));
  }
  const RunResult result = runKumvStats(args);
  EXPECT_EQ(result.exitStatus, 1);
  // The refusal names the third input, the one that would pass the most countable.
  EXPECT_EQ(result.errorOutput, "kumv-stats: " + args.back() +
                                    ": refused: its events and those of the inputs before it pass "
                                    "18,446,744,073,709,551,615, the most kumv-stats counts\n");
  // The two that fit are merged.
  EXPECT_NE(result.output.find("\nmerged,,all,dwell,18446744073709551614,"), std::string::npos)
      << result.output;
}

// A summary made under a higher limit is held to this run's, as a recording is.
TEST_F(KumvStats, ASummaryReadUnderALowerLimitPoolsTheKeysBeyondIt) {
  // Codes 4, 2 and 3, in that file order.
  const std::string recording = write("r.mnv", RecordingBuilder()
                                                   .event({1, 4, 0, 0, 10, 1})
                                                   .event({1, 2, 0, 0, 20, 2})
                                                   .event({1, 3, 0, 0, 30, 3}));
  const std::string summary =
      "json:" +
      writeText("s.json", runKumvStats({"--by", "evt", "--format", "json", recording}).output);
  // The summary was made without a limit and is now read under --max-groups 2.
  const RunResult result =
      runKumvStats({"--by", "evt", "--max-groups", "2", "--format", "csv", summary});
  EXPECT_EQ(result.exitStatus, 0);
  // The header, then evt=2, evt=3 and the row 'other' (evt=4).
  ASSERT_EQ(testing::linesOf(result.output).size(), 7u) << result.output;
  // Unlike a recording read in file order, the summary's keys are kept in key order: 2 and 3 keep
  // rows and code 4 (dwell 10) is pooled.
  EXPECT_NE(result.output.find(",other,dwell,1,10,"), std::string::npos) << result.output;
  EXPECT_EQ(result.errorOutput,
            "kumv-stats: " + summary + ": 1 key beyond --max-groups 2 pooled in the row 'other'\n");
}

// --- comparison with a baseline ---

// evt=2 only in the inputs, evt=3 only in the baseline, evt=5 in both.
class Comparison : public KumvStats {
 protected:
  // The inputs have codes 2 and 5; the baseline has codes 3 and 5.
  void SetUp() override {
    KumvStats::SetUp();
    inputs_ = write("in.mnv", RecordingBuilder()
                                  .event({1, 2, 0, 0, 100, 10})
                                  .event({1, 5, 1, 0, 200, 20})
                                  .event({1, 5, 2, 0, 300, 30}));
    baseline_ = write("base.mnv",
                      RecordingBuilder().event({1, 3, 0, 0, 400, 40}).event({1, 5, 1, 0, 250, 25}));
  }
  // Each run asks for p50, lists all changes, and writes the page to page.html in the test's
  // folder.
  RunResult run(const char* format, const std::string& baseline) const {
    return runKumvStats({"--by", "evt", "--percentiles", "50", "--all-changes", "--format", format,
                         "--html", path("page.html"), "--baseline", baseline, inputs_});
  }
  // Read again on each call, after the run that wrote it.
  std::string page() const { return readWholeFile(path("page.html")); }
  static std::string readWholeFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  std::string inputs_;
  std::string baseline_;
};

// A group on one side only shows the figures of the side that has events
// and marks the other as having none, in every format, in key order.
TEST_F(Comparison, AGroupOnOneSideOnlyShowsTheSideWithEvents) {
  const RunResult text = run("text", baseline_);
  ASSERT_EQ(text.exitStatus, 0) << text.errorOutput;
  // The table of changes runs from this heading to the end of the text output.
  const std::size_t changes = text.output.find("change from the baseline\n");
  ASSERT_NE(changes, std::string::npos) << text.output;
  const std::string expected = R"(change from the baseline
field  group  statistic    value  baseline   change  change %  interval of change %  verdict
dwell  evt=2  count            1         0       +1         -
dwell  evt=2  min            100         -        -         -
dwell  evt=2  max            100         -        -         -
dwell  evt=2  mean       100.000         -        -         -
dwell  evt=2  stddev       0.000         -        -         -
dwell  evt=2  p50            100         -        -         -                     -  -
mill   evt=2  count            1         0       +1         -
mill   evt=2  min             10         -        -         -
mill   evt=2  max             10         -        -         -
mill   evt=2  mean        10.000         -        -         -
mill   evt=2  stddev       0.000         -        -         -
mill   evt=2  p50             10         -        -         -                     -  -
dwell  evt=3  count            0         1       -1  -100.00%
dwell  evt=3  min              -       400        -         -
dwell  evt=3  max              -       400        -         -
dwell  evt=3  mean             -   400.000        -         -
dwell  evt=3  stddev           -     0.000        -         -
dwell  evt=3  p50              -       400        -         -                     -  -
mill   evt=3  count            0         1       -1  -100.00%
mill   evt=3  min              -        40        -         -
mill   evt=3  max              -        40        -         -
mill   evt=3  mean             -    40.000        -         -
mill   evt=3  stddev           -     0.000        -         -
mill   evt=3  p50              -        40        -         -                     -  -
dwell  evt=5  count            2         1       +1  +100.00%
dwell  evt=5  min            200       250      -50   -20.00%
dwell  evt=5  max            300       250      +50   +20.00%
dwell  evt=5  mean       250.000   250.000    0.000     0.00%
dwell  evt=5  stddev      50.000     0.000  +50.000         -
dwell  evt=5  p50            200       250      -50   -20.00%                ? to ?  not enough data to say
mill   evt=5  count            2         1       +1  +100.00%
mill   evt=5  min             20        25       -5   -20.00%
mill   evt=5  max             30        25       +5   +20.00%
mill   evt=5  mean        25.000    25.000    0.000     0.00%
mill   evt=5  stddev       5.000     0.000   +5.000         -
mill   evt=5  p50             20        25       -5   -20.00%                ? to ?  not enough data to say
)";
  // Compared whole: columns, dashes for the missing side, and the verdicts.
  EXPECT_EQ(text.output.substr(changes), expected);
  // What changed comes first: each field and group, those on one side only
  // with nothing to compare.
  EXPECT_EQ(text.output.substr(0, text.output.find("\n\n") + 1),
            "what changed at 95% confidence, threshold 1%: 2 comparisons corrected together by "
            "Holm's method; events of each side pooled (1 run, 1 baseline run)\n"
            "  dwell evt=2: nothing to compare: no events in the baseline\n"
            "  mill evt=2: nothing to compare: no events in the baseline\n"
            "  dwell evt=3: nothing to compare: no events in the inputs\n"
            "  mill evt=3: nothing to compare: no events in the inputs\n"
            "  dwell evt=5: not enough data to say: p50 -20.00% (? to ?), 250 -> 200; after is "
            "slower than before in 50.00% of pairs of events\n"
            "  mill evt=5: not enough data to say: p50 -20.00% (? to ?), 25 -> 20; after is slower "
            "than before in 50.00% of pairs of events\n");

  // The page's table of changes holds the same cells.
  const std::string html = page();
  // Cells of one-side-only groups, with "-" for the side without events.
  for (const char* row :
       {"<tr><td class=\"text\">evt=2</td><td class=\"text\">min</td><td>100</td><td>-</td>"
        "<td>-</td><td>-</td></tr>",
        "<tr><td class=\"text\">evt=3</td><td class=\"text\">mean</td><td>-</td><td>400.000</td>"
        "<td>-</td><td>-</td></tr>",
        "<p class=\"note\">Nothing to compare: evt=2 (no events in the baseline); evt=3 (no "
        "events in the inputs).</p>"}) {
    EXPECT_NE(html.find(row), std::string::npos) << row;
  }
  // Key order on the page: evt=3 comes before evt=5.
  EXPECT_LT(html.find("<td class=\"text\">evt=3</td><td class=\"text\">count"),
            html.find("<td class=\"text\">evt=5</td><td class=\"text\">count"));

  // JSON: the side without events is null, and so are the changes.
  const json comparison = parsed(run("json", baseline_))["comparison"]["entries"];
  std::vector<std::string> order;
  for (const json& c : comparison)
    order.push_back(c["group"].get<std::string>() + ' ' + c["field"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"evt=2 dwell", "evt=2 mill", "evt=3 dwell",
                                             "evt=3 mill", "evt=5 dwell", "evt=5 mill"}));
  // evt=2 dwell has a p50 only in the inputs, so the baseline and both changes are null.
  EXPECT_EQ(comparison[0]["statistics"]["p50"], json({{"value", 100},
                                                      {"baseline", nullptr},
                                                      {"change", nullptr},
                                                      {"change_percent", nullptr}}));
  // evt=3 mill has a mean only in the baseline.
  EXPECT_EQ(comparison[3]["statistics"]["mean"], json({{"value", nullptr},
                                                       {"baseline", 40},
                                                       {"change", nullptr},
                                                       {"change_percent", nullptr}}));
  // A count is known on both sides: 0 against 1, a change of -1, -100%.
  EXPECT_EQ(comparison[2]["statistics"]["count"],
            json({{"value", 0}, {"baseline", 1}, {"change", -1}, {"change_percent", -100}}));
  // With no events on one side there is no test statistic and no percentile comparison.
  EXPECT_FALSE(comparison[2].contains("ks_p_value"));
  EXPECT_FALSE(comparison[2].contains("percentiles"));
  EXPECT_EQ(comparison[2]["verdict"], "not_enough_data");

  // CSV: the sides are in their own rows; the change rows hold the count only.
  const RunResult csv = run("csv", baseline_);
  std::vector<std::string> changeRows;
  for (const std::string& line : testing::linesOf(csv.output)) {
    if (line.starts_with("change,")) changeRows.push_back(line);
  }
  // Three groups by two fields make six change rows.
  ASSERT_EQ(changeRows.size(), 6u) << csv.output;
  // Only the count change, 1, is filled in; the remaining change cells are empty apart from the
  // verdict.
  EXPECT_EQ(changeRows[0], "change,,evt=2,dwell,1,,,,,,,,not_enough_data,,,,,,,,,,,,,,,,");
  EXPECT_EQ(changeRows[3], "change,,evt=3,mill,-1,,,,,,,,not_enough_data,,,,,,,,,,,,,,,,");
  EXPECT_TRUE(changeRows[4].starts_with("change,,evt=5,dwell,1,")) << changeRows[4];
}

// A key with a row on one side whose events on the other went into its row
// 'other' has no known count there: it is not said to have no events.
TEST_F(Comparison, AKeyPooledOnTheOtherSideHasNoCountThere) {
  // Under --max-groups 2, tid 9 is pooled where tids 1 and 2 come first.
  const std::string three = write("three.mnv", RecordingBuilder()
                                                   .event({1, 2, 0, 0, 400, 40})
                                                   .event({2, 2, 1, 0, 250, 25})
                                                   .event({9, 2, 2, 0, 300, 30}));
  const std::string nine = write(
      "nine.mnv", RecordingBuilder().event({9, 2, 0, 0, 100, 10}).event({9, 2, 1, 0, 150, 15}));
  struct Case {
    std::string inputs;
    std::string baseline;
    std::string countRow;
    std::string verdict;
    json count;
  };
  // The two sides are swapped between the cases, so each side in turn has the pooled key.
  for (const Case& c : std::vector<Case>{
           {nine, three, "dwell  tid=9  count            2         -       -         -\n",
            "  dwell tid=9: nothing to compare: its events in the baseline are in the row "
            "'other'\n",
            json({{"value", 2},
                  {"baseline", nullptr},
                  {"change", nullptr},
                  {"change_percent", nullptr}})},
           {three, nine, "dwell  tid=9  count            -         2       -         -\n",
            "  dwell tid=9: nothing to compare: its events in the inputs are in the row 'other'\n",
            json({{"value", nullptr},
                  {"baseline", 2},
                  {"change", nullptr},
                  {"change_percent", nullptr}})}}) {
    // The text run, with no --format.
    std::vector<std::string> args{"--by",          "tid",   "--max-groups",  "2",
                                  "--percentiles", "50",    "--all-changes", "--baseline",
                                  c.baseline,      c.inputs};
    const RunResult text = runKumvStats(args);
    EXPECT_EQ(text.exitStatus, 0) << text.errorOutput;
    EXPECT_NE(text.output.find(c.countRow), std::string::npos) << text.output;
    EXPECT_NE(text.output.find(c.verdict), std::string::npos) << text.output;

    // Prepending puts "json" at args[1], which is later replaced to run the same arguments as CSV.
    args.insert(args.begin(), {"--format", "json"});
    const json comparison = parsed(runKumvStats(args))["comparison"]["entries"];
    // Finds the entry for tid=9 dwell wherever it sits among the entries.
    const auto nineDwell = std::find_if(
        comparison.begin(), comparison.end(),
        [](const json& entry) { return entry["group"] == "tid=9" && entry["field"] == "dwell"; });
    ASSERT_NE(nineDwell, comparison.end());
    EXPECT_EQ((*nineDwell)["statistics"]["count"], c.count);

    // The same arguments as CSV.
    args[1] = "csv";
    // In CSV the count change is empty, not a number.
    EXPECT_NE(runKumvStats(args).output.find(
                  "\nchange,,tid=9,dwell,,,,,,,,,not_enough_data,,,,,,,,,,,,,,,,\n"),
              std::string::npos);
  }
}

// A baseline that cannot be read gives its reason and no comparison with nothing.
TEST_F(Comparison, AnUnreadableBaselineGivesItsErrorAndNoComparison) {
  // The missing baseline is tried in each format.
  const std::string missing = path("missing.mnv");
  for (const char* format : {"text", "csv", "json"}) {
    const RunResult result = run(format, missing);
    EXPECT_EQ(result.exitStatus, 1) << format;
    EXPECT_TRUE(result.errorOutput.starts_with("kumv-stats: " + missing + ": cannot open: "))
        << result.errorOutput;
    // The page is still written, with no comparison section.
    EXPECT_EQ(page().find("Change from the baseline"), std::string::npos) << format;
    EXPECT_EQ(page().find("dashed outline"), std::string::npos) << format;
    // format is a const char*, so it is compared as a std::string.
    if (format == std::string("text")) {
      EXPECT_EQ(result.output.find("change from the baseline"), std::string::npos) << result.output;
      // The text names the baseline as not read, with the reason.
      EXPECT_NE(result.output.find("\nbaseline " + missing + ": not read: cannot open: "),
                std::string::npos)
          << result.output;
    } else if (format == std::string("csv")) {
      // The CSV has no change rows and no test columns.
      EXPECT_EQ(result.output.find("change"), std::string::npos) << result.output;
      EXPECT_EQ(result.output.find("ks_"), std::string::npos) << result.output;
    } else {
      const json document = parsed(result);
      EXPECT_FALSE(document.contains("comparison"));
      EXPECT_EQ(document["baseline"]["inputs"][0]["status"], "unreadable");
    }
  }
}

// Events of code 3 with dwell times about 1000; every `slowEvery`-th
// (none for 0) `factor` times longer, as a tail regression makes them.
RecordingBuilder latencies(int events, unsigned seed, int slowEvery = 0, std::uint32_t factor = 1) {
  std::mt19937 random(seed);
  RecordingBuilder recording;
  for (int i = 0; i < events; ++i) {
    auto dwell = static_cast<std::uint32_t>(900 + random() % 200);
    if (slowEvery > 0 && i % slowEvery == 0) dwell *= factor;
    recording.event({1, 3, i, 0, dwell, static_cast<std::uint32_t>(50 + random() % 10)});
  }
  return recording;
}

// --fail-if-slower fails the run with status 4 and a note per percentile
// slower than it allows; an input that could not be read still makes it 1,
// and the gate wins over damage.
TEST_F(KumvStats, TheGateFailsOnlyAPercentileSlowerThanItAllows) {
  // The baseline and an unchanged run come from different seeds of the same distribution.
  const std::string before = write("before.mnv", latencies(4000, 1));
  const std::string same = write("same.mnv", latencies(4000, 2));
  // Every 20th event is twenty times slower, 5% of the events at 18,000 to 21,980. This is more
  // than the top 1%, so p99 moves, while p50 stays near 1000.
  const std::string slower = write("slower.mnv", latencies(4000, 3, 20, 20));
  // The same slow recording with bytes taken off its end, so it is reported as damaged.
  const std::string cut = write("cut.mnv", latencies(4000, 3, 20, 20).cut(5));
  // Never written, so it cannot be opened.
  const std::string missing = path("missing.mnv");
  // The start of the note for a failed percentile.
  const std::string failed = "kumv-stats: dwell all p99 is slower by at least ";
  struct Case {
    const char* name;
    std::string gate;
    const char* shown;  // as the text names it
    std::vector<std::string> inputs;
    int status;
    // Each entry is only the start of its line, because the measured amount varies.
    std::vector<std::string> notes;  // the start of each line of standard error
  };
  const std::string damaged = "kumv-stats: " + cut + ": damaged: ";
  const std::string notRead = "kumv-stats: " + missing + ": cannot open: ";
  // In "both named", the gate given as "p50:5,p99:5" is shown with percent signs. In "damage as
  // well" the gate's 4 is expected, not damage's 3; in "an input not read" status 1 is expected.
  for (const Case& c : std::vector<Case>{
           {"no regression", "p99:5%", "p99:5%", {same}, 0, {}},
           {"the median did not move", "p50:5%", "p50:5%", {slower}, 0, {}},
           {"the tail did", "p99:5%", "p99:5%", {slower}, 4, {failed}},
           {"both named", "p50:5,p99:5", "p50:5%,p99:5%", {slower}, 4, {failed}},
           {"damage as well", "p99:5%", "p99:5%", {cut}, 4, {damaged, failed}},
           {"an input not read", "p99:5%", "p99:5%", {slower, missing}, 1, {notRead, failed}},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--percentiles", "50,99",      "--fail-if-slower",
                                  c.gate,          "--baseline", before};
    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
    const RunResult result = runKumvStats(args);
    EXPECT_EQ(result.exitStatus, c.status) << result.errorOutput;
    const std::vector<std::string> notes = testing::linesOf(result.errorOutput);
    // Exactly one line of standard error per expected note.
    ASSERT_EQ(notes.size(), c.notes.size()) << result.errorOutput;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_TRUE(notes[i].starts_with(c.notes[i])) << notes[i];
    }
    // The text says so in what changed.
    const std::string verdict = "  --fail-if-slower " + std::string(c.shown) +
                                (c.notes.empty() ? ": passed\n" : ": FAILED\n");
    EXPECT_NE(result.output.find(verdict), std::string::npos) << result.output;
    if (!c.notes.empty()) {
      // The last note ends with the percentage the gate allows.
      EXPECT_TRUE(notes.back().ends_with("%, more than --fail-if-slower allows (5.00%)"))
          << notes.back();
      EXPECT_NE(result.output.find("\n  dwell all: slower: p99 +"), std::string::npos)
          << result.output;
    }
  }
}

// Several baselines: each is shown and so is their merge; with at least two
// runs a side the runs are the samples; one that cannot be read is named
// and the rest compared.
TEST_F(KumvStats, SeveralBaselinesAreShownEachAndMerged) {
  // Three baselines from seeds 1 to 3, 500 events each.
  std::vector<std::string> baselines;
  for (unsigned seed = 1; seed <= 3; ++seed) {
    baselines.push_back(write("b" + std::to_string(seed) + ".mnv", latencies(500, seed)));
  }
  const std::string a1 = write("a1.mnv", latencies(500, 11));
  const std::string a2 = write("a2.mnv", latencies(500, 12));
  const std::string missing = path("missing.mnv");
  // Each baseline needs its own --baseline option.
  const auto run = [&](const char* format, const std::vector<std::string>& inputs,
                       const std::vector<std::string>& theBaselines) {
    std::vector<std::string> args{"--format", format, "--percentiles", "50,99"};
    for (const std::string& baseline : theBaselines)
      args.insert(args.end(), {"--baseline", baseline});
    args.insert(args.end(), inputs.begin(), inputs.end());
    return runKumvStats(args);
  };

  const RunResult text = run("text", {a1, a2}, baselines);
  EXPECT_EQ(text.exitStatus, 0) << text.errorOutput;
  // With two runs and three baseline runs, the runs are the samples.
  EXPECT_NE(text.output.find("; each run's percentile one sample (2 runs, 3 baseline runs)\n"),
            std::string::npos)
      << text.output;
  // Each title is searched for from the previous one's position, so they must come in this order.
  // 16,000 bytes is 500 events of 32 bytes, and the merge of three is 48,000.
  std::size_t at = 0;
  for (const std::string& title :
       {"\nbaseline " + baselines[0] + ": 16,000 bytes, 500 records: 500 events, 0 skipped\n",
        "\nbaseline " + baselines[1] + ": ", "\nbaseline " + baselines[2] + ": ",
        std::string("\nbaseline merged over 3 runs: 48,000 bytes, 1,500 records: 1,500 events, "
                    "0 skipped\n"),
        std::string("\nchange from the baseline\n")}) {
    at = text.output.find(title, at);
    EXPECT_NE(at, std::string::npos) << title << text.output;
  }

  const json document = parsed(run("json", {a1, a2}, baselines));
  EXPECT_EQ(document["baseline_files"].size(), 3u);
  // The baseline files keep the order in which they were given.
  EXPECT_EQ(document["baseline_files"][2]["source"], baselines[2]);
  EXPECT_EQ(document["baseline"]["inputs"].size(), 3u);
  EXPECT_EQ(document["comparison"]["method"], "runs");
  EXPECT_EQ(document["comparison"]["runs"], 2);
  EXPECT_EQ(document["comparison"]["baseline_runs"], 3);

  const RunResult csv = run("csv", {a1, a2}, baselines);
  // The scope and input of each baseline row, once each.
  std::vector<std::string> scopes;
  // The scope and input of a row are the text before its ",all,"; only a change of scope is
  // recorded, so each appears once.
  for (const std::string& line : testing::linesOf(csv.output)) {
    const std::string scope = line.substr(0, line.find(",all,"));
    if (scope.starts_with("baseline") && (scopes.empty() || scopes.back() != scope)) {
      scopes.push_back(scope);
    }
  }
  EXPECT_EQ(scopes,
            (std::vector<std::string>{"baseline," + baselines[0], "baseline," + baselines[1],
                                      "baseline," + baselines[2], "baseline_merged,"}));

  // One run a side is compared event by event; a baseline not read is named.
  const RunResult oneRead = run("text", {a1}, {baselines[0], missing});
  // The unreadable baseline makes the status 1.
  EXPECT_EQ(oneRead.exitStatus, 1);
  EXPECT_NE(oneRead.output.find("; events of each side pooled (1 run, 1 baseline run)\n"),
            std::string::npos)
      << oneRead.output;
  EXPECT_NE(oneRead.output.find("\nbaseline " + missing + ": not read: cannot open: "),
            std::string::npos)
      << oneRead.output;
  // The merged baseline line is expected to say two runs.
  EXPECT_NE(oneRead.output.find("\nbaseline merged over 2 runs: "), std::string::npos);

  // None read: no comparison, each named.
  const RunResult noneRead = run("text", {a1}, {missing, path("gone.mnv")});
  EXPECT_EQ(noneRead.exitStatus, 1);
  EXPECT_EQ(noneRead.output.find("what changed"), std::string::npos) << noneRead.output;
  EXPECT_EQ(noneRead.output.find("change from the baseline"), std::string::npos);
  EXPECT_NE(noneRead.output.find("baseline " + path("gone.mnv") + ": not read: "),
            std::string::npos)
      << noneRead.output;
}

// --- damage, unreadable inputs and exit statuses ---

TEST_F(KumvStats, DamagedAndUnreadableInputsAreReportedAndTheRestStillRuns) {
  // One event of dwell 100.
  const std::string clean = write("clean.mnv", RecordingBuilder().event({1, 3, 0, 0, 100, 10}));
  // Two events, with the end cut off, so the second record is damaged.
  const std::string cut =
      write("cut.mnv",
            RecordingBuilder().event({1, 3, 0, 0, 200, 20}).event({1, 3, 0, 0, 300, 30}).cut(5));
  const std::string missing = path("missing.mnv");

  const RunResult damaged = runKumvStats({"--format", "json", clean, cut});
  EXPECT_EQ(damaged.exitStatus, 3);
  // The damaged record is the second one, starting at byte 32, after one 32-byte event.
  EXPECT_EQ(damaged.errorOutput,
            "kumv-stats: " + cut +
                ": damaged: record 2 at byte offset 32: the record is cut by the end "
                "of the file; the summary covers the records before it\n");
  const json document = parsed(damaged);
  // The clean event and the cut file's first event.
  EXPECT_EQ(document["merged"]["groups"][0]["dwell"]["count"], 2);
  // The inputs are listed in argument order.
  EXPECT_EQ(document["inputs"][1], cut);
  EXPECT_EQ(document["files"][1]["inputs"][0]["status"], "damaged");
  EXPECT_EQ(document["merged"]["inputs"][1]["damage_offset"], 32);

  // The unreadable file in the middle makes the status 1, above damage's 3.
  const RunResult unreadable = runKumvStats({"--format", "csv", clean, missing, cut});
  EXPECT_EQ(unreadable.exitStatus, 1);
  EXPECT_NE(unreadable.errorOutput.find("kumv-stats: " + missing + ": cannot open: "),
            std::string::npos)
      << unreadable.errorOutput;
  // The other files are still summarised, in argument order.
  const auto lines = testing::linesOf(unreadable.output);
  // A heading, two rows for each of the two files read, and two merged rows.
  ASSERT_EQ(lines.size(), 7u) << unreadable.output;
  EXPECT_EQ(lines[1].substr(0, 6 + clean.size()), "input," + clean);
  EXPECT_EQ(lines[3].substr(0, 6 + cut.size()), "input," + cut);
  EXPECT_EQ(lines[5].substr(0, 18), "merged,,all,dwell,");

  // A recording named as a summary is refused as not JSON.
  const RunResult notASummary = runKumvStats({"json:" + clean});
  EXPECT_EQ(notASummary.exitStatus, 1);
  EXPECT_EQ(notASummary.errorOutput,
            "kumv-stats: json:" + clean + ": not a summary: not a JSON document\n");
}

// A skipped record whose length passes the end of the file is cut by it, as
// a cut event is: a truncated recording, or a file that is not one at all.
// The bytes are those the file has, whether sought past or read on to.
TEST_F(KumvStats, ARecordRunningPastTheEndIsDamage) {
  struct Case {
    const char* name;
    RecordingBuilder recording;
    std::string totals;
    std::string problem;
    const char* dwell;
  };
  // Plain text taken as a recording: its first bytes are read as a record header.
  const std::string notARecording = "evt,tid,prio,dwell,mill\n1,2,3,4,5\n";
  // In "long record truncated" the last record starts at byte 52, and its length of 600,000
  // reaches 600,052, which is 594,992 past a file of 5,060. In "length past 2^31", INT32_MIN + 8
  // read as unsigned is 2,147,483,656, which is 2,147,483,644 past a 12-byte file.
  const Case cases[] = {
      {"not a recording", RecordingBuilder().bytes({notARecording.begin(), notARecording.end()}),
       "34 bytes, 0 records: 0 events, 0 skipped",
       "record 1 at byte offset 0: the record is cut by the end of the file (its length of "
       "744778100 bytes runs 744778066 bytes past it)",
       "dwell  all        0    -    -    -    -      -       -    -     -       -"},
      {"long record truncated",
       RecordingBuilder().event({1, 3, 0, 0, 200, 20}).record(9, 20, 12).record(9, 600000, 5000),
       "5,060 bytes, 2 records: 1 events, 1 skipped",
       "record 3 at byte offset 52: the record is cut by the end of the file (its length of "
       "600000 bytes runs 594992 bytes past it)",
       "dwell  all        1  200  200  200  200    200     200  200  200.000   0.000"},
      // A Length is unsigned: one with its top bit set is nearly 4 GiB, not
      // negative, and one shorter than its header passes over nearly 4 GiB.
      {"length past 2^31", RecordingBuilder().record(9, INT32_MIN + 8, 4),
       "12 bytes, 0 records: 0 events, 0 skipped",
       "record 1 at byte offset 0: the record is cut by the end of the file (its length of "
       "2147483656 bytes runs 2147483644 bytes past it)",
       "dwell  all        0    -    -    -    -      -       -    -     -       -"},
      {"length below the header", RecordingBuilder().record(9, 4, 0),
       "8 bytes, 0 records: 0 events, 0 skipped",
       "record 1 at byte offset 0: the record is cut by the end of the file (its length of 4 "
       "bytes, shorter than its header, passes over 4294967292 bytes and runs 4294967292 bytes "
       "past it)",
       "dwell  all        0    -    -    -    -      -       -    -     -       -"},
  };
  // In "length below the header", a length of 4 within an 8-byte header wraps to 2^32 - 4 =
  // 4,294,967,292 bytes more. These start at byte 8, the end of the file, so it runs that far
  // past.
  for (const Case& c : cases) {
    const std::string file = write("in", c.recording);
    const std::string bytes(c.recording.data().begin(), c.recording.data().end());
    // Once as a named file and once as "-", so a file read from standard input gives the same
    // damage.
    for (const std::string& name : {file, std::string("-")}) {
      // The second argument is the text given on standard input; for a named file there is none.
      const RunResult result = runKumvStats({name}, name == "-" ? bytes : "");
      const std::string where = std::string(c.name) + ", " + name;
      EXPECT_EQ(result.exitStatus, 3) << where;
      EXPECT_EQ(result.errorOutput, "kumv-stats: " + name + ": damaged: " + c.problem +
                                        "; the summary covers the records before it\n")
          << where;
      const auto lines = testing::linesOf(result.output);
      // Five lines: the input's totals, its damage, then the table's heading and two rows.
      ASSERT_EQ(lines.size(), 5u) << where << result.output;
      EXPECT_EQ(lines[0], name + ": " + c.totals) << where;
      // The text repeats the problem under the input, without the tail about what the summary
      // covers.
      EXPECT_EQ(lines[1], "  damaged: " + c.problem) << where;
      EXPECT_EQ(lines[3], c.dwell) << where;
    }
  }
}

// A name with a line end or a terminal escape must not split the text
// heading or reach the terminal raw: every line of the text is one line of
// the result, with the control characters written out.
TEST_F(KumvStats, ControlCharactersInNamesAreEscapedInTheText) {
#ifdef _WIN32
  GTEST_SKIP() << "no control characters in Windows file names";
#else
  // The name has a line end and an escape sequence.
  const std::string clean =
      write("a\nb\x1b[31m.mnv", RecordingBuilder().event({1, 3, 0, 0, 100, 10}));
  // The name has bytes above 0x7F, DEL, a tab and a carriage return; each is expected as \xHH, \t
  // or \r.
  const std::string cut =
      write("c\xc2\x9b\x7f\t\r.mnv",
            RecordingBuilder().event({1, 3, 0, 0, 200, 20}).event({1, 3, 0, 0, 300, 30}).cut(5));
  // A control byte, written as \x01, and a backslash, which the expected text keeps as one
  // backslash.
  const std::string missing = path("no\x01such\\file");
  // A summary of the cut recording, whose inner input name must be escaped too.
  const std::string summary = writeText("s.json", runKumvStats({"--format", "json", cut}).output);
  const RunResult result = runKumvStats({clean, missing, "json:" + summary});
  EXPECT_EQ(result.exitStatus, 1) << result.errorOutput;
  const auto lines = testing::linesOf(result.output);
  // Nineteen lines: each input's block and then the merge, each name on one line.
  ASSERT_EQ(lines.size(), 19u) << result.output;
  EXPECT_EQ(lines[0], dir_ + "/a\\nb\\x1B[31m.mnv: 32 bytes, 1 records: 1 events, 0 skipped");
  EXPECT_EQ(lines[5], dir_ +
                          "/no\\x01such\\file: not read: cannot open: No such file or "
                          "directory (code 2)");
  const std::string escapedCut = dir_ + "/c\\xC2\\x9B\\x7F\\t\\r.mnv";
  EXPECT_EQ(lines[7], "json:" + summary +
                          " (a summary of 1 input): 32 bytes, 1 records: 1 "
                          "events, 0 skipped");
  EXPECT_EQ(lines[8], "  " + escapedCut +
                          ": damaged: record 2 at byte offset 32: the record is cut by the end "
                          "of the file");
  // The merged block repeats the unreadable input's line, indented.
  EXPECT_EQ(lines[14], "  " + lines[5]);
  EXPECT_EQ(lines[15], lines[8]);
  for (const std::string& line : lines) {
    // No raw control byte reaches any line of the output.
    EXPECT_EQ(line.find_first_of("\x1b\x7f\r\t\x01"), std::string::npos) << line;
  }
  // The notes on standard error reach the terminal too, and name the files
  // the same way.
  const auto notes = testing::linesOf(result.errorOutput);
  ASSERT_EQ(notes.size(), 2u) << result.errorOutput;
  EXPECT_EQ(notes[0], "kumv-stats: " + dir_ +
                          "/no\\x01such\\file: cannot open: No such file or directory (code 2)");
  EXPECT_EQ(notes[1], "kumv-stats: json:" + summary + ": " + escapedCut +
                          ": damaged: record 2 at byte offset 32: the record is cut by the end of "
                          "the file; the summary covers the records before it");
  // The other formats have their own quoting, and keep the names as they are.
  const RunResult csv = runKumvStats({"--format", "csv", clean});
  // CSV keeps the name's raw bytes inside quotes.
  EXPECT_NE(csv.output.find("\"" + clean + "\""), std::string::npos) << csv.output;
#endif
}

// A message about a document shows the values it names, but not a nesting
// deep enough to end the stack on the way through it.
TEST_F(KumvStats, ADeeplyNestedDocumentIsRefusedWithAReason) {
  // 200,000 nested arrays, far deeper than the stack could follow if the reader recursed through
  // them.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // The deep value is put under a member checked after a valid version, and under the version
  // itself.
  for (const std::string member : {"grouping", "schema_version"}) {
    const std::string document = std::string(R"({"schema":"kumv-stats-summary",)") +
                                 (member == "grouping" ? R"("schema_version":1,)" : "") + '"' +
                                 member + "\":" + deep + "}";
    const std::string name = "json:" + writeText(member + ".json", document);
    const RunResult result = runKumvStats({name});
    EXPECT_EQ(result.exitStatus, 1) << member;
    // Only the start of the message is fixed; the run must end with status 1 rather than crash.
    EXPECT_NE(result.errorOutput.find(name + ": not a summary: "), std::string::npos)
        << member << ": " << result.errorOutput;
  }
}

// A state's shift is any 32-bit value that its sums agree with (0 where
// there are no values); it is read as the same values, and written back as
// the minimum.
TEST_F(KumvStats, ASummaryStateTakesAnyShiftItsSumsAgreeWith) {
  // Both events have mill 40, so mill's sums are 0 about a shift of 40.
  const std::string recording =
      write("r.mnv", RecordingBuilder().event({1, 3, 0, 0, 100, 40}).event({1, 3, 0, 0, 250, 40}));
  const std::string written = runKumvStats({"--format", "json", recording}).output;
  const std::string empty =
      runKumvStats({"--format", "json", write("e.mnv", RecordingBuilder())}).output;
  // The sums are of each value minus the shift and of its square: 2 × (40 - 40) and 2 × 0².
  const std::string mill = R"("shift":40,"sum1":"0","sum2":"0")";
  const std::string none = R"("shift":0,"sum1":"0","sum2":"0")";
  ASSERT_NE(written.find(mill), std::string::npos) << written;
  ASSERT_NE(empty.find(none), std::string::npos) << empty;
  struct Case {
    const char* name;
    const std::string& document;
    const std::string& from;
    std::string to;
    bool taken;
  };
  // Shift 0 gives sums 80 and 2 × 40² = 3200; shift 100 gives 2 × (-60) = -120 and 2 × 60² = 7200.
  // The largest shift gives 2 × (40 - 4294967295) = -8589934510 and 2 × 4294967255² =
  // 36893487443044470050. With shift 39 the sums would be 2 and 2, not 0 and 0.
  const Case cases[] = {
      {"shift 0", written, mill, R"("shift":0,"sum1":"80","sum2":"3200")", true},
      {"shift above the maximum", written, mill, R"("shift":100,"sum1":"-120","sum2":"7200")",
       true},
      {"largest shift", written, mill,
       R"("shift":4294967295,"sum1":"-8589934510","sum2":"36893487443044470050")", true},
      {"sums of another shift", written, mill, R"("shift":39,"sum1":"0","sum2":"0")", false},
      {"shift past 32 bits", written, mill, R"("shift":4294967296,"sum1":"0","sum2":"0")", false},
      {"shift without values", empty, none, R"("shift":7,"sum1":"0","sum2":"0")", false},
  };
  for (const Case& c : cases) {
    std::string document = c.document;
    // Every occurrence is replaced, in the per-file summary and in the merged one.
    for (std::size_t at = 0; (at = document.find(c.from, at)) != std::string::npos;) {
      document.replace(at, c.from.size(), c.to);
    }
    const RunResult result =
        runKumvStats({"--format", "json", "json:" + writeText("s.json", document)});
    EXPECT_EQ(result.exitStatus, c.taken ? 0 : 1) << c.name << ": " << result.errorOutput;
    if (c.taken) {
      // An accepted state must read as the same values, so the groups equal those of the unchanged
      // summary.
      EXPECT_EQ(mergedGroups(parsed(result)), mergedGroups(json::parse(written))) << c.name;
    }
  }
}

// A key below the 32-bit range is refused, not wrapped into another key.
TEST_F(KumvStats, ASummaryKeyOutOfRangeIsRefused) {
  // Two codes, so the summary has a group keyed evt 2.
  const std::string recording =
      write("r.mnv", RecordingBuilder().event({1, 2, 0, 0, 10, 1}).event({1, 3, 0, 0, 20, 2}));
  std::string document = runKumvStats({"--by", "evt", "--format", "json", recording}).output;
  const std::string two = R"("key":{"evt":2})";
  ASSERT_NE(document.find(two), std::string::npos) << document;
  // -4294967294 plus 2^32 is 2, so wrapping would give an existing key.
  for (std::size_t at = 0; (at = document.find(two, at)) != std::string::npos;) {
    document.replace(at, two.size(), R"("key":{"evt":-4294967294})");
  }
  const std::string name = "json:" + writeText("s.json", document);
  const RunResult result = runKumvStats({"--by", "evt", name});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(
      result.errorOutput,
      "kumv-stats: " + name +
          ": not a summary: merged.groups[0].key.evt: missing or not a 32-bit whole number\n");
}

// --- summaries read back: every figure checked against the others ---

struct TamperCase {
  // Names the case in test names and failures.
  const char* name;
  // Changes the parsed summary in place.
  std::function<void(json&)> tamper;
  std::string problem;  // after "kumv-stats: json:PATH: "
};

void PrintTo(const TamperCase& c, std::ostream* out) { *out << c.name; }

// The fixture's folder together with a TamperCase parameter.
class TamperedSummary : public KumvStats, public ::testing::WithParamInterface<TamperCase> {};

// A summary of evt=2 (two events) and evt=3 (one), changed in one place
// (and its members put in name order, which a reader takes too).
TEST_P(TamperedSummary, IsRefusedNamingTheInputAndTheMember) {
  // Code 2 with dwell 10 and 5000, and code 3 with dwell 20.
  const std::string recording = write("r.mnv", RecordingBuilder()
                                                   .event({1, 2, 0, 0, 10, 1})
                                                   .event({1, 2, 0, 0, 5000, 2})
                                                   .event({1, 3, 0, 0, 20, 3}));
  const RunResult made = runKumvStats({"--by", "evt", "--format", "json", recording});
  ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  json document = parsed(made);
  // Written back through dump(), which puts object members in name order.
  GetParam().tamper(document);
  const std::string name = "json:" + writeText("s.json", document.dump());
  // Read with the summary's own grouping, so only the tampering can cause a refusal.
  const RunResult result = runKumvStats({"--by", "evt", name});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errorOutput, "kumv-stats: " + name + ": " + GetParam().problem + "\n");
}

// References into the document, so a change made through them lands in it; operator[] on a
// non-const json also adds members that are missing.
json& input0(json& d) { return d["merged"]["inputs"][0]; }
json& group0(json& d) { return d["merged"]["groups"][0]; }

// For example, EventsNotThoseOfTheGroups sets events and records both to 4, so records still equal
// events plus 0 skipped and only the mismatch with the groups' 3 events is reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, TamperedSummary,
    ::testing::Values(
        TamperCase{"NegativeEvents", [](json& d) { input0(d)["events"] = -1; },
                   "not a summary: merged.inputs[0].events: negative"},
        TamperCase{"EventsNotThoseOfTheGroups",
                   [](json& d) {
                     input0(d)["events"] = 4;
                     input0(d)["records"] = 4;
                   },
                   "not a summary: merged.inputs: their events (4) are not those of the groups "
                   "(3)"},
        TamperCase{"RecordsNotEventsAndSkipped", [](json& d) { input0(d)["records"] = 7; },
                   "not a summary: merged.inputs[0].records: not the events and the skipped "
                   "records together"},
        TamperCase{"NoInputsBesideGroups", [](json& d) { d["merged"]["inputs"] = json::array(); },
                   "not a summary: merged.inputs: no inputs"},
        TamperCase{"UnknownStatus", [](json& d) { input0(d)["status"] = "fine"; },
                   "not a summary: merged.inputs[0].status: 'fine' is not clean, damaged or "
                   "unreadable"},
        TamperCase{"UnknownDamage", [](json& d) { input0(d)["damage"] = "bent"; },
                   "not a summary: merged.inputs[0].damage: 'bent' is not none, cut_by_end, "
                   "read_failed or skip_failed"},
        TamperCase{"DamageOfACleanInput", [](json& d) { input0(d)["damage"] = "cut_by_end"; },
                   "not a summary: merged.inputs[0].damage: 'cut_by_end' for an input that is "
                   "clean"},
        TamperCase{"UnknownMemberInMerged",
                   [](json& d) {
                     d["merged"]["extra"] = json::array({1, 2, 3});
                   },
                   "not a summary: merged.extra: not a member kumv-stats writes"},
        TamperCase{"UnknownMemberInAState", [](json& d) { group0(d)["mill"]["state"]["more"] = 1; },
                   "not a summary: merged.groups[0].mill.state.more: not a member kumv-stats "
                   "writes"},
        TamperCase{"CountBesideTheState", [](json& d) { group0(d)["dwell"]["count"] = 3; },
                   "not a summary: merged.groups[0].dwell.count: not the count of its state"},
        TamperCase{"NameNotOfTheKey", [](json& d) { group0(d)["group"] = "evt=9"; },
                   "not a summary: merged.groups[0].group: 'evt=9' is not the name of its key"},
        TamperCase{"UnknownMemberOfTheDocument", [](json& d) { d["zz"] = 0; },
                   "not a summary: zz: not a member kumv-stats writes"},
        TamperCase{"GroupedOtherwise",
                   [](json& d) {
                     d["grouping"] = json::array({"tid", "prio"});
                   },
                   "a summary grouped by tid,prio; this run has --by evt: read it with --by "
                   "tid,prio"},
        TamperCase{"NotGrouped", [](json& d) { d["grouping"] = json::array(); },
                   "a summary of all events in one group; this run has --by evt: read it "
                   "without --by"}),
    testing::caseName);

// Summaries of earlier versions said how many keys an input pooled but not
// beyond which limit: the document's.
TEST_F(KumvStats, AnEarlierSummaryWithoutThePooledLimitIsRead) {
  // Three threads under --max-groups 1: one row and two pooled keys.
  const std::string recording = write("r.mnv", RecordingBuilder()
                                                   .event({1, 2, 0, 0, 10, 1})
                                                   .event({2, 2, 0, 0, 20, 2})
                                                   .event({3, 2, 0, 0, 30, 3}));
  json document =
      parsed(runKumvStats({"--by", "tid", "--max-groups", "1", "--format", "json", recording}));
  // Without the input's limit, the note is expected to take the run's --max-groups 1.
  document["merged"]["inputs"][0].erase("max_groups");
  const std::string name = "json:" + writeText("s.json", document.dump());
  const RunResult result = runKumvStats({"--by", "tid", "--max-groups", "1", name});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errorOutput, "kumv-stats: " + name + ": " + recording +
                                    ": 2 keys beyond --max-groups 1 pooled in the row 'other'\n");
}

// A summary of this release (version 3), one of the release before (version
// 2, without the drill-down's members) and one of the first release (version
// 1, its comparison a list) are read as inputs and as baselines; a later
// version is refused by name.
TEST_F(KumvStats, SummariesOfEveryVersionAreRead) {
  // 300 events each from seeds 1, 3 and 2, the same distribution.
  const std::string before = write("before.mnv", latencies(300, 1));
  const std::string earlier = write("earlier.mnv", latencies(300, 3));
  const std::string after = write("after.mnv", latencies(300, 2));
  const std::vector<std::string> options{"--format", "json", "--percentiles", "50"};
  // args is taken by value so the common options can be put in front of it.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), options.begin(), options.end());
    return runKumvStats(args);
  };
  // A current summary with a comparison and two baseline files.
  const json current = parsed(run({"--baseline", before, "--baseline", earlier, after}));
  ASSERT_EQ(current["schema_version"], 3);
  ASSERT_TRUE(current["comparison"].is_object());
  ASSERT_EQ(current["baseline_files"].size(), 2u);
  // Version 2 is the same document with only its number changed.
  json second = current;
  second["schema_version"] = 2;
  json first = current;
  first.erase("baseline_files");
  first["schema_version"] = 1;
  // Version 1: no baseline_files, and a comparison that is a list of entries.
  first["comparison"] = json::parse(
      R"([{"group":"all","field":"dwell","statistics":{},"ks_distance":0.1,"ks_p_value":0.5,
           "differs":false}])");
  // What each summary's merged groups must equal: those of after.mnv alone.
  const json expected = parsed(run({after}))["merged"]["groups"];
  for (const auto& [name, document] :
       {std::pair{"v3.json", current}, {"v2.json", second}, {"v1.json", first}}) {
    SCOPED_TRACE(name);
    const std::string summary = "json:" + writeText(name, document.dump());
    // The same summary as the baseline and as the input, so both sides must equal after.mnv's
    // groups.
    const RunResult result = run({"--baseline", summary, summary});
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    const json read = parsed(result);
    EXPECT_EQ(read["merged"]["groups"], expected);
    EXPECT_EQ(read["baseline"]["groups"], expected);
  }

  // Any number above 3 is refused, with the versions this program reads.
  first["schema_version"] = 4;
  const std::string later = "json:" + writeText("v4.json", first.dump());
  const RunResult refused = run({later});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.errorOutput, "kumv-stats: " + later +
                                     ": not a summary: a summary of schema version 4; this "
                                     "kumv-stats reads versions 1 to 3\n");
}

// However many percentiles were asked for, the summary reads back.
TEST_F(KumvStats, ASummaryOfThousandsOfPercentilesReadsBack) {
  const std::string recording =
      write("r.mnv", RecordingBuilder().event({1, 2, 0, 0, 10, 1}).event({1, 3, 0, 0, 5000, 2}));
  // 5000 percentiles: 100 first, then i/50 whole with i%50 + 10 as two decimals, from 0.11 (i = 1)
  // to 99.59 (i = 4999); each pair of parts is different.
  std::string percentiles = "100";
  for (int i = 1; i < 5000; ++i) {
    percentiles.append(",").append(std::to_string(i / 50));
    percentiles.append(".").append(std::to_string(i % 50 + 10));
  }
  const RunResult made =
      runKumvStats({"--by", "evt", "--percentiles", percentiles, "--format", "json", recording});
  ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  const std::string name = "json:" + writeText("s.json", made.output);
  const RunResult read =
      runKumvStats({"--by", "evt", "--percentiles", percentiles, "--format", "json", name});
  EXPECT_EQ(read.exitStatus, 0) << read.errorOutput;
  // The thousands of percentiles read back to the same groups.
  EXPECT_EQ(mergedGroups(parsed(read)), mergedGroups(parsed(made)));
}

// Two inputs of 2^63 - 1 events each: the totals pass 2^63 and are printed
// whole.
TEST_F(KumvStats, InputTotalsPastTwoToTheSixtyThreeArePrintedWhole) {
  const std::string recording = write("r.mnv", RecordingBuilder().event({1, 2, 0, 0, 10, 1}));
  const RunResult made = runKumvStats({"--format", "json", recording});
  ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  json document = parsed(made);
  // 2^63 - 1; two of them add up to 2^64 - 2, within 64 bits.
  const std::uint64_t half = (std::uint64_t{1} << 63) - 1;
  json& merged = document["merged"];
  merged["inputs"][0]["events"] = half;
  merged["inputs"][0]["records"] = half;
  // A second input, a copy of the first.
  merged["inputs"].push_back(merged["inputs"][0]);
  for (const char* field : {"dwell", "mill"}) {
    json& values = merged["groups"][0][field];
    // The group counts, the state's count and the first bucket stay equal to the inputs' total.
    values["count"] = 2 * half;
    values["state"]["count"] = 2 * half;
    values["state"]["buckets"][0][1] = 2 * half;
  }
  const std::string name = "json:" + writeText("s.json", document.dump());
  const RunResult result = runKumvStats({name});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  // The bytes of the two inputs (32 each) add up to 64, and the counts are written whole with
  // thousands separators.
  EXPECT_EQ(testing::linesOf(result.output).at(0),
            name +
                " (a summary of 2 inputs): 64 bytes, 18,446,744,073,709,551,614 records: "
                "18,446,744,073,709,551,614 events, 0 skipped");
}

// Past 100,000 distinct pooled keys the count stops, and the JSON says it
// is a lower bound; read back, the note says "at least".
TEST_F(KumvStats, APooledKeyCountThatStoppedIsMarkedAsALowerBound) {
  RecordingBuilder many;
  // 100,002 threads, so 100,001 are pooled under --max-groups 1.
  for (std::int32_t tid = 1; tid <= 100002; ++tid) many.event({tid, 2, 0, 0, 10, 1});
  const std::string recording = write("many.mnv", many);
  const RunResult made =
      runKumvStats({"--by", "tid", "--max-groups", "1", "--format", "json", recording});
  ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  const json input = parsed(made)["merged"]["inputs"][0];
  // The count stops at 100,000 and is marked as a lower bound.
  EXPECT_EQ(input["pooled_keys"], 100000);
  EXPECT_EQ(input["pooled_keys_at_least"], true);
  const std::string name = "json:" + writeText("s.json", made.output);
  const RunResult read = runKumvStats({"--by", "tid", "--max-groups", "1", name});
  EXPECT_EQ(read.exitStatus, 0) << read.errorOutput;
  EXPECT_EQ(read.errorOutput, "kumv-stats: " + name + ": " + recording +
                                  ": at least 100000 keys beyond --max-groups 1 pooled in the "
                                  "row 'other'\n");
  // Below the bound the count is exact and carries no mark.
  const std::string three = write("three.mnv", RecordingBuilder()
                                                   .event({1, 2, 0, 0, 10, 1})
                                                   .event({2, 2, 0, 0, 10, 1})
                                                   .event({3, 2, 0, 0, 10, 1}));
  const RunResult few =
      runKumvStats({"--by", "tid", "--max-groups", "1", "--format", "json", three});
  // Two keys pooled, counted exactly.
  EXPECT_EQ(parsed(few)["merged"]["inputs"][0]["pooled_keys"], 2);
  EXPECT_FALSE(parsed(few)["merged"]["inputs"][0].contains("pooled_keys_at_least"));
}

// Every row of every format has all its cells, with or without values.
TEST_F(KumvStats, AnEmptyRecordingHasRowsOfFullWidth) {
  const std::string empty = write("empty.mnv", RecordingBuilder());
  // Three percentiles beside the fixed columns.
  const RunResult csv = runKumvStats({"--format", "csv", "--percentiles", "50,99,99.9", empty});
  ASSERT_EQ(csv.exitStatus, 0);
  const auto lines = testing::linesOf(csv.output);
  // The heading and one row each for dwell and mill.
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    // Eleven commas, so every line has twelve cells, empty or not.
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 11) << line;
  }
  const RunResult text = runKumvStats({"--percentiles", "50,99,99.9", empty});
  const auto rows = testing::linesOf(text.output);
  // The text's four lines of output.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], "dwell  all        0    -    -    -      -    -     -       -");
}

TEST_F(KumvStats, ReadsStandardInputAsARecordingOrASummary) {
  // The same recording read from a file and from standard input.
  const RecordingBuilder recording = mixedRecording(500, 3);
  const std::string bytes(recording.data().begin(), recording.data().end());
  const RunResult fromFile = runKumvStats({"--format", "json", write("r.mnv", recording)});
  const RunResult fromInput = runKumvStats({"--format", "json", "-"}, bytes);
  ASSERT_EQ(fromInput.exitStatus, 0) << fromInput.errorOutput;
  EXPECT_EQ(mergedGroups(parsed(fromInput)), mergedGroups(parsed(fromFile)));
  // The file's JSON summary fed back on standard input as "json:-".
  const RunResult summaryFromInput = runKumvStats({"--format", "json", "json:-"}, fromFile.output);
  ASSERT_EQ(summaryFromInput.exitStatus, 0) << summaryFromInput.errorOutput;
  EXPECT_EQ(mergedGroups(parsed(summaryFromInput)), mergedGroups(parsed(fromFile)));
}

// A name that starts with a slash is a file on every system, not an option.
TEST_F(KumvStats, SlashNamesAreFiles) {
  // Expected to be opened as a file, and to fail as one.
  const RunResult result = runKumvStats({"/no-such-folder/rec.mnv"});
  EXPECT_EQ(result.exitStatus, 1) << result.errorOutput;
  EXPECT_EQ(result.errorOutput.rfind("kumv-stats: /no-such-folder/rec.mnv: cannot open: ", 0), 0u)
      << result.errorOutput;
}

// The fixture's folder together with a UsageCase parameter.
class Usage : public KumvStats, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, BadCommandLinesExitWith2AndTheUsage) { testing::expectUsage(GetParam()); }

// "-?" is reported as an unknown option even with no file given. --percentiles given again after
// the file is still a repeat, and --top=0 is checked before "--".
INSTANTIATE_TEST_SUITE_P(
    Cases, Usage,
    ::testing::Values(
        UsageCase{"NoFile", {}, "kumv-stats: FILE is required"},
        UsageCase{"UnknownGroup",
                  {"--by", "evt,stamp", "f"},
                  "kumv-stats: --by: 'stamp' is not one of evt, tid, prio"},
        UsageCase{"GroupTwice", {"--by", "tid,tid", "f"}, "kumv-stats: --by: 'tid' is named twice"},
        UsageCase{"PercentileZero",
                  {"--percentiles", "50,0", "f"},
                  "kumv-stats: --percentiles: '0' is not a number above 0 and at most 100"},
        UsageCase{"GroupingEmpty",
                  {"--by", "", "f"},
                  "kumv-stats: --by: '' is not one of evt, tid, prio"},
        UsageCase{"PercentilesEmpty",
                  {"--percentiles", "", "f"},
                  "kumv-stats: --percentiles: '' is not a number above 0 and at most 100"},
        UsageCase{"PercentileAbove100",
                  {"--percentiles", "100.5", "f"},
                  "kumv-stats: --percentiles: '100.5' is not a number above 0 and at most 100"},
        UsageCase{"PercentileOfTooManyDecimals",
                  {"--percentiles", "50,99.9999999999", "f"},
                  "kumv-stats: --percentiles: '99.9999999999' has more than nine decimals"},
        UsageCase{"PercentileOfTooManyDecimalsAboveZero",
                  {"--percentiles", "0.00000000010", "f"},
                  "kumv-stats: --percentiles: '0.00000000010' has more than nine decimals"},
        UsageCase{"PercentileAbove100InTheTenthDecimal",
                  {"--percentiles", "100.0000000001", "f"},
                  "kumv-stats: --percentiles: '100.0000000001' is not a number above 0 and at "
                  "most 100"},
        UsageCase{"PercentilesTwice",
                  {"--percentiles", "50", "f", "--percentiles", "90"},
                  "kumv-stats: --percentiles is given more than once; give one comma-separated "
                  "list"},
        UsageCase{"JobsTwice",
                  {"-j", "1", "--jobs", "2", "f"},
                  "kumv-stats: --jobs is given more than once"},
        UsageCase{
            "UnknownOptionAndNoFile", {"-?"}, "kumv-stats: '-?' is not an option of kumv-stats"},
        UsageCase{"UnknownOption",
                  {"f", "--bogus"},
                  "kumv-stats: '--bogus' is not an option of kumv-stats"},
        UsageCase{"ValueOutOfRangeBeforeTheEndOfOptions",
                  {"--top=0", "--", "f"},
                  "kumv-stats: --top: Value 0 not in range 1 to 10000"},
        UsageCase{"PageNameEmpty",
                  {"--html-timestamp", "--html", "", "f"},
                  "kumv-stats: --html: the name is empty"},
        UsageCase{"BaselineNameEmpty",
                  {"--baseline", "", "f"},
                  "kumv-stats: --baseline: the name is empty"},
        UsageCase{"StandardInputTwice",
                  {"-", "json:-"},
                  "kumv-stats: standard input is named more than once"},
        UsageCase{"TimestampWithoutPage",
                  {"--html-timestamp", "f"},
                  "kumv-stats: --html-timestamp requires --html"},
        UsageCase{"PageOnStandardOutput",
                  {"--html", "-", "f"},
                  "kumv-stats: --html: standard output carries the --format result; name a file"},
        UsageCase{"PageOverAnInput",
                  {"--html", "f.mnv", "--baseline", "json:f.mnv", "g.mnv"},
                  "kumv-stats: --html: 'f.mnv' is the baseline"}),
    testing::caseName);

// --- whole outputs, byte for byte ---

struct GoldenCase {
  // Shown in test names and failures.
  const char* name;
  // Run with the examples folder as the working directory.
  std::vector<std::string> args;
  // The golden output's file name under the kumv_stats golden folder.
  const char* golden;
  const char* page = nullptr;  // with --html, the golden page as well
  // Most cases exit 0; the gate case exits 4.
  int exitStatus = 0;
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class Goldens : public ::testing::TestWithParam<GoldenCase> {};

// A file that cannot be opened reads as empty, which the ASSERTs on expected and expectedPage
// catch.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// KUMV_GOLDEN_DIR is a build-time macro.
std::string goldenText(const char* name) {
  return readWhole(std::string(KUMV_GOLDEN_DIR) + "/kumv_stats/" + name);
}

// Each golden case runs once and its whole output is compared.
TEST_P(Goldens, WholeOutputMatches) {
  testing::RunOptions options;
  options.binary = testing::kumvStatsBinary();
  options.workingDirectory = KUMV_EXAMPLES_DIR;
  std::vector<std::string> args = GetParam().args;
  // The page goes to the temporary folder under a name of its own for each case.
  const std::string page =
      (fs::temp_directory_path() / (std::string("kumv-stats-golden-") + GetParam().name + ".html"))
          .string();
  // A stale page from an earlier run cannot stand in for the one this run writes.
  fs::remove(page);
  // --html and the page's name go in front of the case's arguments.
  if (GetParam().page != nullptr) args.insert(args.begin(), {"--html", page});
  const RunResult result = testing::runKumv(args, options);
  const std::string expected = goldenText(GetParam().golden);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(result.exitStatus, GetParam().exitStatus) << result.errorOutput;
  EXPECT_EQ(result.output, expected);
  if (GetParam().page != nullptr) {
    const std::string expectedPage = goldenText(GetParam().page);
    ASSERT_FALSE(expectedPage.empty());
    // Compared whole; a failure names the first line that differs.
    const std::string written = readWhole(page);
    fs::remove(page);
    const auto want = testing::linesOf(expectedPage);
    const auto got = testing::linesOf(written);
    // Line by line first, so a failure names the first line that differs; the whole comparison
    // then catches extra lines and line-end differences.
    for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
      ASSERT_EQ(got[i], want[i]) << "line " << i + 1 << " of " << GetParam().page;
    }
    EXPECT_EQ(written, expectedPage);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Samples, Goldens,
    ::testing::Values(
        GoldenCase{"TwoRecordingsAsText", {"latency.mnv", "seven_events.mnv"}, "latency_seven.txt"},
        GoldenCase{"ByEvtAndPrioAsCsv",
                   {"--by", "evt,prio", "--format", "csv", "latency.mnv"},
                   "latency_by_evt_prio.csv"},
        GoldenCase{"WorkedExampleAsJson",
                   {"--format", "json", "--percentiles", "50,99", "worked_example.mnv"},
                   "worked_example.json"},
        GoldenCase{"AgainstABaseline",
                   {"--baseline", "bimodal.mnv", "latency.mnv"},
                   "latency_vs_bimodal.txt"},
        // The page beside the text, which it leaves as it is.
        GoldenCase{"ByEvtWithAPage",
                   {"--by", "evt", "latency.mnv"},
                   "latency_by_evt.txt",
                   "latency_by_evt.html"},
        GoldenCase{"AgainstABaselineWithAPage",
                   {"--baseline", "bimodal.mnv", "latency.mnv"},
                   "latency_vs_bimodal.txt",
                   "latency_vs_bimodal.html"},
        // 5 % of code 3's dwell times twenty times longer (kumv-gen --slow-down 3:5:20).
        GoldenCase{"ATailRegression",
                   {"--by", "evt", "--baseline", "tail_before.mnv", "tail_after.mnv"},
                   "tail_regression.txt"},
        GoldenCase{"ATailRegressionFailsTheGate",
                   {"--by", "evt", "--percentiles", "50,99", "--confidence", "99", "--threshold",
                    "2", "--fail-if-slower", "p50:5%,p99:5%", "--all-changes", "--baseline",
                    "tail_before.mnv", "tail_after.mnv"},
                   "tail_regression_gate.txt",
                   nullptr,
                   4},
        GoldenCase{"ATailRegressionAsCsv",
                   {"--by", "evt", "--percentiles", "50,99", "--format", "csv", "--baseline",
                    "tail_before.mnv", "tail_after.mnv"},
                   "tail_regression.csv"},
        // Three runs a side, each a different recording: the runs are the samples.
        GoldenCase{"RunsAgainstRunsAsText",
                   {"--percentiles", "50,99", "--baseline", "bimodal.mnv", "--baseline",
                    "tail_before.mnv", "--baseline", "seven_events.mnv", "latency.mnv",
                    "tail_after.mnv", "worked_example.mnv"},
                   "runs_against_runs.txt"},
        // The merged inputs' blocks, then the baseline's, per group and field.
        GoldenCase{"ByEvtOverTwoInputsWithABaselineAsHgrm",
                   {"--format", "hgrm", "--by", "evt", "--baseline", "seven_events.mnv",
                    "worked_example.mnv", "seven_events.mnv"},
                   "by_evt_two_inputs_and_baseline.hgrm"}),
    testing::caseName);

#ifndef _WIN32
// The JSON gives the intervals and p-values with every digit of a double,
// and another C library's log and exp may round the last one otherwise; the
// text and CSV round them and are compared everywhere.
INSTANTIATE_TEST_SUITE_P(ComparisonJson, Goldens,
                         ::testing::Values(GoldenCase{
                             "ATailRegressionAsJson",
                             {"--percentiles", "50,99", "--format", "json", "--baseline",
                              "tail_before.mnv", "tail_after.mnv"},
                             "tail_regression.json"}),
                         testing::caseName);
#endif

// Each hgrm block names the inputs its figures are of: those read, not one
// that could not be.
TEST_F(KumvStats, HgrmNamesOnlyTheInputsItMerged) {
  // Runs in the examples folder, where missing.mnv does not exist.
  testing::RunOptions inExamples;
  inExamples.binary = testing::kumvStatsBinary();
  inExamples.workingDirectory = KUMV_EXAMPLES_DIR;
  const RunResult result =
      testing::runKumv({"--format", "hgrm", "--baseline", "seven_events.mnv", "--baseline",
                        "missing.mnv", "worked_example.mnv", "missing.mnv"},
                       inExamples);
  // The unreadable files make the status 1, and the rest are still summarised.
  EXPECT_EQ(result.exitStatus, 1);
  std::vector<std::string> headings;
  std::istringstream lines(result.output);
  // Keeps only the comment lines that head the hgrm blocks.
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# ")) headings.push_back(line);
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"# dwell, group all, input worked_example.mnv",
                                                "# mill, group all, input worked_example.mnv",
                                                "# dwell, group all, baseline seven_events.mnv",
                                                "# mill, group all, baseline seven_events.mnv"}));
}

// The progress line: forced on into a pipe, drawn on standard error from
// the start and erased (a carriage return, spaces over it, another) before
// any note, standard output byte for byte as without it; off, or by default
// into a pipe, nothing at all on standard error.
TEST_F(KumvStats, ProgressLineOnlyWhenAskedOrOnATerminalAndErasedBeforeTheNotes) {
  testing::RunOptions inExamples;
  inExamples.binary = testing::kumvStatsBinary();
  inExamples.workingDirectory = KUMV_EXAMPLES_DIR;
  const std::vector<std::string> inputs{"latency.mnv", "bimodal.mnv"};
  // Standard output and error go to pipes, so with no option there is no progress line.
  const RunResult plain = testing::runKumv(inputs, inExamples);
  ASSERT_EQ(plain.exitStatus, 0);
  EXPECT_EQ(plain.errorOutput, "");
  // --percentiles=50 stands for any other option that leaves the progress line off.
  for (const char* off : {"--no-progress", "--percentiles=50"}) {
    std::vector<std::string> args{off};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const RunResult quiet = testing::runKumv(args, inExamples);
    EXPECT_EQ(quiet.errorOutput, "") << off;
  }

  // A missing input, so that a note follows the line.
  std::vector<std::string> args{"--progress", "missing.mnv"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const RunResult shown = testing::runKumv(args, inExamples);
  std::vector<std::string> withoutProgress{"missing.mnv"};
  withoutProgress.insert(withoutProgress.end(), inputs.begin(), inputs.end());
  // The same inputs without the line, for comparing status, output and notes.
  const RunResult expected = testing::runKumv(withoutProgress, inExamples);
  EXPECT_EQ(shown.exitStatus, expected.exitStatus);
  EXPECT_EQ(shown.output, expected.output);
  // The first drawing starts with a carriage return.
  ASSERT_TRUE(shown.errorOutput.starts_with("\rkumv-stats: ")) << shown.errorOutput;
  // The last carriage return ends the erasure.
  const std::size_t erased = shown.errorOutput.rfind('\r');
  ASSERT_NE(erased, std::string::npos);
  // Every drawing starts with a carriage return and the erasure ends with
  // one: what follows the last is the notes, as without the line.
  EXPECT_EQ(shown.errorOutput.substr(erased + 1), expected.errorOutput);
  // The carriage return before it starts the spaces written over the line.
  const std::size_t blankStart = shown.errorOutput.rfind('\r', erased - 1);
  ASSERT_NE(blankStart, std::string::npos);
  const std::string blank = shown.errorOutput.substr(blankStart + 1, erased - blankStart - 1);
  // The spaces must cover at least a drawing as long as this sample.
  EXPECT_GE(blank.size(), std::string("kumv-stats: 0 B of 1.0 KiB (0%)").size());
  EXPECT_EQ(blank.find_first_not_of(' '), std::string::npos) << "'" << blank << "'";
  // Each drawing shows the bytes of the total where both are known.
  EXPECT_NE(shown.errorOutput.find(" of "), std::string::npos);
  // The only line end is the last byte, from the note: a drawing never ends a line.
  EXPECT_EQ(shown.errorOutput.find('\n'), shown.errorOutput.size() - 1);

  // --progress and --no-progress together are a usage error.
  const RunResult both =
      testing::runKumv({"--progress", "--no-progress", "latency.mnv"}, inExamples);
  EXPECT_EQ(both.exitStatus, 2);

  // Only summaries: no bytes of recordings to count, so no line.
  const RunResult summary = testing::runKumv({"--format", "json", "latency.mnv"}, inExamples);
  // The input is a summary on standard input: no recording bytes are counted, so no line is drawn.
  const RunResult fromSummary = testing::runKumvStats({"--progress", "json:-"}, summary.output);
  EXPECT_EQ(fromSummary.exitStatus, 0);
  EXPECT_EQ(fromSummary.errorOutput, "");
}

// The JSON, read with a real parser, holds the numbers of the text format.
TEST_F(KumvStats, JsonHoldsTheNumbersOfTheText) {
  testing::RunOptions inExamples;
  inExamples.binary = testing::kumvStatsBinary();
  inExamples.workingDirectory = KUMV_EXAMPLES_DIR;
  // The text by evt, to be checked against the JSON of the same run.
  const RunResult text = testing::runKumv({"--by", "evt", "latency.mnv"}, inExamples);
  const json document =
      parsed(testing::runKumv({"--by", "evt", "--format", "json", "latency.mnv"}, inExamples));
  const auto lines = testing::linesOf(text.output);
  ASSERT_GE(lines.size(), 3u);
  // Splits a line on spaces and removes the thousands commas from each cell.
  const auto cells = [](const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
      word.erase(std::remove(word.begin(), word.end(), ','), word.end());
      words.push_back(word);
    }
    return words;
  };
  // The column names on the table's heading line.
  const std::vector<std::string> heading = cells(lines[1]);
  // Rows follow the heading in order: each group's dwell row, then its mill row.
  std::size_t row = 2;
  for (const json& group : document["merged"]["groups"]) {
    for (const char* field : {"dwell", "mill"}) {
      ASSERT_LT(row, lines.size());
      const std::vector<std::string> line = cells(lines[row++]);
      const json& stats = group[field];
      EXPECT_EQ(line[0], field);
      EXPECT_EQ(line[1], group["group"]);
      // The first two cells are field and group; the rest follow the heading's names.
      for (std::size_t i = 2; i < heading.size(); ++i) {
        const std::string& name = heading[i];
        if (name == "mean") {
          // The text rounds the exact mean to three decimals.
          EXPECT_NEAR(std::stod(line[i]), std::stod(stats["mean_exact"].get<std::string>()),
                      0.0005 + 1e-12);
        } else if (name == "stddev") {
          EXPECT_NEAR(std::stod(line[i]), stats["stddev"].get<double>(), 0.0005 + 1e-12);
        } else if (name[0] == 'p') {
          // A column "p50" is read from the JSON percentile "50".
          EXPECT_EQ(line[i], std::to_string(stats["percentiles"][name.substr(1)].get<long long>()));
        } else {
          EXPECT_EQ(line[i], std::to_string(stats[name].get<long long>())) << name;
        }
      }
    }
  }
}

// --- the HTML page ---

TEST_F(KumvStats, APageThatCannotBeWrittenIsReportedWithStatus1AndTheResultStillPrinted) {
  // Named from the examples folder: a name starting with '/' would be an
  // option on Windows.
  testing::RunOptions options;
  // The run uses the examples folder as its working directory.
  options.binary = testing::kumvStatsBinary();
  options.workingDirectory = KUMV_EXAMPLES_DIR;
  // A page in a folder that does not exist cannot be written.
  const std::string page = path("no-such-folder/page.html");
  // The output to compare: the same run without a page.
  const RunResult without = testing::runKumv({"latency.mnv"}, options);
  const RunResult result = testing::runKumv({"--html", page, "latency.mnv"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  // The result still goes to standard output unchanged.
  EXPECT_EQ(result.output, without.output);
  EXPECT_EQ(
      result.errorOutput.rfind("kumv-stats: " + page + ": the page could not be written: ", 0), 0u)
      << result.errorOutput;
  // Not even a partial page is left.
  EXPECT_FALSE(fs::exists(page));
}

TEST_F(KumvStats, APageCarriesTheTimeOnlyWhenAskedAndEscapesNames) {
  // A name with every character that markup gives a meaning to; Windows
  // allows only some of them in file names.
#ifdef _WIN32
  const std::string name = "a&b'c.mnv";
  // The same name with its markup characters escaped.
  const std::string escaped = "a&amp;b&#39;c.mnv";
#else
  const std::string name = "<a&b\"c'>.mnv";
  const std::string escaped = "&lt;a&amp;b&quot;c&#39;&gt;.mnv";
#endif
  const std::string recording = write(name, mixedRecording(300, 5));
  // extra is taken by value and extended with the page and the input, named relative to the test's
  // folder.
  const auto pageOf = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), {"--html", path("page.html"), name});
    testing::RunOptions options;
    options.binary = testing::kumvStatsBinary();
    options.workingDirectory = dir_;
    const RunResult result = testing::runKumv(extra, options);
    EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
    return readWhole(path("page.html"));
  };
  const std::string plain = pageOf({});
  const std::string timed = pageOf({"--html-timestamp"});
  // Two plain runs give the same page byte for byte, so nothing in it varies between runs.
  EXPECT_EQ(plain, pageOf({}));
  EXPECT_EQ(plain.find("<time>"), std::string::npos);
  EXPECT_NE(plain.find("<title>kumv-stats: " + escaped + "</title>"), std::string::npos);
  // The raw name appears nowhere on the page.
  EXPECT_EQ(plain.find(name), std::string::npos);
  const std::size_t at = timed.find("<time>");
  ASSERT_NE(at, std::string::npos);
  // "YYYY-MM-DD HH:MM:SS UTC" is 23 characters.
  const std::string stamp = timed.substr(at + 6, 23);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
      << stamp;
  // Apart from its time, the page is the same.
  ASSERT_GE(at, 4u);
  EXPECT_EQ(timed.substr(at - 4, 4), " on ");
  // Cutting out " on " and the time element must give the plain page.
  EXPECT_EQ(timed.substr(0, at - 4) + timed.substr(timed.find("</time>") + 7), plain);
}

#ifndef _WIN32
// Each case names the page as a file the run reads, or as standard output.
TEST_F(KumvStats, APageIsRefusedWhereItWouldReplaceAnInputOrTheResult) {
  const std::string recording = write("rec.mnv", mixedRecording(300, 5));
  const RunResult summary = runKumvStats({"--format", "json", recording});
  ASSERT_EQ(summary.exitStatus, 0);
  writeText("sum.json", summary.output);
  // A relative link in the same folder that points at the recording.
  fs::create_symlink("rec.mnv", path("link.html"));
  // A second name for the recording's file.
  fs::create_hard_link(recording, path("hard.html"));
  const std::string bytes = readWhole(recording);
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // The page names the recording as "./rec.mnv", by its full path, through the link and through
  // the hard link, and once it names the baseline summary.
  const Case cases[] = {
      {{"--html", "./rec.mnv", "rec.mnv"}, "'./rec.mnv' is an input"},
      {{"--html", recording, "rec.mnv"}, "'" + recording + "' is an input"},
      {{"--html", "link.html", "rec.mnv"}, "'link.html' is an input"},
      {{"--html", "hard.html", "rec.mnv"}, "'hard.html' is an input"},
      {{"--html", "./sum.json", "--baseline", "json:sum.json", "rec.mnv"},
       "'./sum.json' is the baseline"},
      // Written first, the page would be overwritten by the result.
      {{"--html", "/dev/stdout", "rec.mnv"},
       "standard output carries the --format result; name a file"},
  };
  testing::RunOptions options;
  options.binary = testing::kumvStatsBinary();
  options.workingDirectory = dir_;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.problem);
    const RunResult result = testing::runKumv(test.args, options);
    // A usage error, given before anything is written.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errorOutput.substr(0, result.errorOutput.find('\n')),
              "kumv-stats: --html: " + test.problem);
    // The recording keeps its bytes; EXPECT_TRUE keeps them out of a failure message.
    EXPECT_TRUE(readWhole(recording) == bytes) << "the recording was replaced";
    EXPECT_EQ(readWhole(path("sum.json")), summary.output);
    // The link is still a link, not replaced by a file.
    EXPECT_TRUE(fs::is_symlink(path("link.html")));
  }
}

// The page is written beside the old one and put in its place only when
// whole: a run stopped while writing it (here by a file size limit) leaves
// the old page as it was and no temporary file.
TEST_F(KumvStats, APageReplacesTheOldOneOnlyWhenWhole) {
  const std::string recording = write("rec.mnv", mixedRecording(300, 5));
  // The old page, whose permissions are set so it can be checked that a replacement keeps them.
  const std::string page = writeText("page.html", "the old page\n");
  fs::permissions(page, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  testing::RunOptions options;
  options.binary = testing::kumvStatsBinary();
  options.workingDirectory = dir_;
  // A file size limit of 4096 bytes stops the run while it writes the page; a core size of 0 means
  // no core file is left in the folder.
  options.limits = {{RLIMIT_FSIZE, 4096}, {RLIMIT_CORE, 0}};
  const RunResult stopped = testing::runKumv({"--html", "page.html", "rec.mnv"}, options);
  // -1 is the status the test expects from a run stopped this way.
  EXPECT_EQ(stopped.exitStatus, -1) << "not stopped: " << stopped.errorOutput;
  EXPECT_EQ(readWhole(page), "the old page\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Only the recording and the old page remain: no half-written temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{"page.html", "rec.mnv"}));

  // Without limits the page is written in full.
  options.limits.clear();
  const RunResult done = testing::runKumv({"--html", "page.html", "rec.mnv"}, options);
  EXPECT_EQ(done.exitStatus, 0) << done.errorOutput;
  EXPECT_TRUE(readWhole(page).starts_with("<!DOCTYPE html>"));
  // The new page has the old page's permissions.
  EXPECT_EQ(fs::status(page).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

#ifndef _WIN32
// Many inputs are read at once, but never more than the process may hold
// open, and with only the threads the system gives: the result is that of
// one input at a time.
TEST_F(KumvStats, ReadingManyAtOnceStaysWithinTheProcessLimits) {
  std::vector<std::string> inputs = {"--by", "evt"};
  // 200 inputs of 2000 events each, from seeds 0 to 199.
  for (int i = 0; i < 200; ++i) {
    inputs.push_back(write(std::to_string(i).append(".mnv"), mixedRecording(2000, i)));
  }
  // The options, with the given number of jobs in front.
  const auto withJobs = [&](const char* jobs) {
    std::vector<std::string> args = {"--jobs", jobs};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return args;
  };
  // One input at a time; every other run must give this output exactly.
  const RunResult reference = runKumvStats(withJobs("1"));
  ASSERT_EQ(reference.exitStatus, 0) << reference.errorOutput;
  struct Case {
    const char* name;
    const char* jobs;
    std::vector<testing::ResourceLimit> limits;
  };
  // Room for three more open files than the process starts with: its
  // standard streams, the runner's three files and what this process leaves
  // open to its children.
  std::uint64_t inherited = 0;
  // Counts descriptors among the first 1024 that are open and not closed on exec, so they pass to
  // the program.
  for (int descriptor = 0; descriptor < 1024; ++descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) ++inherited;
  }
  const Case cases[] = {
      {"three files free", "256", {{RLIMIT_NOFILE, inherited + 6}}},
      // As an ordinary user: the limit does not bind root.
      {"no thread besides the first", "2", {{RLIMIT_NPROC, 1}}},
      {"no thread besides the first, 8 jobs", "8", {{RLIMIT_NPROC, 1}}},
  };
  // The leak check of a sanitised build needs a thread of its own at exit.
  const char* sanitiser = std::getenv("ASAN_OPTIONS");
  // Keeps any options already set and turns the leak check off.
  const std::string noLeakCheck =
      "ASAN_OPTIONS=" + std::string(sanitiser != nullptr ? sanitiser : "") + ":detect_leaks=0";
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    testing::RunOptions options;
    options.binary = testing::kumvStatsBinary();
    // Run as an ordinary user so that the process limit applies.
    options.unprivileged = true;
    options.limits = test.limits;
    options.environment = {noLeakCheck};
    const RunResult result = testing::runKumv(withJobs(test.jobs), options);
    EXPECT_EQ(result.exitStatus, 0);
    // Only the first 500 characters, so a failure stays short.
    EXPECT_EQ(result.errorOutput.substr(0, 500), "");
    // EXPECT_TRUE keeps the large outputs out of a failure message.
    EXPECT_TRUE(result.output == reference.output);
  }
}
#endif

TEST_F(KumvStats, HelpAndVersionGoToStandardOutput) {
  // --help writes to standard output and exits 0.
  const RunResult help = runKumvStats({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.output.find("--percentiles"), std::string::npos);
  // Options that take a file name say so.
  EXPECT_NE(help.output.find("  --html FILE "), std::string::npos) << help.output;
  EXPECT_NE(help.output.find("  --baseline FILE "), std::string::npos) << help.output;
  const RunResult version = runKumvStats({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // The form of kumv-gen's version line: program, package, version.
  EXPECT_TRUE(
      std::regex_match(version.output, std::regex(R"(kumv-stats \(KUMV\) \d+\.\d+\.\d+\n)")))
      << version.output;
  // Standard output that cannot take them is said, with status 1.
  testing::RunOptions full = testing::outputTo(testing::StandardOutput::deviceFull);
  full.binary = testing::kumvStatsBinary();
  // The result of a run too.
  const std::string recording = write("r.mnv", RecordingBuilder().event({1, 3, 0, 0, 100, 10}));
  const std::pair<std::string, std::string> runs[] = {
      {"help", "--help"}, {"version", "--version"}, {"result", recording}};
  // Help, version and an ordinary result each fail to be written.
  for (const auto& [what, argument] : runs) {
    const RunResult result = testing::runKumv({argument}, full);
    EXPECT_EQ(result.exitStatus, 1) << what;
    const std::string said =
        "kumv-stats: the " + what + " could not be written to standard output: ";
    EXPECT_EQ(result.errorOutput.rfind(said, 0), 0u) << result.errorOutput;
#ifdef __linux__
    // On Linux the full device gives "No space left on device", error code 28.
    EXPECT_EQ(result.errorOutput, said + "No space left on device (code 28)\n");
#endif
  }
}

// Two groups whose standard deviations the nearest double prints wrong:
// 2024666998.5698195... (evt=3) as ...569819 to six decimals, and
// 2024660439.2435000... (evt=5) as ...243 to three; and a mean of exactly
// 1.0005, which is 1.000499... as a double.
TEST_F(KumvStats, MeanAndDeviationArePrintedFromTheExactValues) {
  // Codes 3 and 5 each have 0 and 4294967295, with 4 and with 27833 in the middle.
  RecordingBuilder wide;
  // Dwell and mill get the same values.
  for (const std::uint32_t value : {0u, 4u, 4294967295u}) wide.event({1, 3, 0, 0, value, value});
  for (const std::uint32_t value : {0u, 27833u, 4294967295u}) {
    wide.event({1, 5, 0, 0, value, value});
  }
  const std::string name = write("wide.mnv", wide);
  const RunResult csv =
      runKumvStats({"--by", "evt", "--format", "csv", "--percentiles", "50", name});
  ASSERT_EQ(csv.exitStatus, 0) << csv.errorOutput;
  // Code 3's mean is 4294967299 / 3 = 1431655766.333333, and its p50, the second of 0, 4 and the
  // maximum, is 4.
  EXPECT_NE(csv.output.find(",1431655766.333333,2024666998.569820,4\n"), std::string::npos)
      << csv.output;
  const RunResult text =
      runKumvStats({"--by", "evt", "--percentiles", "50", "--html", path("wide.html"), name});
  ASSERT_EQ(text.exitStatus, 0) << text.errorOutput;
  // The text rounds code 5's deviation to three decimals, with thousands separators.
  EXPECT_NE(text.output.find(" 2,024,660,439.244\n"), std::string::npos) << text.output;
  EXPECT_NE(readWhole(path("wide.html")).find(">2,024,660,439.244<"), std::string::npos);

  RecordingBuilder ones;
  // One event of 2 and 1999 of 1: the mean is 2001 / 2000 = 1.0005 exactly. It is expected as
  // 1.001, and the deviation, sqrt(1.0015 - 1.0005²) ≈ 0.02235, as 0.022.
  for (int i = 0; i < 2000; ++i) ones.event({1, 3, 0, 0, i == 0 ? 2u : 1u, 1});
  const std::string onesName = write("ones.mnv", ones);
  // The same file as input and baseline, so every change is 0.
  const RunResult compared = runKumvStats(
      {"--percentiles", "50", "--html", path("ones.html"), "--baseline", onesName, onesName});
  ASSERT_EQ(compared.exitStatus, 0) << compared.errorOutput;
  EXPECT_NE(compared.output.find("dwell  all    2,000    1    1    2  1.001   0.022\n"),
            std::string::npos)
      << compared.output;
  EXPECT_NE(compared.output.find("dwell  all    mean       1.001     1.001   0.000     0.00%\n"),
            std::string::npos)
      << compared.output;
  EXPECT_NE(readWhole(path("ones.html")).find("<td>1.001</td><td>1.001</td><td>0.000</td>"),
            std::string::npos);
}

}  // namespace
}  // namespace kumv
