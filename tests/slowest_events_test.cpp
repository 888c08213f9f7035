// The slowest events (--top N) of kumv-stats' scans of recordings held in
// memory, against sorting every event; their merges, their JSON read back
// (and refused when tampered with), and their marks on the histogram.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kumv_stats/input/summarise_recording.h"
#include "kumv_stats/input/summary_reading.h"
#include "kumv_stats/model/report.h"
#include "kumv_stats/output/json_output.h"
#include "kumv_stats/output/svg_chart.h"
#include "recording/block_reader.h"
#include "recording_builder.h"

namespace kumv::stats {
namespace {

using kumv::testing::RecordingBuilder;

// An event as the scan reads it, and where it is.
struct Placed {
  // The event as the scan must report it: its record is numbered from 1 across every record,
  // skipped ones included, its offset is the byte where the event starts, and a code 1 event's
  // stamp has already been moved out of the dwell field.
  SlowEvent event;
  // Values of the grouping's fields in the grouping's order; slots past the grouping keep their
  // defaults, so under an empty grouping every event has the same key.
  GroupKey key;
};

// A recording's bytes together with the events a scan of it must list.
struct Generated {
  std::vector<std::uint8_t> bytes;
  std::vector<Placed> events;  // in the order of the recording
};

// Events among skipped records and events of the wrong length, codes of 1
// among them, times from a few values (many ties) with a far one now and
// then, and the last record cut when asked. Stamps start at `firstStamp`.
Generated generated(std::uint32_t seed, std::size_t count, bool cut, const Grouping& grouping,
                    std::int32_t firstStamp = 0) {
  // Seeded, so a given seed gives the same recording on every run; the tests pick different seeds
  // to get different recordings.
  std::mt19937 engine(seed);
  const auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  RecordingBuilder builder;
  Generated out;
  // Counts every record written, skipped ones too, so that each expected record number matches the
  // scan's numbering.
  std::int64_t record = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // About one event in 37 has this skipped record before it, and about one in 53 has the
    // wrong-length record below; each one bumps the count.
    if (random() % 37 == 0) {
      builder.record(7, 16, 8);
      ++record;
    }
    if (random() % 53 == 0) {
      builder.record(1, 40, 32);  // an event of the wrong length: skipped
      ++record;
    }
    // A braced list makes its random() calls left to right, so the fields come out the same on
    // every compiler. The second field, the code, runs 0 to 4, so about a fifth of events are code
    // 1. The stamp is firstStamp + i, dwell is below 40 except about one in 1000 drawn from all 32
    // bits, and mill is below 25.
    testing::Event e{
        static_cast<std::int32_t>(random() % 9) - 2,     static_cast<std::int32_t>(random() % 5),
        firstStamp + static_cast<std::int32_t>(i),       static_cast<std::int32_t>(random() % 3),
        random() % 1000 == 0 ? random() : random() % 40, random() % 25};
    // For 30000 events the late one is event 22500; for 40 events it is event 30.
    const bool late = i == count * 3 / 4;
    if (late) {
      // A key met late, alone between skipped records, with times below
      // those the lists of the others keep.
      e = {1000, 4, e.stamp, 7, 0, 0};
      // With one skipped record here and another after the event below, the late event stands
      // alone between them.
      builder.record(7, 16, 8);
      ++record;
    }
    Placed placed;
    // Incremented first, so the first record is number 1.
    placed.event.record = ++record;
    // The builder's size before the event is written is the byte where the event starts.
    placed.event.offset = builder.size();
    placed.event.tid = e.tid;
    placed.event.evt = e.evt;
    placed.event.prio = e.prio;
    // Code 1: the stamp in the dwell field, a dwell time of 0.
    const bool stampInDwell = e.evt == 1;
    // Only the expectation changes; the builder still writes e as drawn. For example, code 1 drawn
    // with stamp 500 and dwell 17 is expected with stamp 17 and dwell 0.
    placed.event.stamp = stampInDwell ? static_cast<std::int32_t>(e.dwell) : e.stamp;
    placed.event.dwell = stampInDwell ? 0 : e.dwell;
    placed.event.mill = e.mill;
    // The key follows the grouping's order, so {tid, prio} puts tid in slot 0 and prio in slot 1.
    for (std::size_t k = 0; k < grouping.size(); ++k) {
      placed.key.values[k] = grouping[k] == GroupField::evt   ? e.evt
                             : grouping[k] == GroupField::tid ? e.tid
                                                              : e.prio;
    }
    builder.event(e);
    out.events.push_back(placed);
    if (late) {
      builder.record(7, 16, 8);
      ++record;
    }
  }
  // The last record is cut short and the scan must leave its event out, so the expectation drops
  // that event too.
  if (cut) {
    builder.cut(5);
    out.events.pop_back();
  }
  out.bytes = builder.data();
  return out;
}

// Scans the bytes in memory as a single input named `name`, keeping the `top` slowest events of
// each group.
Summary scanned(const std::vector<std::uint8_t>& bytes, const Grouping& grouping,
                std::size_t maxGroups, std::uint32_t top, const std::string& name = "r") {
  BlockReader reader{std::span<const std::uint8_t>(bytes)};
  ScanSettings settings;
  settings.grouping = grouping;
  settings.maxGroups = maxGroups;
  settings.detailed = true;
  settings.top = top;
  return summariseReader(name, settings, reader);
}

// The reference: every event of each group sorted by value, largest first,
// the earlier first among equals, cut to `top`. Keys beyond the first
// `maxGroups` met go to the pooled row, keyed here by `pooledKey`.
const GroupKey kPooledKey{{INT32_MAX, INT32_MAX, INT32_MAX}};

std::map<GroupKey, SlowestEvents> sortedLists(const std::vector<Placed>& events,
                                              std::size_t maxGroups, std::size_t top) {
  // Each group's events in recording order, which is the order the scan meets them in.
  std::map<GroupKey, std::vector<SlowEvent>> byGroup;
  for (const Placed& placed : events) {
    GroupKey key = placed.key;
    // A key not seen before is pooled once maxGroups real keys have rows; the pooled entry itself
    // is not counted. With maxGroups 4, the first four keys met keep rows, each later new key goes
    // to the pool, and later events of the first four still go to their own rows.
    if (!byGroup.contains(key) && byGroup.size() - byGroup.count(kPooledKey) >= maxGroups) {
      key = kPooledKey;
    }
    byGroup[key].push_back(placed.event);
  }
  std::map<GroupKey, SlowestEvents> lists;
  for (auto& [key, all] : byGroup) {
    // Each group gets both lists, sorted separately from the same events.
    for (const bool dwell : {true, false}) {
      std::vector<SlowEvent> sorted = all;
      std::sort(sorted.begin(), sorted.end(), [dwell](const SlowEvent& a, const SlowEvent& b) {
        const std::uint32_t va = dwell ? a.dwell : a.mill;
        const std::uint32_t vb = dwell ? b.dwell : b.mill;
        if (va != vb) return va > vb;
        // Among equal values the earlier input comes first, then the lower record number, which
        // tells events apart within one input.
        return a.input != b.input ? a.input < b.input : a.record < b.record;
      });
      // Groups with fewer than `top` events keep them all.
      if (sorted.size() > top) sorted.resize(top);
      (dwell ? lists[key].dwell : lists[key].mill) = std::move(sorted);
    }
  }
  return lists;
}

// Every group of the summary must hold exactly the expected lists, found by its key, with pooled
// rows looked up under kPooledKey.
void expectLists(const std::map<GroupKey, SlowestEvents>& expected, const Summary& summary) {
  // The group counts must match, so no expected key goes unchecked.
  ASSERT_EQ(expected.size(), summary.groups.size());
  for (const GroupSummary& group : summary.groups) {
    const GroupKey key = group.pooled ? kPooledKey : group.key;
    // Traces the key by all three fields whatever the grouping; unused slots show their defaults.
    SCOPED_TRACE(keyText({GroupField::evt, GroupField::tid, GroupField::prio}, key));
    ASSERT_TRUE(expected.contains(key));
    EXPECT_EQ(expected.at(key).dwell, group.slowest.dwell);
    EXPECT_EQ(expected.at(key).mill, group.slowest.mill);
  }
}

TEST(SlowestEvents, ScanGivesTheFirstNOfEverySortedGroup) {
  // Of one group, a few, and more than the collector follows the lowest of.
  const std::vector<Grouping> groupings{{},
                                        {GroupField::evt},
                                        {GroupField::tid, GroupField::prio},
                                        {GroupField::tid, GroupField::evt, GroupField::prio}};
  // Each variant has its own seed: 12 for the whole recording and 11 for the one with its last
  // record cut.
  for (const bool cut : {false, true}) {
    for (const Grouping& grouping : groupings) {
      // Long enough for runs of events of a whole piece between the skips.
      const Generated recording = generated(cut ? 11 : 12, 30000, cut, grouping);
      // 1000 is above any number of keys here, while 4 forces a pooled row for the finer
      // groupings.
      for (const std::size_t maxGroups : {std::size_t{1000}, std::size_t{4}}) {
        // The values range from one event per group to more than the 30000 events, which leaves
        // every list whole.
        for (const std::uint32_t top : {1u, 7u, 300u, 10000u}) {
          SCOPED_TRACE(::testing::Message() << "cut " << cut << " by " << groupingText(grouping)
                                            << " max " << maxGroups << " top " << top);
          const Summary summary = scanned(recording.bytes, grouping, maxGroups, top);
          // The summary carries the --top it was made with.
          EXPECT_EQ(summary.top, top);
          expectLists(sortedLists(recording.events, maxGroups, top), summary);
        }
      }
    }
  }
}

TEST(SlowestEvents, ScanOfFewerEventsThanNListsThemAll) {
  // 40 events grouped by code, far fewer than the 10000 each list may hold.
  const Generated recording = generated(5, 40, false, {GroupField::evt});
  const Summary summary = scanned(recording.bytes, {GroupField::evt}, 1000, 10000);
  std::size_t listed = 0;
  // Summed over the groups, the dwell lists hold every event exactly once.
  for (const GroupSummary& group : summary.groups) listed += group.slowest.dwell.size();
  EXPECT_EQ(listed, recording.events.size());
  expectLists(sortedLists(recording.events, 1000, 10000), summary);
}

TEST(SlowestEvents, NoListsWithoutTop) {
  // The settings stay at their defaults apart from detailed, so top is 0.
  const Generated recording = generated(5, 400, false, {});
  for (const bool detailed : {false, true}) {
    BlockReader reader{std::span<const std::uint8_t>(recording.bytes)};
    ScanSettings settings;
    settings.detailed = detailed;
    const Summary summary = summariseReader("r", settings, reader);
    EXPECT_EQ(summary.top, 0u);
    // The empty grouping gives a single group, so front() exists.
    EXPECT_TRUE(summary.groups.front().slowest.dwell.empty());
  }
}

// Three recordings of a run, their events with the input's index.
struct Parts {
  std::vector<Generated> recordings;
  // Every event of the three recordings, tagged with the index of its recording.
  std::vector<Placed> all;
};

// Uses seeds 20 to 22 and sizes 4000, 4900 and 5800, with the middle recording cut; the written
// stamps start at 0, 1000000 and 2000000.
Parts threeParts(const Grouping& grouping) {
  Parts parts;
  for (std::uint32_t i = 0; i < 3; ++i) {
    parts.recordings.push_back(generated(20 + i, 4000 + 900 * i, i == 1, grouping,
                                         static_cast<std::int32_t>(i) * 1000000));
    for (Placed placed : parts.recordings.back().events) {
      // The index each part takes when the parts are merged in the order 0, 1, 2.
      placed.event.input = i;
      parts.all.push_back(placed);
    }
  }
  return parts;
}

// Merges the parts in turn into an empty summary, expecting each merge to succeed.
Summary mergedInOrder(const std::vector<Summary>& parts, std::size_t maxGroups) {
  Summary whole;
  for (const Summary& part : parts) EXPECT_TRUE(mergeSummary(whole, part, maxGroups));
  return whole;
}

TEST(SlowestEvents, MergedPartsGiveTheListsOfAllTheirEvents) {
  for (const Grouping& grouping : std::vector<Grouping>{{}, {GroupField::evt}}) {
    SCOPED_TRACE(groupingText(grouping));
    const Parts parts = threeParts(grouping);
    std::vector<Summary> summaries;
    // Named part0 to part2, so that the input index of a listed event can be checked against the
    // name it leads to.
    for (std::size_t i = 0; i < 3; ++i) {
      summaries.push_back(
          scanned(parts.recordings[i].bytes, grouping, 1000, 50, "part" + std::to_string(i)));
    }
    const Summary whole = mergedInOrder(summaries, 1000);
    EXPECT_EQ(whole.top, 50u);
    expectLists(sortedLists(parts.all, 1000, 50), whole);
    // The slowest event's input index must point at the merged input of the same part.
    EXPECT_EQ(whole.inputs[whole.groups.front().slowest.dwell.front().input].name,
              "part" + std::to_string(whole.groups.front().slowest.dwell.front().input));

    // Merged the other way round: the same lists.
    Summary laterTwo = summaries[1];
    // Merging (1 with 2) into 0 must give the same lists as merging one at a time; rows are
    // compared by position, so their order must match too.
    EXPECT_TRUE(mergeSummary(laterTwo, summaries[2], 1000));
    Summary other = summaries[0];
    EXPECT_TRUE(mergeSummary(other, laterTwo, 1000));
    for (std::size_t g = 0; g < whole.groups.size(); ++g) {
      EXPECT_EQ(whole.groups[g].slowest.dwell, other.groups[g].slowest.dwell);
      EXPECT_EQ(whole.groups[g].slowest.mill, other.groups[g].slowest.mill);
    }

    // One recording of all three (the cut one last, so that nothing is
    // lost): the same events in the same order, numbered through.
    const Summary apart = mergedInOrder({summaries[0], summaries[2], summaries[1]}, 1000);
    // Merged in the order 0, 2, 1, the parts become inputs 0, 1, 2, the same order as their bytes
    // here. The single scan numbers records and offsets straight through all the bytes, so only
    // stamps and values are compared below.
    std::vector<std::uint8_t> joined;
    for (const std::size_t i : {0, 2, 1}) {
      joined.insert(joined.end(), parts.recordings[i].bytes.begin(),
                    parts.recordings[i].bytes.end());
    }
    const Summary together = scanned(joined, grouping, 1000, 50);
    ASSERT_EQ(apart.groups.size(), together.groups.size());
    for (std::size_t g = 0; g < apart.groups.size(); ++g) {
      for (const bool dwell : {true, false}) {
        const auto& a = dwell ? apart.groups[g].slowest.dwell : apart.groups[g].slowest.mill;
        const auto& b = dwell ? together.groups[g].slowest.dwell : together.groups[g].slowest.mill;
        // Both lists must hold the same number of events before they are compared one by one.
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
          EXPECT_EQ(a[i].stamp, b[i].stamp) << i;  // stamps tell the events apart
          EXPECT_EQ(a[i].dwell, b[i].dwell) << i;
          EXPECT_EQ(a[i].mill, b[i].mill) << i;
        }
      }
    }
  }
}

TEST(SlowestEvents, PooledRowsOfAMergeListTheirKeysSlowest) {
  const Grouping grouping{GroupField::tid};
  const Parts parts = threeParts(grouping);
  std::vector<Summary> summaries;
  for (std::size_t i = 0; i < 3; ++i) {
    summaries.push_back(scanned(parts.recordings[i].bytes, grouping, 1000, 20));
  }
  // Two keys keep rows; the rest, beyond the limit in key order, are pooled.
  const Summary whole = mergedInOrder(summaries, 2);
  // Past the two rows the merge keeps, the remaining keys share a single pooled row, which comes
  // last.
  ASSERT_TRUE(whole.groups.back().pooled);
  std::vector<Placed> pooled;
  for (Placed placed : parts.all) {
    // The kept rows are the two lowest keys, so every event keyed above the second row belongs to
    // the pool. Moved to one common key, these events form a single group in the reference.
    if (placed.key <= whole.groups[1].key) continue;
    placed.key = GroupKey{};
    pooled.push_back(placed);
  }
  // maxGroups 1000 keeps the reference from pooling again, and its one group has the default key.
  const SlowestEvents expected = sortedLists(pooled, 1000, 20).at(GroupKey{});
  EXPECT_EQ(expected.dwell, whole.groups.back().slowest.dwell);
  EXPECT_EQ(expected.mill, whole.groups.back().slowest.mill);
}

TEST(SlowestEvents, MergeWithASmallerNKeepsTheSmaller) {
  // Two 3000-event recordings with no grouping, so each summary has a single group.
  const Generated a = generated(1, 3000, false, {});
  const Generated b = generated(2, 3000, false, {});
  Summary whole = scanned(a.bytes, {}, 1000, 40);
  EXPECT_TRUE(mergeSummary(whole, scanned(b.bytes, {}, 1000, 15), 1000));
  // Merged with a part kept to 15, the whole drops to 15 and trims its list to match.
  EXPECT_EQ(whole.top, 15u);
  EXPECT_EQ(whole.groups.front().slowest.dwell.size(), 15u);
  // A part without events allows any N.
  EXPECT_TRUE(mergeSummary(whole, scanned({}, {}, 1000, 3), 1000));
  // The empty part's --top of 3 does not lower the whole's 15.
  EXPECT_EQ(whole.top, 15u);
  // a's events keep the input they got from generated, b's are the second input merged, at index
  // 1, and the empty part adds no events.
  std::vector<Placed> all = a.events;
  for (Placed placed : b.events) {
    placed.event.input = 1;
    all.push_back(placed);
  }
  expectLists(sortedLists(all, 1000, 15), whole);
}

// --- the lists in JSON ---

Report reportOf(Summary summary, const Grouping& grouping, std::uint32_t top) {
  // A single file whose summary also serves as the merged one, with the options the JSON writes
  // beside them.
  Report report;
  report.options.grouping = grouping;
  report.options.top = top;
  // The copy is given the source name r, which it carries in both places.
  summary.source = "r";
  report.files.push_back(summary);
  report.merged = summary;
  return report;
}

TEST(SlowestEvents, JsonSummaryReadsBackItsLists) {
  const Grouping grouping{GroupField::evt};
  const Generated recording = generated(3, 5000, false, grouping);
  const Summary summary = scanned(recording.bytes, grouping, 1000, 25);
  Summary read;
  std::string error;
  // The report's JSON must read back into a summary under the same grouping; on failure the error
  // is printed.
  ASSERT_TRUE(
      readSummaryDocument(jsonOutput(reportOf(summary, grouping, 25)), grouping, read, error))
      << error;
  EXPECT_EQ(read.top, 25u);
  ASSERT_EQ(read.groups.size(), summary.groups.size());
  // Both lists of each group must come back equal, element by element.
  for (std::size_t g = 0; g < read.groups.size(); ++g) {
    EXPECT_EQ(read.groups[g].slowest.dwell, summary.groups[g].slowest.dwell);
    EXPECT_EQ(read.groups[g].slowest.mill, summary.groups[g].slowest.mill);
  }
}

// One change to the merged summary's JSON, and the text its refusal must contain.
struct Tampering {
  const char* name;
  std::function<void(nlohmann::ordered_json& merged)> change;
  const char* error;  // what the refusal names
};

TEST(SlowestEvents, TamperedListsAreRefusedNamingTheMember) {
  const Grouping grouping{GroupField::evt};
  RecordingBuilder builder;
  // evt 3: dwell 50, 40, 40, 10 (records 1 to 4); evt 2: dwell 7.
  for (const std::uint32_t dwell : {50u, 40u, 40u, 10u}) {
    // The stamp equals dwell and mill is 100 minus dwell, so the mill list runs the other way: 90
    // (record 4), 60 (record 2), 60 (record 3).
    builder.event({1, 3, static_cast<std::int32_t>(dwell), 2, dwell, 100 - dwell});
  }
  // A second code, 2, with a single event; its group sorts first as groups[0], which makes evt 3
  // groups[1].
  builder.event({1, 2, 0, 2, 7, 7});
  // With --top 3 the dwell list is records 1, 2 and 3 with values 50, 40 and 40, record 2 ahead of
  // 3 on the tie.
  const Summary summary = scanned(builder.data(), grouping, 1000, 3);
  using Json = nlohmann::ordered_json;
  // ordered_json keeps members in the order they were written, so the reordering at the end really
  // moves them.
  const Json document = Json::parse(jsonOutput(reportOf(summary, grouping, 3)));
  const auto dwellList = [](Json& merged) -> Json& {
    return merged["groups"][1]["slowest"]["dwell"];  // evt=3
  };
  // Each change breaks one rule only. OutOfOrder raises dwell[2] to 45, above dwell[1]'s 40;
  // TieOutOfOrder puts record 3 before record 2 at 40; NotTheLargest stays in order at 49 but
  // falls below the group's 50.
  const std::vector<Tampering> cases{
      {"OutOfOrder", [&](auto& m) { dwellList(m)[2]["dwell"] = 45; },
       "merged.groups[1].slowest.dwell[2]: not after the event before it in rank order"},
      {"TieOutOfOrder", [&](auto& m) { std::swap(dwellList(m)[1], dwellList(m)[2]); },
       "merged.groups[1].slowest.dwell[2]: not after the event before it in rank order"},
      {"NotTheLargest", [&](auto& m) { dwellList(m)[0]["dwell"] = 49; },
       "merged.groups[1].slowest.dwell[0]: not the largest value of its group"},
      {"OtherGroup", [&](auto& m) { dwellList(m)[1]["evt"] = 2; },
       "merged.groups[1].slowest.dwell[1]: not an event of its group"},
      {"RecordZero", [&](auto& m) { dwellList(m)[1]["record"] = 0; },
       "merged.groups[1].slowest.dwell[1].record: not a record number"},
      // The first of the dwell list (record 1) is not in the mill list.
      {"RecordPastTheEnd", [&](auto& m) { dwellList(m)[0]["record"] = 6; },
       "merged.groups[1].slowest.dwell[0].record: past the records of its input"},
      {"OffsetPastTheEnd", [&](auto& m) { dwellList(m)[0]["offset"] = 160; },
       "merged.groups[1].slowest.dwell[0].offset: not a place of its record in its input"},
      {"OffsetBeforeItsRecord",
       [&](auto& m) {
         // Record 5 exists in the input, so only the offset is refused.
         dwellList(m)[0]["record"] = 5;
         dwellList(m)[0]["offset"] = 8;
       },
       "merged.groups[1].slowest.dwell[0].offset: not a place of its record in its input"},
      {"OtherInput", [&](auto& m) { dwellList(m)[0]["input"] = 1; },
       "merged.groups[1].slowest.dwell[0].input: not one of merged.inputs"},
      {"OtherFile", [&](auto& m) { dwellList(m)[0]["file"] = "s"; },
       "merged.groups[1].slowest.dwell[0].file: not the name of its input"},
      {"NegativeRecord", [&](auto& m) { dwellList(m)[0]["record"] = -1; },
       "merged.groups[1].slowest.dwell[0].record: negative"},
      {"StampNot32Bits", [&](auto& m) { dwellList(m)[0]["stamp"] = 4294967296; },
       "merged.groups[1].slowest.dwell[0].stamp: missing or not a 32-bit whole number"},
      {"MissingMill", [&](auto& m) { dwellList(m)[0].erase("mill"); },
       "merged.groups[1].slowest.dwell[0].mill: missing or not a whole number"},
      {"UnknownMember", [&](auto& m) { dwellList(m)[0]["rank"] = 1; },
       "merged.groups[1].slowest.dwell[0].rank: not a member kumv-stats writes"},
      {"CodeOneWithADwell",
       [&](auto& m) {
         // Both lists' first event, the key and the group label all change to code 1 together, so
         // the nonzero dwell is the only thing refused.
         for (const char* f : {"dwell", "mill"}) m["groups"][1]["slowest"][f][0]["evt"] = 1;
         m["groups"][1]["key"]["evt"] = 1;
         m["groups"][1]["group"] = "evt=1";
       },
       "merged.groups[1].slowest.dwell[0].dwell: not 0 for an event of code 1"},
      // Record 1, the first of the list, again further down with another value.
      {"OnePlaceTwice",
       [&](auto& m) {
         // Record 1 at offset 0 is dwell[0]'s place, and 39 keeps the list in order after 40, so
         // only the repeated place is refused.
         dwellList(m)[2]["record"] = 1;
         dwellList(m)[2]["offset"] = 0;
         dwellList(m)[2]["dwell"] = 39;
       },
       "merged.groups[1].slowest.dwell[2]: the place of an event listed before it"},
      {"UnlikeInTheOtherList", [&](auto& m) { m["groups"][1]["slowest"]["mill"][1]["stamp"] = 9; },
       "merged.groups[1].slowest.dwell[1]: not the event of the same place in the mill list"},
      {"ShortList", [&](auto& m) { dwellList(m).erase(2); },
       "merged.groups[1].slowest: not the 3 slowest events of merged.top 3 for its count"},
      {"ListOfAGroupOfOne",
       [&](auto& m) { m["groups"][0]["slowest"]["mill"].push_back(dwellList(m)[0]); },
       "merged.groups[0].slowest.mill[1]"},
      {"NoList", [&](auto& m) { m["groups"][0].erase("slowest"); },
       "merged.groups[0].slowest: not the 1 slowest events of merged.top 3 for its count"},
      {"NoTop", [&](auto& m) { m.erase("top"); }, "merged.top: missing beside slowest events"},
      {"TopZero", [&](auto& m) { m["top"] = 0; }, "merged.top: not a --top from 1 to 10000"},
      {"TopTooLarge", [&](auto& m) { m["top"] = 10001; },
       "merged.top: not a --top from 1 to 10000"},
      {"ListNotAList", [&](auto& m) { m["groups"][0]["slowest"]["dwell"] = 3; },
       "merged.groups[0].slowest.dwell: missing or not a list of at most 10000 events"},
  };
  // Each case starts from an untouched copy of the document.
  for (const Tampering& tampering : cases) {
    SCOPED_TRACE(tampering.name);
    Json changed = document;
    tampering.change(changed["merged"]);
    Summary read;
    std::string error;
    EXPECT_FALSE(readSummaryDocument(changed.dump(), grouping, read, error));
    // The error need only contain the expected text.
    EXPECT_NE(error.find(tampering.error), std::string::npos) << error;
  }
  // Untouched, with the members of a summary in another order, it reads.
  Json reordered = document;
  // Copied out, erased and put back, so merged also moves to the end of the document, with its own
  // members reordered.
  Json merged = reordered["merged"];
  reordered.erase("merged");
  reordered["merged"] = {{"groups", merged["groups"]},
                         {"top", merged["top"]},
                         {"inputs", merged["inputs"]},
                         {"source", merged["source"]}};
  Summary read;
  std::string error;
  EXPECT_TRUE(readSummaryDocument(reordered.dump(), grouping, read, error)) << error;
  // The lists still read back as they were scanned.
  EXPECT_EQ(read.groups[1].slowest.dwell, summary.groups[1].slowest.dwell);
}

// --- the marks on the page's histogram ---

TEST(SlowestEvents, HistogramMarksEachEventAtItsValueWithItsRank) {
  HistogramChart chart;
  chart.id = "dwell-histogram";
  // Five values; the marks below sit at 5000 and 300, both of which are among them.
  for (const std::uint32_t value : {10u, 20u, 20u, 300u, 5000u}) chart.values.add(value);
  // Each mark has a rank, a value and a title; the second title's angle brackets must come out
  // escaped.
  chart.slowest = {{"1", 5000, "#1: 5,000, a.mnv record 9 at byte offset 256"},
                   {"2", 300, "#2: 300, b<c>.mnv record 1 at byte offset 0"}};
  const std::string svg = histogramSvg(chart);
  // The mark's attributes must appear in this order, with d starting the path.
  const std::string first = R"(<path class="slow-event" data-rank="1" data-value="5000" d=")";
  const std::string second = R"(<path class="slow-event" data-rank="2" data-value="300" d=")";
  ASSERT_NE(svg.find(first), std::string::npos) << svg;
  ASSERT_NE(svg.find(second), std::string::npos) << svg;
  EXPECT_NE(svg.find("<title>#1: 5,000, a.mnv record 9 at byte offset 256</title>"),
            std::string::npos);
  EXPECT_NE(svg.find("<title>#2: 300, b&lt;c&gt;.mnv record 1 at byte offset 0</title>"),
            std::string::npos);
  // Each mark's tip lies within the bar of its value, the slower to the right.
  const auto tipX = [&svg](const std::string& start) {
    // The path data starts with M, and the number up to the first comma is the tip's x.
    const std::size_t at = svg.find(start) + start.size() + 1;  // after the "M"
    return std::stod(svg.substr(at, svg.find(',', at) - at));
  };
  // The larger value lies further right.
  EXPECT_GT(tipX(first), tipX(second));
  for (const HistogramBar& bar : histogramBars(chart.values)) {
    // Only the bar that holds 300 is checked.
    if (bar.low <= 300 && 300 <= bar.high) {
      const std::string rect = "<rect class=\"bar\" x=\"";
      std::size_t at = svg.find(rect);
      bool inside = false;
      // Every bar rectangle is tried; the tip need only fall within one of them, edges included.
      while (at != std::string::npos) {
        const std::size_t x = at + rect.size();
        const double left = std::stod(svg.substr(x));
        // Seven is the length of width=", and stod stops at the closing quote.
        const std::size_t w = svg.find("width=\"", x) + 7;
        const double width = std::stod(svg.substr(w));
        inside = inside || (left <= tipX(second) && tipX(second) <= left + width);
        at = svg.find(rect, x);
      }
      EXPECT_TRUE(inside);
    }
  }
  // Without events to mark, none.
  chart.slowest.clear();
  // Nothing is marked once the list is empty.
  EXPECT_EQ(histogramSvg(chart).find("slow-event"), std::string::npos);
}

}  // namespace
}  // namespace kumv::stats
