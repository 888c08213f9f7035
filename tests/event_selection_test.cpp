// The selection of events and the counts above a limit: the option texts,
// and scans of recordings held in memory against a brute-force reference
// that keeps the selected events in a recording of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kumv_stats/input/summarise_recording.h"
#include "kumv_stats/model/exceedance.h"
#include "kumv_stats/selection/event_selection.h"
#include "recording/block_reader.h"
#include "recording_builder.h"

namespace kumv::stats {
namespace {

using kumv::testing::Event;
using kumv::testing::RecordingBuilder;

// --- the option texts ---

struct OptionCase {
  SelectField field;
  const char* given;
  const char* canonical;  // nullptr: refused, with `error` in the message
  // Fragment that a refused option's message must contain; accepted cases leave it empty and it is
  // not checked.
  const char* error;
};

class SelectOption : public ::testing::TestWithParam<OptionCase> {};

// Each case parses into a fresh selection. An accepted text must come back from selectionText in
// its canonical form. A refused one must fail with the expected fragment in the message. An empty
// canonical text, as for a range covering every 32-bit value or the dwell band 0:4294967295, means
// the option leaves no text at all.
TEST_P(SelectOption, GivesItsCanonicalTextOrARefusal) {
  const OptionCase& c = GetParam();
  EventSelection selection;
  std::string error;
  const bool ok = parseSelectOption(c.field, c.given, selection, error);
  if (c.canonical == nullptr) {
    // On an unexpected success, the selection's text shows what was accepted.
    EXPECT_FALSE(ok) << selectionText(selection);
    // Only a fragment is matched, so the message may carry more words around it.
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  } else {
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(selectionText(selection), c.canonical);
  }
}

// A dash after a number starts a range, so "-5--1" runs from -5 to -1, while "5--3" is a reversed
// range and is refused. For example, "20,3,5,10-20,4,5,12-15" sorts to 3,4,5,5,10-20,12-15,20: 3,
// 4 and 5 touch and join as 3-5, and 12-15 and 20 fall inside 10-20. Bands keep an open end as it
// was given.
INSTANTIATE_TEST_SUITE_P(
    Texts, SelectOption,
    ::testing::Values(
        OptionCase{SelectField::evt, "3", "--evt 3", ""},
        // Sorted, joined where ranges overlap or touch, repeats dropped.
        OptionCase{SelectField::evt, "20,3,5,10-20,4,5,12-15", "--evt 3-5,10-20", ""},
        OptionCase{SelectField::tid, "-5--1", "--tid -5--1", ""},
        OptionCase{SelectField::tid, "-5-3,-7", "--tid -7,-5-3", ""},
        OptionCase{SelectField::prio, "-2147483648-2147483647", "", ""},
        OptionCase{SelectField::prio, "-2147483648,2147483647", "--prio -2147483648,2147483647",
                   ""},
        OptionCase{SelectField::stamp, "100:200", "--stamp 100:200", ""},
        OptionCase{SelectField::stamp, "-50:", "--stamp -50:", ""},
        OptionCase{SelectField::stamp, ":-50", "--stamp :-50", ""},
        OptionCase{SelectField::dwell, "1000:", "--dwell 1000:", ""},
        OptionCase{SelectField::dwell, "0:4294967295", "", ""},
        OptionCase{SelectField::mill, "7:7", "--mill 7:7", ""},
        OptionCase{SelectField::evt, "", nullptr, "an empty item in ''"},
        OptionCase{SelectField::evt, "3,,5", nullptr, "an empty item"},
        OptionCase{SelectField::evt, "3,", nullptr, "an empty item"},
        OptionCase{SelectField::evt, "5--3", nullptr, "'5--3' is a range whose end is below"},
        OptionCase{SelectField::evt, "--5", nullptr, "'--5' is not a whole number"},
        OptionCase{SelectField::evt, "1-2-3", nullptr, "'1-2-3' is not a whole number"},
        OptionCase{SelectField::evt, "3-", nullptr, "'3-' is not a whole number"},
        OptionCase{SelectField::evt, "+3", nullptr, "'+3' is not a whole number"},
        OptionCase{SelectField::evt, " 3", nullptr, "' 3' is not a whole number"},
        OptionCase{SelectField::evt, "0x10", nullptr, "'0x10' is not a whole number"},
        OptionCase{SelectField::tid, "2147483648", nullptr, "outside the 32-bit values"},
        OptionCase{SelectField::tid, "-2147483649-0", nullptr, "outside the 32-bit values"},
        OptionCase{SelectField::stamp, "100", nullptr, "'100' is not a band FROM:TO"},
        OptionCase{SelectField::stamp, "1:2:3", nullptr, "is not a band FROM:TO"},
        OptionCase{SelectField::stamp, ":", nullptr, "gives neither end"},
        OptionCase{SelectField::stamp, "200:100", nullptr, "a band whose end is below its start"},
        OptionCase{SelectField::dwell, "-1:", nullptr, "'-1' is not a whole number from 0 to"},
        OptionCase{SelectField::dwell, ":4294967296", nullptr, "'4294967296' is not a whole"},
        OptionCase{SelectField::mill, "1,5:", nullptr, "'1,5' is not a whole number"}));

// The two selections are built in different orders and with different spellings of the same sets.
// Evt "2,1" and "1-2" both give 1-2. Mill "0:90" gives the same text as ":90", since 0 is the
// field's lowest value. The text always puts evt before mill, whatever the order of parsing.
TEST(SelectOption, SeveralFieldsInOneCanonicalOrder) {
  EventSelection a;
  EventSelection b;
  std::string error;
  ASSERT_TRUE(parseSelectOption(SelectField::mill, ":90", a, error));
  ASSERT_TRUE(parseSelectOption(SelectField::evt, "2,1", a, error));
  ASSERT_TRUE(parseSelectOption(SelectField::evt, "1-2", b, error));
  ASSERT_TRUE(parseSelectOption(SelectField::mill, "0:90", b, error));
  EXPECT_EQ(selectionText(a), "--evt 1-2 --mill :90");
  EXPECT_EQ(selectionText(a), selectionText(b));
}

// Text given to parseAbove and the text aboveText must give back for it.
struct AboveCase {
  const char* given;
  const char* canonical;  // nullptr: refused
};

// A bare number is one limit for both fields. Named limits may come in either order and are
// printed dwell first. Equal named limits collapse to the bare number, so "dwell=5,mill=5" gives
// "5". Refused: empty, negative or fractional text, 2^32 or more, a missing value, a field other
// than dwell or mill, a repeated field, a trailing comma, and a bare number mixed with a named
// one.
TEST(AboveOption, GivesItsCanonicalTextOrARefusal) {
  const AboveCase cases[] = {
      {"1000", "1000"},
      {"0", "0"},
      {"4294967295", "4294967295"},
      {"dwell=5", "dwell=5"},
      {"mill=5", "mill=5"},
      {"mill=7,dwell=5", "dwell=5,mill=7"},
      {"dwell=5,mill=5", "5"},
      {"", nullptr},
      {"-1", nullptr},
      {"4294967296", nullptr},
      {"1.5", nullptr},
      {"dwell=", nullptr},
      {"stamp=5", nullptr},
      {"dwell=5,dwell=6", nullptr},
      {"dwell=5,", nullptr},
      {"5,mill=3", nullptr},
  };
  // Fresh limits and error text for each case, so nothing carries over from the case before.
  for (const AboveCase& c : cases) {
    AboveLimits limits;
    std::string error;
    const bool ok = parseAbove(c.given, limits, error);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(ok) << c.given;
      // Only the presence of a message is checked, not its wording.
      EXPECT_FALSE(error.empty()) << c.given;
    } else {
      ASSERT_TRUE(ok) << c.given << ": " << error;
      EXPECT_EQ(aboveText(limits), c.canonical);
    }
  }
}

// A share is never shown as none or as all unless it is.
TEST(AboveShare, RoundsToNoneOrAllOnlyWhenItIs) {
  struct Case {
    std::uint64_t above;
    std::uint64_t count;
    const char* text;
  };
  // 0 of 0 has no share and shows "-". 1 of 3000000 is about 0.0000333%, which would round to
  // 0.0000%, so it shows "<0.0001%". 2999999 of 3000000 is about 99.9999667%, which would round to
  // 100.0000%, so it shows ">99.9999%". 999999 of 1000000 is exactly 99.9999%, and the last case
  // holds the rule at the largest counts.
  for (const Case& c :
       {Case{0, 0, "-"}, Case{0, 7, "0.0000%"}, Case{7, 7, "100.0000%"}, Case{1, 8, "12.5000%"},
        Case{1, 3000000, "<0.0001%"}, Case{2999999, 3000000, ">99.9999%"},
        Case{999999, 1000000, "99.9999%"}, Case{UINT64_MAX - 1, UINT64_MAX, ">99.9999%"}}) {
    EXPECT_EQ(aboveShareText(c.above, c.count), c.text) << c.above << " of " << c.count;
  }
}

// --- scans against a reference ---

// The events of a recording with skipped records among them, codes of 1
// (their stamp in the dwell field), negative threads and stamps, and times
// from small to the largest.
struct Generated {
  std::vector<Event> events;
  // Kept one entry per event, index for index with events.
  std::vector<bool> skipBefore;  // a skipped record before the event
};

// The engine is seeded, and the braced initialiser draws its random values left to right, so a
// seed always gives the same events. Threads run from -10 to 29, codes from 0 to 5 and priorities
// from 0 to 2. Stamps are i*3-30000, so they rise from a negative start. Mill times are the
// largest value about one time in ten and below 9000 otherwise.
Generated generate(std::uint32_t seed, std::size_t count) {
  std::mt19937 engine(seed);
  const auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  Generated g;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t kind = random() % 100;
    // From kind, 70 in 100 dwell times are below 3000, 27 below 100000, 2 any 32-bit value and 1
    // the largest.
    const std::uint32_t dwell = kind < 70   ? random() % 3000
                                : kind < 97 ? random() % 100000
                                : kind < 99 ? random()
                                            : std::numeric_limits<std::uint32_t>::max();
    g.events.push_back(
        {static_cast<std::int32_t>(random() % 40) - 10, static_cast<std::int32_t>(random() % 6),
         static_cast<std::int32_t>(i * 3) - 30000, static_cast<std::int32_t>(random() % 3), dwell,
         random() % 10 == 0 ? std::numeric_limits<std::uint32_t>::max() : random() % 9000});
    // Drawn after the event's fields, so it does not shift the fields' random sequence. About one
    // event in 200 gets a skipped record before it.
    g.skipBefore.push_back(random() % 200 == 0);
  }
  return g;
}

// The recording of those events for which `take` holds; cut in its last
// record when asked (which loses that event).
std::vector<std::uint8_t> recordingOf(const Generated& g,
                                      const std::function<bool(const Event&)>& take, bool cut) {
  RecordingBuilder builder;
  for (std::size_t i = 0; i < g.events.size(); ++i) {
    // Written whether or not the event is taken, so a reference recording holds the same skips as
    // the whole one.
    if (g.skipBefore[i]) builder.record(7, 16, 8);
    if (take(g.events[i])) builder.event(g.events[i]);
  }
  // This extra event is added whatever take says, so a cut reference and a cut whole recording end
  // in the same damaged record.
  if (cut) builder.event(g.events.front()).cut(5);
  return builder.data();
}

// An event's fields as they count: code 1 has its stamp in the dwell field
// and no dwell time.
std::int32_t stampOf(const Event& e) {
  // Converting the unsigned dwell field is modular in C++20, so a dwell of 4294967295 counts as
  // stamp -1.
  return e.evt == 1 ? static_cast<std::int32_t>(e.dwell) : e.stamp;
}
std::uint32_t dwellOf(const Event& e) { return e.evt == 1 ? 0 : e.dwell; }

// Reads the bytes from memory through a BlockReader and summarises them as one input named "r".
Summary scanned(const std::vector<std::uint8_t>& bytes, const ScanSettings& settings) {
  BlockReader reader{std::span<const std::uint8_t>(bytes)};
  return summariseReader("r", settings, reader);
}

// Groups are compared position by position, so both summaries must list them in the same order,
// with the same keys, pooled values, dwell and mill states and counts above the limits.
void expectSameGroups(const Summary& expected, const Summary& actual) {
  ASSERT_EQ(expected.groups.size(), actual.groups.size());
  for (std::size_t i = 0; i < expected.groups.size(); ++i) {
    EXPECT_EQ(expected.groups[i].key, actual.groups[i].key) << i;
    EXPECT_EQ(expected.groups[i].pooled, actual.groups[i].pooled) << i;
    EXPECT_EQ(expected.groups[i].dwell.state(), actual.groups[i].dwell.state()) << i;
    EXPECT_EQ(expected.groups[i].mill.state(), actual.groups[i].mill.state()) << i;
    EXPECT_EQ(expected.groups[i].above.dwell, actual.groups[i].above.dwell) << i;
    EXPECT_EQ(expected.groups[i].above.mill, actual.groups[i].above.mill) << i;
  }
  EXPECT_EQ(expected.pooledKeys, actual.pooledKeys);
}

struct SelectionCase {
  const char* name;
  std::vector<std::pair<SelectField, std::string>> options;
  // Predicate that must pick exactly the events the parsed options select.
  std::function<bool(const Event&)> reference;
};

std::vector<SelectionCase> selectionCases() {
  std::string many;  // 500 values listed one by one, close together: a bitmap
  // Gives the 500 even values from -10 to 988, which cover every even thread the generator makes,
  // so the reference is an even-thread test.
  for (int i = 0; i < 1000; i += 2) many.append(i > 0 ? "," : "").append(std::to_string(i - 10));
  std::string sparse = "-10--8,5";  // far apart, more than a few: searched
  // Values step by 100000000 from -2000000000. Of these only i = 20, the value 0, falls in the
  // generated thread range of -10 to 29.
  for (std::int64_t i = 0; i < 40; ++i) {
    sparse.append(",").append(std::to_string(i * 100000000 - 2000000000));
  }
  // Stamp and dwell cases judge code-1 events through stampOf and dwellOf, so those events are
  // never picked by the dwell band. Code 99 is never generated, so NoneSelected picks nothing.
  return {
      {"Every", {}, [](const Event&) { return true; }},
      {"Codes",
       {{SelectField::evt, "1,3"}},
       [](const Event& e) { return e.evt == 1 || e.evt == 3; }},
      {"NegativeThreads",
       {{SelectField::tid, "-5--1,20-25"}},
       [](const Event& e) { return (e.tid >= -5 && e.tid <= -1) || (e.tid >= 20 && e.tid <= 25); }},
      {"ManyListedThreads",
       {{SelectField::tid, many}},
       [](const Event& e) { return (e.tid + 10) % 2 == 0; }},
      {"SparseThreads",
       {{SelectField::tid, sparse}},
       [](const Event& e) { return e.tid == 0 || e.tid == 5 || (e.tid >= -10 && e.tid <= -8); }},
      {"StampBandWithCodeOne",
       {{SelectField::stamp, "-1000:150000"}},
       [](const Event& e) { return stampOf(e) >= -1000 && stampOf(e) <= 150000; }},
      {"DwellAtLeast",
       {{SelectField::dwell, "2500:"}},
       [](const Event& e) { return dwellOf(e) >= 2500; }},
      {"AllTogether",
       {{SelectField::evt, "0-3"},
        {SelectField::prio, "1"},
        {SelectField::dwell, ":50000"},
        {SelectField::mill, "100:8000"}},
       [](const Event& e) {
         // The mill band 100:8000 also drops every event with the largest mill time.
         return e.evt >= 0 && e.evt <= 3 && e.prio == 1 && dwellOf(e) <= 50000 && e.mill >= 100 &&
                e.mill <= 8000;
       }},
      {"NoneSelected", {{SelectField::evt, "99"}}, [](const Event&) { return false; }},
  };
}

// Scanning every event with a selection must equal scanning, without one, a recording of only the
// selected events. This holds across 2 seeds, cut and uncut endings, each selection case, three
// groupings and two group limits. A limit of 7 is below the 120 thread-and-priority pairs the
// generator can make.
TEST(SelectedScan, EqualsTheScanOfARecordingOfOnlyTheSelectedEvents) {
  const std::vector<Grouping> groupings{{}, {GroupField::evt}, {GroupField::tid, GroupField::prio}};
  for (const std::uint32_t seed : {1u, 2u}) {
    const Generated g = generate(seed, 20000);
    for (const bool cut : {false, true}) {
      const std::vector<std::uint8_t> whole = recordingOf(
          g, [](const Event&) { return true; }, cut);
      for (const SelectionCase& c : selectionCases()) {
        EventSelection selection;
        for (const auto& [field, text] : c.options) {
          std::string error;
          ASSERT_TRUE(parseSelectOption(field, text, selection, error)) << error;
        }
        const std::vector<std::uint8_t> only = recordingOf(g, c.reference, cut);
        for (const Grouping& grouping : groupings) {
          for (const std::size_t maxGroups : {std::size_t{1000}, std::size_t{7}}) {
            SCOPED_TRACE(::testing::Message()
                         << c.name << " seed " << seed << " cut " << cut << " by "
                         << groupingText(grouping) << " max " << maxGroups);
            ScanSettings plain;
            plain.grouping = grouping;
            plain.maxGroups = maxGroups;
            // A copy of plain, so the selection and detailed are the only differences between the
            // two scans.
            ScanSettings selected = plain;
            selected.detailed = true;
            selected.selection = selection;
            const Summary expected = scanned(only, plain);
            const Summary actual = scanned(whole, selected);
            expectSameGroups(expected, actual);
            // The input's report is of the recording as read, every event.
            EXPECT_EQ(actual.inputs.front().events, scanned(whole, plain).inputs.front().events);
            // The summary carries the selection's canonical text.
            EXPECT_EQ(actual.selection, selectionText(selection));
          }
        }
      }
    }
  }
}

// The expected counts use strict "greater than" and dwellOf, so code-1 events never count for
// dwell. The limits include a mill value that occurs in the data, which tests that a value equal
// to the limit is not counted, and the largest value, above which nothing can lie.
TEST(AboveScan, CountsAboveTheLimitAsCountingEveryEventDoes) {
  const Generated g = generate(3, 60000);
  const std::vector<std::uint8_t> whole = recordingOf(
      g, [](const Event&) { return true; }, false);
  const std::uint32_t present = g.events[17].mill;
  const std::uint32_t largest = std::numeric_limits<std::uint32_t>::max();
  for (const std::uint32_t limit : {0u, present, 2999u, largest}) {
    for (const bool selected : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "limit " << limit << " selected " << selected);
      ScanSettings settings;
      settings.grouping = {GroupField::evt};
      settings.detailed = true;
      // Both fields are turned on, each with the same limit.
      settings.above = {true, true, limit, limit};
      std::string error;
      if (selected) {
        // "0,2" leaves out priority 1, matching the skip in the reference loop below.
        ASSERT_TRUE(parseSelectOption(SelectField::prio, "0,2", settings.selection, error));
      }
      std::map<std::int32_t, AboveCounts> expected;
      for (const Event& e : g.events) {
        if (selected && e.prio == 1) continue;
        AboveCounts& counts = expected[e.evt];
        counts.dwell += dwellOf(e) > limit ? 1 : 0;
        counts.mill += e.mill > limit ? 1 : 0;
      }
      const Summary summary = scanned(whole, settings);
      ASSERT_EQ(summary.groups.size(), expected.size());
      for (const GroupSummary& group : summary.groups) {
        const AboveCounts& counts = expected[group.key.values[0]];
        EXPECT_EQ(group.above.dwell, counts.dwell) << group.key.values[0];
        EXPECT_EQ(group.above.mill, counts.mill) << group.key.values[0];
      }
    }
  }
  // A field without a limit counts nothing.
  ScanSettings dwellOnly;
  dwellOnly.detailed = true;
  // Dwell alone is turned on, with limit 0, so every event with a nonzero dwell time counts and
  // mill counts none.
  dwellOnly.above = {true, false, 0, 0};
  const Summary summary = scanned(whole, dwellOnly);
  EXPECT_GT(summary.groups.front().above.dwell, 0u);
  EXPECT_EQ(summary.groups.front().above.mill, 0u);
}

// The events are split at index 15000, each keeping its skip flag. Each part is scanned alone and
// merged into an empty summary with a group limit of 1000. The result must equal the scan of the
// whole, and it must keep the selection and the above limits.
TEST(SelectedScan, MergedSplitPartsEqualTheWhole) {
  const Generated g = generate(4, 40000);
  Generated first;
  Generated second;
  for (std::size_t i = 0; i < g.events.size(); ++i) {
    Generated& part = i < 15000 ? first : second;
    part.events.push_back(g.events[i]);
    part.skipBefore.push_back(g.skipBefore[i]);
  }
  const auto all = [](const Event&) { return true; };
  ScanSettings settings;
  settings.grouping = {GroupField::tid};
  settings.maxGroups = 1000;
  settings.detailed = true;
  settings.above = {true, true, 1500, 4000};
  std::string error;
  ASSERT_TRUE(parseSelectOption(SelectField::evt, "0,1,4", settings.selection, error));
  ASSERT_TRUE(parseSelectOption(SelectField::mill, "10:", settings.selection, error));
  const Summary whole = scanned(recordingOf(g, all, false), settings);
  Summary merged;
  ASSERT_TRUE(mergeSummary(merged, scanned(recordingOf(first, all, false), settings), 1000));
  ASSERT_TRUE(mergeSummary(merged, scanned(recordingOf(second, all, false), settings), 1000));
  expectSameGroups(whole, merged);
  // Evt "0,1,4" comes back as 0-1,4 because 0 and 1 touch.
  EXPECT_EQ(merged.selection, "--evt 0-1,4 --mill 10:");
  EXPECT_EQ(merged.aboveLimits, settings.above);
}

}  // namespace
}  // namespace kumv::stats
