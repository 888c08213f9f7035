// kumv-stats end to end: the built program on real files, its exact
// statistics against a brute-force reference, merges, groups, damage, exit
// statuses, and the formats read back by a real JSON parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numeric>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "recording_builder.h"
#include "test_names.h"
#include "text_lines.h"

namespace kumv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Event;
using testing::RecordingBuilder;
using testing::runKumvStats;
using testing::RunResult;

class KumvStats : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string("kumv-stats-test-") + test->test_suite_name() + "-" + test->name();
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = (fs::temp_directory_path() / name).string();
    fs::remove_all(dir_);
    ASSERT_TRUE(fs::create_directories(dir_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (fs::path(dir_) / name).string(); }
  std::string write(const std::string& name, const RecordingBuilder& recording) const {
    recording.writeTo(path(name));
    return path(name);
  }
  std::string writeText(const std::string& name, const std::string& text) const {
    std::ofstream(path(name), std::ios::binary) << text;
    return path(name);
  }

  std::string dir_;
};

json parsed(const RunResult& result) {
  json document = json::parse(result.output, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << result.output << result.errorOutput;
  return document;
}

// --- exactness against sorting every value ---

struct Distribution {
  const char* name;
  std::vector<std::uint32_t> values;
};

void PrintTo(const Distribution& d, std::ostream* out) { *out << d.name; }

std::vector<std::uint32_t> generated(std::size_t count,
                                     const std::function<std::uint32_t(std::mt19937_64&)>& draw) {
  std::mt19937_64 random(7);
  std::vector<std::uint32_t> values(count);
  for (auto& value : values) value = draw(random);
  return values;
}

std::vector<Distribution> distributions() {
  std::vector<Distribution> table;
  table.push_back({"None", {}});
  table.push_back({"OneEvent", {4242}});
  table.push_back({"Constant", std::vector<std::uint32_t>(5000, 77777)});
  table.push_back(
      {"TwoValues", generated(3001, [](auto& r) { return r() % 2 ? 5u : 4000000000u; })});
  table.push_back({"Whole32BitRange",
                   generated(20000, [](auto& r) { return static_cast<std::uint32_t>(r()); })});
  table.push_back({"Extremes", {0, 4294967295u, 0, 4294967295u, 1, 4294967294u}});
  table.push_back({"LatencyLike", generated(50000, [](auto& r) {
                     std::lognormal_distribution<double> latency(8.0, 0.7);
                     return static_cast<std::uint32_t>(std::min(latency(r), 4e9));
                   })});
  table.push_back({"FarOutliers", generated(10000, [](auto& r) {
                     const auto pick = r() % 1000;
                     return pick == 0   ? 3999999999u
                            : pick == 1 ? 0u
                                        : static_cast<std::uint32_t>(1000 + r() % 50);
                   })});
  table.push_back({"AroundTheExactLimit", generated(9000, [](auto& r) {
                     return static_cast<std::uint32_t>(2040 + r() % 20);
                   })});
  return table;
}

class Exactness : public KumvStats, public ::testing::WithParamInterface<Distribution> {};

// The dwell times carry the distribution; mill times carry it reversed.
TEST_P(Exactness, EveryStatisticAgainstSortedValues) {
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
  ASSERT_EQ(dwell["count"], sorted.size());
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
  const Wide scaled = (sum * 1000000 * 2 + n) / (2 * n);  // rounded half up
  const auto whole = static_cast<std::uint64_t>(scaled / 1000000);
  const auto fraction = static_cast<std::uint64_t>(scaled % 1000000);
  char expectedMean[64];
  std::snprintf(expectedMean, sizeof expectedMean, "%llu.%06llu",
                static_cast<unsigned long long>(whole), static_cast<unsigned long long>(fraction));
  EXPECT_EQ(dwell["mean_exact"], expectedMean);
  long double mean = 0;
  for (const std::uint32_t v : sorted) mean += v;
  mean /= static_cast<long double>(sorted.size());
  long double squares = 0;
  for (const std::uint32_t v : sorted) squares += (v - mean) * (v - mean);
  const double deviation =
      static_cast<double>(std::sqrt(squares / static_cast<long double>(sorted.size())));
  EXPECT_NEAR(dwell["stddev"].get<double>(), deviation, deviation * 1e-12 + 1e-9);

  for (const auto& [percentile, reported] : dwell["percentiles"].items()) {
    const double p = std::stod(percentile);
    const auto rank = std::max<std::uint64_t>(
        1,
        static_cast<std::uint64_t>(std::ceil(p / 100 * static_cast<double>(sorted.size()) - 1e-9)));
    const std::uint32_t exact = sorted[rank - 1];
    const auto value = reported.get<std::uint32_t>();
    if (exact < 2048) {
      EXPECT_EQ(value, exact) << "p" << percentile;
    } else {
      EXPECT_LE(std::fabs(static_cast<double>(value) - exact), exact * 0.001) << "p" << percentile;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Distributions, Exactness, ::testing::ValuesIn(distributions()),
                         testing::caseName);

// --- merging ---

RecordingBuilder mixedRecording(int events, int seed) {
  std::mt19937 random(static_cast<unsigned>(seed));
  RecordingBuilder recording;
  for (int i = 0; i < events; ++i) {
    const auto evt = static_cast<std::int32_t>(1 + random() % 5);
    recording.event({static_cast<std::int32_t>(random() % 7), evt, i,
                     static_cast<std::int32_t>(random() % 3),
                     static_cast<std::uint32_t>(random() % 100000),
                     static_cast<std::uint32_t>(random() % 3000)});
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
    std::size_t end = part == 2 ? bytes.size() : bytes.size() * (part + 1) / 3;
    // Move the cut forward to a record boundary.
    std::size_t boundary = 0;
    while (boundary < end) {
      const std::uint32_t length = bytes[boundary + 4] | bytes[boundary + 5] << 8;
      boundary += length;
    }
    end = boundary;
    RecordingBuilder piece;
    piece.bytes(std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(end)));
    parts.push_back(write("part" + std::to_string(part) + ".mnv", piece));
    at = end;
  }
  for (const std::vector<std::string>& by : {std::vector<std::string>{}, {"--by", "evt,prio"}}) {
    std::vector<std::string> args{"--format", "json"};
    args.insert(args.end(), by.begin(), by.end());
    std::vector<std::string> wholeArgs = args;
    wholeArgs.push_back(write("whole.mnv", whole));
    const json expected = mergedGroups(parsed(runKumvStats(wholeArgs)));

    std::vector<std::string> partArgs = args;
    partArgs.insert(partArgs.end(), parts.begin(), parts.end());
    const RunResult fromParts = runKumvStats(partArgs);
    ASSERT_EQ(fromParts.exitStatus, 0) << fromParts.errorOutput;
    EXPECT_EQ(mergedGroups(parsed(fromParts)), expected);

    // Each part summarised on its own, then the summaries merged.
    std::vector<std::string> summaryArgs = args;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      std::vector<std::string> one = args;
      one.push_back(parts[i]);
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
  const json byEvt = parsed(runKumvStats({"--format", "json", "--by", "evt", name}));
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  for (const json& group : byEvt["merged"]["groups"]) {
    rows.emplace_back(group["group"], group["dwell"]["count"]);
  }
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::uint64_t>>{
                      {"evt=2", 2}, {"evt=5", 3}, {"evt=9", 1}}));

  const json byPrioEvt = parsed(runKumvStats({"--format", "json", "--by", "prio,evt", name}));
  rows.clear();
  for (const json& group : byPrioEvt["merged"]["groups"])
    rows.emplace_back(group["group"], group["mill"]["count"]);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::uint64_t>>{{"prio=0,evt=2", 1},
                                                                      {"prio=0,evt=5", 1},
                                                                      {"prio=1,evt=2", 1},
                                                                      {"prio=1,evt=5", 2},
                                                                      {"prio=1,evt=9", 1}}));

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
  const std::string first =
      write("first.mnv", RecordingBuilder().event({1, 2, 0, 0, 10, 1}).event({1, 3, 0, 0, 20, 2}));
  const std::string second =
      write("second.mnv", RecordingBuilder().event({1, 4, 0, 0, 30, 3}).event({1, 5, 0, 0, 40, 4}));
  const RunResult result =
      runKumvStats({"--format", "csv", "--by", "evt", "--max-groups", "3", first, second});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(result.output.find("merged,,other,dwell,1,40,"), std::string::npos) << result.output;
  EXPECT_EQ(result.errorOutput,
            "kumv-stats: merged over 2 inputs: 1 key beyond --max-groups 3 pooled in the row "
            "'other'\n");
}

// A summary made under a higher limit is held to this run's, as a recording is.
TEST_F(KumvStats, ASummaryReadUnderALowerLimitPoolsTheKeysBeyondIt) {
  const std::string recording = write("r.mnv", RecordingBuilder()
                                                   .event({1, 4, 0, 0, 10, 1})
                                                   .event({1, 2, 0, 0, 20, 2})
                                                   .event({1, 3, 0, 0, 30, 3}));
  const std::string summary =
      "json:" +
      writeText("s.json", runKumvStats({"--by", "evt", "--format", "json", recording}).output);
  const RunResult result =
      runKumvStats({"--by", "evt", "--max-groups", "2", "--format", "csv", summary});
  EXPECT_EQ(result.exitStatus, 0);
  // The header, then evt=2, evt=3 and the row 'other' (evt=4).
  ASSERT_EQ(testing::linesOf(result.output).size(), 7u) << result.output;
  EXPECT_NE(result.output.find(",other,dwell,1,10,"), std::string::npos) << result.output;
  EXPECT_EQ(result.errorOutput,
            "kumv-stats: " + summary + ": 1 key beyond --max-groups 2 pooled in the row 'other'\n");
}

// --- damage, unreadable inputs and exit statuses ---

TEST_F(KumvStats, DamagedAndUnreadableInputsAreReportedAndTheRestStillRuns) {
  const std::string clean = write("clean.mnv", RecordingBuilder().event({1, 3, 0, 0, 100, 10}));
  const std::string cut =
      write("cut.mnv",
            RecordingBuilder().event({1, 3, 0, 0, 200, 20}).event({1, 3, 0, 0, 300, 30}).cut(5));
  const std::string missing = path("missing.mnv");

  const RunResult damaged = runKumvStats({"--format", "json", clean, cut});
  EXPECT_EQ(damaged.exitStatus, 3);
  EXPECT_EQ(damaged.errorOutput,
            "kumv-stats: " + cut +
                ": damaged: record 2 at byte offset 32: the record is cut by the end "
                "of the file; the summary covers the records before it\n");
  const json document = parsed(damaged);
  EXPECT_EQ(document["merged"]["groups"][0]["dwell"]["count"], 2);
  EXPECT_EQ(document["inputs"][1], cut);
  EXPECT_EQ(document["files"][1]["inputs"][0]["status"], "damaged");
  EXPECT_EQ(document["merged"]["inputs"][1]["damage_offset"], 32);

  const RunResult unreadable = runKumvStats({"--format", "csv", clean, missing, cut});
  EXPECT_EQ(unreadable.exitStatus, 1);
  EXPECT_NE(unreadable.errorOutput.find("kumv-stats: " + missing + ": cannot open: "),
            std::string::npos)
      << unreadable.errorOutput;
  // The other files are still summarised, in argument order.
  const auto lines = testing::linesOf(unreadable.output);
  ASSERT_EQ(lines.size(), 7u) << unreadable.output;
  EXPECT_EQ(lines[1].substr(0, 6 + clean.size()), "input," + clean);
  EXPECT_EQ(lines[3].substr(0, 6 + cut.size()), "input," + cut);
  EXPECT_EQ(lines[5].substr(0, 18), "merged,,all,dwell,");

  const RunResult notASummary = runKumvStats({"json:" + clean});
  EXPECT_EQ(notASummary.exitStatus, 1);
  EXPECT_EQ(notASummary.errorOutput,
            "kumv-stats: json:" + clean + ": not a summary: not a JSON document\n");
}

// A message about a document shows the values it names, but not a nesting
// deep enough to end the stack on the way through it.
TEST_F(KumvStats, ADeeplyNestedDocumentIsRefusedWithAReason) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  for (const std::string member : {"grouping", "schema_version"}) {
    const std::string document = std::string(R"({"schema":"kumv-stats-summary",)") +
                                 (member == "grouping" ? R"("schema_version":1,)" : "") + '"' +
                                 member + "\":" + deep + "}";
    const std::string name = "json:" + writeText(member + ".json", document);
    const RunResult result = runKumvStats({name});
    EXPECT_EQ(result.exitStatus, 1) << member;
    EXPECT_NE(result.errorOutput.find(name + ": not a summary: "), std::string::npos)
        << member << ": " << result.errorOutput;
  }
}

// A key below the 32-bit range is refused, not wrapped into another key.
TEST_F(KumvStats, ASummaryKeyOutOfRangeIsRefused) {
  const std::string recording =
      write("r.mnv", RecordingBuilder().event({1, 2, 0, 0, 10, 1}).event({1, 3, 0, 0, 20, 2}));
  std::string document = runKumvStats({"--by", "evt", "--format", "json", recording}).output;
  const std::string two = R"("key":{"evt":2})";
  ASSERT_NE(document.find(two), std::string::npos) << document;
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
  const char* name;
  std::function<void(json&)> tamper;
  std::string problem;  // after "kumv-stats: json:PATH: "
};

void PrintTo(const TamperCase& c, std::ostream* out) { *out << c.name; }

class TamperedSummary : public KumvStats, public ::testing::WithParamInterface<TamperCase> {};

// A summary of evt=2 (two events) and evt=3 (one), changed in one place
// (and its members put in name order, which a reader takes too).
TEST_P(TamperedSummary, IsRefusedNamingTheInputAndTheMember) {
  const std::string recording = write("r.mnv", RecordingBuilder()
                                                   .event({1, 2, 0, 0, 10, 1})
                                                   .event({1, 2, 0, 0, 5000, 2})
                                                   .event({1, 3, 0, 0, 20, 3}));
  const RunResult made = runKumvStats({"--by", "evt", "--format", "json", recording});
  ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  json document = parsed(made);
  GetParam().tamper(document);
  const std::string name = "json:" + writeText("s.json", document.dump());
  const RunResult result = runKumvStats({"--by", "evt", name});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.errorOutput, "kumv-stats: " + name + ": " + GetParam().problem + "\n");
}

json& input0(json& d) { return d["merged"]["inputs"][0]; }
json& group0(json& d) { return d["merged"]["groups"][0]; }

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
  const std::string recording = write("r.mnv", RecordingBuilder()
                                                   .event({1, 2, 0, 0, 10, 1})
                                                   .event({2, 2, 0, 0, 20, 2})
                                                   .event({3, 2, 0, 0, 30, 3}));
  json document =
      parsed(runKumvStats({"--by", "tid", "--max-groups", "1", "--format", "json", recording}));
  document["merged"]["inputs"][0].erase("max_groups");
  const std::string name = "json:" + writeText("s.json", document.dump());
  const RunResult result = runKumvStats({"--by", "tid", "--max-groups", "1", name});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.errorOutput, "kumv-stats: " + name + ": " + recording +
                                    ": 2 keys beyond --max-groups 1 pooled in the row 'other'\n");
}

// However many percentiles were asked for, the summary reads back.
TEST_F(KumvStats, ASummaryOfThousandsOfPercentilesReadsBack) {
  const std::string recording =
      write("r.mnv", RecordingBuilder().event({1, 2, 0, 0, 10, 1}).event({1, 3, 0, 0, 5000, 2}));
  std::string percentiles = "100";
  for (int i = 1; i < 5000; ++i)
    percentiles += "," + std::to_string(i / 50) + "." + std::to_string(i % 50 + 10);
  const RunResult made =
      runKumvStats({"--by", "evt", "--percentiles", percentiles, "--format", "json", recording});
  ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  const std::string name = "json:" + writeText("s.json", made.output);
  const RunResult read =
      runKumvStats({"--by", "evt", "--percentiles", percentiles, "--format", "json", name});
  EXPECT_EQ(read.exitStatus, 0) << read.errorOutput;
  EXPECT_EQ(mergedGroups(parsed(read)), mergedGroups(parsed(made)));
}

// Two inputs of 2^63 - 1 events each: the totals pass 2^63 and are printed
// whole.
TEST_F(KumvStats, InputTotalsPastTwoToTheSixtyThreeArePrintedWhole) {
  const std::string recording = write("r.mnv", RecordingBuilder().event({1, 2, 0, 0, 10, 1}));
  const RunResult made = runKumvStats({"--format", "json", recording});
  ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  json document = parsed(made);
  const std::uint64_t half = (std::uint64_t{1} << 63) - 1;
  json& merged = document["merged"];
  merged["inputs"][0]["events"] = half;
  merged["inputs"][0]["records"] = half;
  merged["inputs"].push_back(merged["inputs"][0]);
  for (const char* field : {"dwell", "mill"}) {
    json& values = merged["groups"][0][field];
    values["count"] = 2 * half;
    values["state"]["count"] = 2 * half;
    values["state"]["buckets"][0][1] = 2 * half;
  }
  const std::string name = "json:" + writeText("s.json", document.dump());
  const RunResult result = runKumvStats({name});
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  EXPECT_EQ(testing::linesOf(result.output).at(0),
            name +
                " (a summary of 2 inputs): 64 bytes, 18,446,744,073,709,551,614 records: "
                "18,446,744,073,709,551,614 events, 0 skipped");
}

// Past 100,000 distinct pooled keys the count stops, and the JSON says it
// is a lower bound; read back, the note says "at least".
TEST_F(KumvStats, APooledKeyCountThatStoppedIsMarkedAsALowerBound) {
  RecordingBuilder many;
  for (std::int32_t tid = 1; tid <= 100002; ++tid) many.event({tid, 2, 0, 0, 10, 1});
  const std::string recording = write("many.mnv", many);
  const RunResult made =
      runKumvStats({"--by", "tid", "--max-groups", "1", "--format", "json", recording});
  ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  const json input = parsed(made)["merged"]["inputs"][0];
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
  EXPECT_EQ(parsed(few)["merged"]["inputs"][0]["pooled_keys"], 2);
  EXPECT_FALSE(parsed(few)["merged"]["inputs"][0].contains("pooled_keys_at_least"));
}

// Every row of every format has all its cells, with or without values.
TEST_F(KumvStats, AnEmptyRecordingHasRowsOfFullWidth) {
  const std::string empty = write("empty.mnv", RecordingBuilder());
  const RunResult csv = runKumvStats({"--format", "csv", "--percentiles", "50,99,99.9", empty});
  ASSERT_EQ(csv.exitStatus, 0);
  const auto lines = testing::linesOf(csv.output);
  ASSERT_EQ(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 11) << line;
  }
  const RunResult text = runKumvStats({"--percentiles", "50,99,99.9", empty});
  const auto rows = testing::linesOf(text.output);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[2], "dwell  all        0    -    -    -      -    -     -       -");
}

TEST_F(KumvStats, ReadsStandardInputAsARecordingOrASummary) {
  const RecordingBuilder recording = mixedRecording(500, 3);
  const std::string bytes(recording.data().begin(), recording.data().end());
  const RunResult fromFile = runKumvStats({"--format", "json", write("r.mnv", recording)});
  const RunResult fromInput = runKumvStats({"--format", "json", "-"}, bytes);
  ASSERT_EQ(fromInput.exitStatus, 0) << fromInput.errorOutput;
  EXPECT_EQ(mergedGroups(parsed(fromInput)), mergedGroups(parsed(fromFile)));
  const RunResult summaryFromInput = runKumvStats({"--format", "json", "json:-"}, fromFile.output);
  ASSERT_EQ(summaryFromInput.exitStatus, 0) << summaryFromInput.errorOutput;
  EXPECT_EQ(mergedGroups(parsed(summaryFromInput)), mergedGroups(parsed(fromFile)));
}

// A name that starts with a slash is a file on every system, not an option.
TEST_F(KumvStats, SlashNamesAreFiles) {
  const RunResult result = runKumvStats({"/no-such-folder/rec.mnv"});
  EXPECT_EQ(result.exitStatus, 1) << result.errorOutput;
  EXPECT_EQ(result.errorOutput.rfind("kumv-stats: /no-such-folder/rec.mnv: cannot open: ", 0), 0u)
      << result.errorOutput;
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string firstErrorLine;
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

class Usage : public KumvStats, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, BadCommandLinesExitWith2AndTheUsage) {
  const RunResult result = runKumvStats(GetParam().args);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.output, "");
  const auto lines = testing::linesOf(result.errorOutput);
  ASSERT_GE(lines.size(), 2u) << result.errorOutput;
  EXPECT_EQ(lines[0], GetParam().firstErrorLine);
  EXPECT_EQ(lines[1], "Usage: kumv-stats [OPTIONS] FILE...");
}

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
                  "kumv-stats: --html: 'f.mnv' is an input"}),
    testing::caseName);

// --- whole outputs, byte for byte ---

struct GoldenCase {
  const char* name;
  std::vector<std::string> args;
  const char* golden;
  const char* page = nullptr;  // with --html, the golden page as well
};

void PrintTo(const GoldenCase& c, std::ostream* out) { *out << c.name; }

class Goldens : public ::testing::TestWithParam<GoldenCase> {};

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string goldenText(const char* name) {
  return readWhole(std::string(KUMV_GOLDEN_DIR) + "/kumv_stats/" + name);
}

TEST_P(Goldens, WholeOutputMatches) {
  testing::RunOptions options;
  options.binary = testing::kumvStatsBinary();
  options.workingDirectory = KUMV_EXAMPLES_DIR;
  std::vector<std::string> args = GetParam().args;
  const std::string page =
      (fs::temp_directory_path() / (std::string("kumv-stats-golden-") + GetParam().name + ".html"))
          .string();
  fs::remove(page);
  if (GetParam().page != nullptr) args.insert(args.begin(), {"--html", page});
  const RunResult result = testing::runKumv(args, options);
  const std::string expected = goldenText(GetParam().golden);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(result.exitStatus, 0) << result.errorOutput;
  EXPECT_EQ(result.output, expected);
  if (GetParam().page != nullptr) {
    const std::string expectedPage = goldenText(GetParam().page);
    ASSERT_FALSE(expectedPage.empty());
    // Compared whole; a failure names the first line that differs.
    const std::string written = readWhole(page);
    fs::remove(page);
    const auto want = testing::linesOf(expectedPage);
    const auto got = testing::linesOf(written);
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
                   "latency_vs_bimodal.html"}),
    testing::caseName);

// The JSON, read with a real parser, holds the numbers of the text format.
TEST_F(KumvStats, JsonHoldsTheNumbersOfTheText) {
  testing::RunOptions inExamples;
  inExamples.binary = testing::kumvStatsBinary();
  inExamples.workingDirectory = KUMV_EXAMPLES_DIR;
  const RunResult text = testing::runKumv({"--by", "evt", "latency.mnv"}, inExamples);
  const json document =
      parsed(testing::runKumv({"--by", "evt", "--format", "json", "latency.mnv"}, inExamples));
  const auto lines = testing::linesOf(text.output);
  ASSERT_GE(lines.size(), 3u);
  const auto cells = [](const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
      word.erase(std::remove(word.begin(), word.end(), ','), word.end());
      words.push_back(word);
    }
    return words;
  };
  const std::vector<std::string> heading = cells(lines[1]);
  std::size_t row = 2;
  for (const json& group : document["merged"]["groups"]) {
    for (const char* field : {"dwell", "mill"}) {
      ASSERT_LT(row, lines.size());
      const std::vector<std::string> line = cells(lines[row++]);
      const json& stats = group[field];
      EXPECT_EQ(line[0], field);
      EXPECT_EQ(line[1], group["group"]);
      for (std::size_t i = 2; i < heading.size(); ++i) {
        const std::string& name = heading[i];
        if (name == "mean") {
          // The text rounds the exact mean to three decimals.
          EXPECT_NEAR(std::stod(line[i]), std::stod(stats["mean_exact"].get<std::string>()),
                      0.0005 + 1e-12);
        } else if (name == "stddev") {
          EXPECT_NEAR(std::stod(line[i]), stats["stddev"].get<double>(), 0.0005 + 1e-12);
        } else if (name[0] == 'p') {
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
  options.binary = testing::kumvStatsBinary();
  options.workingDirectory = KUMV_EXAMPLES_DIR;
  const std::string page = path("no-such-folder/page.html");
  const RunResult without = testing::runKumv({"latency.mnv"}, options);
  const RunResult result = testing::runKumv({"--html", page, "latency.mnv"}, options);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.output, without.output);
  EXPECT_EQ(
      result.errorOutput.rfind("kumv-stats: " + page + ": the page could not be written: ", 0), 0u)
      << result.errorOutput;
  EXPECT_FALSE(fs::exists(page));
}

TEST_F(KumvStats, APageCarriesTheTimeOnlyWhenAskedAndEscapesNames) {
  // A name with every character that markup gives a meaning to; Windows
  // allows only some of them in file names.
#ifdef _WIN32
  const std::string name = "a&b'c.mnv";
  const std::string escaped = "a&amp;b&#39;c.mnv";
#else
  const std::string name = "<a&b\"c'>.mnv";
  const std::string escaped = "&lt;a&amp;b&quot;c&#39;&gt;.mnv";
#endif
  const std::string recording = write(name, mixedRecording(300, 5));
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
  EXPECT_EQ(plain, pageOf({}));
  EXPECT_EQ(plain.find("<time>"), std::string::npos);
  EXPECT_NE(plain.find("<title>kumv-stats: " + escaped + "</title>"), std::string::npos);
  EXPECT_EQ(plain.find(name), std::string::npos);
  const std::size_t at = timed.find("<time>");
  ASSERT_NE(at, std::string::npos);
  const std::string stamp = timed.substr(at + 6, 23);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC)")))
      << stamp;
  // Apart from its time, the page is the same.
  ASSERT_GE(at, 4u);
  EXPECT_EQ(timed.substr(at - 4, 4), " on ");
  EXPECT_EQ(timed.substr(0, at - 4) + timed.substr(timed.find("</time>") + 7), plain);
}

TEST_F(KumvStats, HelpAndVersionGoToStandardOutput) {
  const RunResult help = runKumvStats({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.output.find("--percentiles"), std::string::npos);
  const RunResult version = runKumvStats({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.output.rfind("kumv-stats ", 0), 0u);
}

// Two groups whose standard deviations the nearest double prints wrong:
// 2024666998.5698195... (evt=3) as ...569819 to six decimals, and
// 2024660439.2435000... (evt=5) as ...243 to three; and a mean of exactly
// 1.0005, which is 1.000499... as a double.
TEST_F(KumvStats, MeanAndDeviationArePrintedFromTheExactValues) {
  RecordingBuilder wide;
  for (const std::uint32_t value : {0u, 4u, 4294967295u}) wide.event({1, 3, 0, 0, value, value});
  for (const std::uint32_t value : {0u, 27833u, 4294967295u}) {
    wide.event({1, 5, 0, 0, value, value});
  }
  const std::string name = write("wide.mnv", wide);
  const RunResult csv =
      runKumvStats({"--by", "evt", "--format", "csv", "--percentiles", "50", name});
  ASSERT_EQ(csv.exitStatus, 0) << csv.errorOutput;
  EXPECT_NE(csv.output.find(",1431655766.333333,2024666998.569820,4\n"), std::string::npos)
      << csv.output;
  const RunResult text =
      runKumvStats({"--by", "evt", "--percentiles", "50", "--html", path("wide.html"), name});
  ASSERT_EQ(text.exitStatus, 0) << text.errorOutput;
  EXPECT_NE(text.output.find(" 2,024,660,439.244\n"), std::string::npos) << text.output;
  EXPECT_NE(readWhole(path("wide.html")).find(">2,024,660,439.244<"), std::string::npos);

  RecordingBuilder ones;
  for (int i = 0; i < 2000; ++i) ones.event({1, 3, 0, 0, i == 0 ? 2u : 1u, 1});
  const std::string onesName = write("ones.mnv", ones);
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
