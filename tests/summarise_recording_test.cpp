// kumv-stats' scans of recordings held in memory: the detailed scan, which
// decodes every event whole, against the plain one.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kumv_stats/input/summarise_recording.h"
#include "recording/block_reader.h"
#include "recording_builder.h"

namespace kumv::stats {
namespace {

using kumv::testing::RecordingBuilder;

// A recording of runs of events between skipped records, codes of 1 among
// them, times from small to large, and cut at the end when asked.
std::vector<std::uint8_t> mixedRecording(std::uint32_t seed, std::size_t events, bool cut) {
  // The fixed seed makes each call build the same bytes, so the plain and detailed scans below
  // read identical input.
  std::mt19937 engine(seed);
  const auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  RecordingBuilder builder;
  for (std::size_t i = 0; i < events; ++i) {
    // About one iteration in 300 adds a record ahead of the event, and about one in 500 adds an
    // event record of the wrong length, so runs of events sit between records the scans must skip.
    if (random() % 300 == 0) builder.record(7, 16, 8);
    if (random() % 500 == 0) builder.record(1, 40, 32);  // an event of the wrong length
    const std::uint32_t kind = random() % 100;
    // Dwell mix: 80 in 100 below 3000, 19 below 100000, and 1 over the whole 32-bit range; e.g.
    // kind 85 gives random() % 100000.
    const std::uint32_t dwell = kind < 80   ? random() % 3000
                                : kind < 99 ? random() % 100000
                                            : random();
    // The first and last fields span 0..69 and 0..8999, the ranges selectEvery selects. The third,
    // i * 3, grows with every event.
    builder.event({static_cast<std::int32_t>(random() % 70),
                   static_cast<std::int32_t>(random() % 6), static_cast<std::int32_t>(i * 3),
                   static_cast<std::int32_t>(random() % 3), dwell, random() % 9000});
  }
  // When cut is set, the recording is cut at its end, so the comparison also covers how both scans
  // report an input that stops early.
  if (cut) builder.cut(5);
  return builder.data();
}

// Only grouping, group cap and the detailed flag are set; every other setting keeps ScanSettings'
// default until a step changes it.
ScanSettings settingsOf(const Grouping& grouping, std::size_t maxGroups, bool detailed) {
  ScanSettings settings;
  settings.grouping = grouping;
  settings.maxGroups = maxGroups;
  settings.detailed = detailed;
  return settings;
}

// The reader views the caller's bytes through a span, so bytes must outlive the scan; "r" is the
// name the input is reported under.
Summary scanned(const std::vector<std::uint8_t>& bytes, ScanSettings settings) {
  BlockReader reader{std::span<const std::uint8_t>(bytes)};
  return summariseReader("r", settings, reader);
}

// Two summaries match only if their first input's counters, status and problem agree and their
// groups come out in the same order with equal keys, pooling and distribution state.
void expectSameSummary(const Summary& expected, const Summary& actual) {
  ASSERT_EQ(expected.inputs.size(), actual.inputs.size());
  const InputReport& a = expected.inputs.front();
  const InputReport& b = actual.inputs.front();
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.records, b.records);
  EXPECT_EQ(a.events, b.events);
  EXPECT_EQ(a.skipped, b.skipped);
  EXPECT_EQ(a.problem, b.problem);
  EXPECT_EQ(a.pooledKeys, b.pooledKeys);
  // Stops before the loop could index past the shorter list of groups.
  ASSERT_EQ(expected.groups.size(), actual.groups.size());
  for (std::size_t i = 0; i < expected.groups.size(); ++i) {
    EXPECT_EQ(expected.groups[i].key, actual.groups[i].key) << i;
    EXPECT_EQ(expected.groups[i].pooled, actual.groups[i].pooled) << i;
    // Compares each distribution's whole state(), not just a count or a percentile.
    EXPECT_EQ(expected.groups[i].dwell.state(), actual.groups[i].dwell.state()) << i;
    EXPECT_EQ(expected.groups[i].mill.state(), actual.groups[i].mill.state()) << i;
  }
  EXPECT_EQ(expected.pooledKeys, actual.pooledKeys);
}

// A named change to detailed settings; the name labels failures through SCOPED_TRACE.
struct DetailedSteps {
  const char* name;
  void (*apply)(ScanSettings&);
};

void selectEvery(ScanSettings& settings) {
  std::string error;
  ASSERT_TRUE(parseSelectOption(SelectField::tid, "0-69", settings.selection, error)) << error;
  ASSERT_TRUE(parseSelectOption(SelectField::mill, "0:8999", settings.selection, error)) << error;
}
void topFive(ScanSettings& settings) { settings.top = 5; }
void above(ScanSettings& settings) {
  settings.above.dwellGiven = true;
  settings.above.dwell = 2000;
}
void windows(ScanSettings& settings) {
  settings.windows.interval = 5000;
  settings.windows.percentiles = {"50", "99"};
}
void allSteps(ScanSettings& settings) {
  selectEvery(settings);
  topFive(settings);
  above(settings);
  windows(settings);
}

// Each entry is meant to keep every event; "all" applies the four together, so they must also
// agree when combined.
const DetailedSteps kStepsKeepingEveryEvent[] = {{"selection", selectEvery},
                                                 {"top", topFive},
                                                 {"above", above},
                                                 {"windows", windows},
                                                 {"all", allSteps}};

TEST(DetailedScan, GivesThePlainScansSummaryForEveryGrouping) {
  // No grouping, by evt, and by tid with prio; with caps of 1000 and 20, both a loose and a tight
  // limit on groups are covered.
  const std::vector<Grouping> groupings{{}, {GroupField::evt}, {GroupField::tid, GroupField::prio}};
  // 3 seeds × 2 cut flags × 3 groupings × 2 caps is 36 cases. Each scans once plainly, once
  // detailed and five times with steps: 252 scans of 200000 events.
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    for (const bool cut : {false, true}) {
      // Long enough for the value tables to start in the busiest groups.
      const std::vector<std::uint8_t> bytes = mixedRecording(seed, 200000, cut);
      for (const Grouping& grouping : groupings) {
        for (const std::size_t maxGroups : {std::size_t{1000}, std::size_t{20}}) {
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " cut " << cut << " by "
                                            << groupingText(grouping) << " max " << maxGroups);
          // The plain scan is the reference every detailed variant must reproduce.
          const Summary plain = scanned(bytes, settingsOf(grouping, maxGroups, false));
          expectSameSummary(plain, scanned(bytes, settingsOf(grouping, maxGroups, true)));
          // Each step of the detailed scan, and all at once, leaves the
          // groups' distributions as they are when it selects every event.
          for (const DetailedSteps& steps : kStepsKeepingEveryEvent) {
            SCOPED_TRACE(steps.name);
            // Fresh settings for each step, so one step's changes never carry into the next.
            ScanSettings settings = settingsOf(grouping, maxGroups, true);
            steps.apply(settings);
            expectSameSummary(plain, scanned(bytes, settings));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kumv::stats
