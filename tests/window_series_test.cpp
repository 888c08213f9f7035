// kumv-stats' windows over the Stamp axis (--interval): the scan against a
// reference that keeps every value, and the merges of parts against the
// whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "kumv_stats/input/summarise_recording.h"
#include "recording/block_reader.h"
#include "recording_builder.h"

namespace kumv::stats {
namespace {

using kumv::testing::Event;
using kumv::testing::RecordingBuilder;

// The percentiles asked of every window, as strings. expectRowsOf reads `dwell[i]` and `mill[i]`
// against `kPercentiles[i]`, so this order is the order of the figures returned.
const std::vector<std::string> kPercentiles{"1", "50", "90", "99", "99.9", "100"};

// Events with stamps that mostly rise, with gaps of many windows, some a
// little and some far out of order, codes of 1 (whose stamp is in the
// dwell field), and times small and large.
std::vector<Event> stampedEvents(std::uint32_t seed, std::size_t count) {
  // A fixed seed gives the same events on every run, so a failing case repeats.
  std::mt19937 engine(seed);
  const auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
  std::vector<Event> events;
  // Starting below zero puts the early events in negative windows, which tests rounding toward
  // minus infinity in the window number.
  std::int32_t stamp = -5000;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t jump = random() % 1000;
    // About 2 jumps in 1000 (values 0 and 1) add 40000, a gap of many windows. Every other step
    // rises by 0 to 6, so equal stamps are common.
    stamp += jump < 2 ? 40000 : static_cast<std::int32_t>(random() % 7);
    std::int32_t eventStamp = stamp;
    // Jumps 2 to 11 pull the event back by up to 299 stamps. It is late only when that crosses
    // back over a window boundary, which happens far more at interval 7 than at 1000.
    if (jump >= 2 && jump < 12) eventStamp -= static_cast<std::int32_t>(random() % 300);
    // Jump 12 pulls the event 100000 back, behind every window already seen at each interval
    // tested.
    if (jump == 12) eventStamp -= 100000;
    const std::uint32_t kind = random() % 100;
    const std::uint32_t dwell = kind < 85 ? random() % 3000 : random() % 2000000;
    // For evt 1 the stamp field gets noise and the dwell field carries the stamp's bits. The
    // reference casts them back to a signed value.
    const auto evt = static_cast<std::int32_t>(random() % 4);
    // Code 1 carries its stamp in the dwell field.
    events.push_back({static_cast<std::int32_t>(random() % 5), evt,
                      evt == 1 ? static_cast<std::int32_t>(random()) : eventStamp,
                      static_cast<std::int32_t>(random() % 3),
                      evt == 1 ? static_cast<std::uint32_t>(eventStamp) : dwell, random() % 5000});
  }
  return events;
}

// Every 97th event (n counts from 1, so events 97, 194, …) is preceded by a record the scan skips.
// With cut set, the end of the recording is trimmed.
std::vector<std::uint8_t> recordingOf(std::span<const Event> events, bool cut) {
  RecordingBuilder builder;
  std::size_t n = 0;
  for (const Event& event : events) {
    if (++n % 97 == 0) builder.record(7, 16, 8);  // skipped
    builder.event(event);
  }
  if (cut) builder.cut(5);
  return builder.data();
}

// The scan is detailed, with windows of the given interval, at most maxWindows of them, and the
// shared percentile list.
Summary scanned(const std::vector<std::uint8_t>& bytes, const Grouping& grouping,
                std::uint64_t interval, std::size_t maxWindows = 1000000) {
  ScanSettings settings;
  settings.grouping = grouping;
  settings.detailed = true;
  settings.windows = {interval, maxWindows, kPercentiles};
  BlockReader reader{std::span<const std::uint8_t>(bytes)};
  return summariseReader("r", settings, reader);
}

// The window of each event kept whole, found the slow way.
struct ReferenceRow {
  // Every dwell and mill value of the window's events, in event order and unsorted.
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
};
using Reference = std::map<std::pair<std::int64_t, std::int32_t>, ReferenceRow>;  // late: INT64_MAX
// As a map key, kLate puts all late events of a group in one row. Because keys order by window
// first, that row sorts after every real window.
constexpr std::int64_t kLate = INT64_MAX;

// Floor division for positive b. For example, floorDivide(-1, 10) = -((1+9)/10) = -1,
// floorDivide(-10, 10) = -1 and floorDivide(-11, 10) = -2.
std::int64_t floorDivide(std::int64_t a, std::int64_t b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// An event is late when its window is below the latest window of the events that were not late.
// The first event is never late, and late events do not move latest. For windows 5, 3, 6, the 3 is
// late and the 6 is not.
Reference reference(std::span<const Event> events, std::uint64_t interval, bool byEvt) {
  Reference rows;
  bool any = false;
  std::int64_t latest = 0;
  for (const Event& e : events) {
    const bool stampInDwell = e.evt == 1;
    const std::int64_t stamp = stampInDwell ? static_cast<std::int32_t>(e.dwell) : e.stamp;
    const std::int64_t window = floorDivide(stamp, static_cast<std::int64_t>(interval));
    const bool late = any && window < latest;
    if (!late) latest = window;
    any = true;
    ReferenceRow& row = rows[{late ? kLate : window, byEvt ? e.evt : 0}];
    // An event whose dwell field holds its stamp counts with a dwell of 0.
    row.dwell.push_back(stampInDwell ? 0 : e.dwell);
    row.mill.push_back(e.mill);
  }
  return rows;
}

// The nearest-rank value of sorted values.
std::uint32_t nearestRank(std::vector<std::uint32_t> values, const std::string& percentile) {
  std::sort(values.begin(), values.end());
  ValueSummary counted;
  for (const std::uint32_t value : values) counted.add(value);
  return values[counted.rankOf(percentile) - 1];
}

// The series rows and the reference map are walked in step. This needs the rows in map order:
// window ascending, the late row last, then group. Sizes are asserted equal first, so want never
// runs past the end. dwell and mill are buffers reused by rowPercentiles.
void expectRowsOf(const Reference& expected, const WindowSeries& series, std::uint64_t interval) {
  ASSERT_EQ(series.interval, interval);
  ASSERT_EQ(series.rows.size(), expected.size());
  auto want = expected.begin();
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
  for (const WindowRow& row : series.rows) {
    SCOPED_TRACE(::testing::Message()
                 << "window " << want->first.first << " group " << want->first.second);
    // A late row's window is not compared; only its lateness is.
    EXPECT_EQ(row.late, want->first.first == kLate);
    if (!row.late) {
      EXPECT_EQ(row.window, want->first.first);
    }
    // The first key value is the event's evt when grouping by evt. The reference uses 0 when
    // ungrouped.
    EXPECT_EQ(row.key.values[0], want->first.second);
    const ReferenceRow& values = want->second;
    ValueSummary d;
    ValueSummary m;
    for (const std::uint32_t v : values.dwell) d.add(v);
    for (const std::uint32_t v : values.mill) m.add(v);
    EXPECT_EQ(row.count, values.dwell.size());
    // Each reference row holds at least one value, so max_element never returns end here.
    EXPECT_EQ(row.dwellMax, *std::max_element(values.dwell.begin(), values.dwell.end()));
    EXPECT_EQ(row.millMax, *std::max_element(values.mill.begin(), values.mill.end()));
    ASSERT_TRUE(rowPercentiles(row, kPercentiles, dwell, mill));
    for (std::size_t i = 0; i < kPercentiles.size(); ++i) {
      // These compare against a ValueSummary fed the same values, so they match however it rounds.
      // The nearest-rank check below is exact, and is applied only to values under kExactLimit.
      EXPECT_EQ(dwell[i], d.valueAtPercentile(kPercentiles[i])) << kPercentiles[i];
      EXPECT_EQ(mill[i], m.valueAtPercentile(kPercentiles[i])) << kPercentiles[i];
      const std::uint32_t exact = nearestRank(values.dwell, kPercentiles[i]);
      if (exact < ValueSummary::kExactLimit) {
        EXPECT_EQ(dwell[i], exact) << kPercentiles[i];
      }
    }
    ++want;
  }
}

TEST(WindowScan, GivesEachWindowsFiguresAsTheValuesOfItsEventsDo) {
  // This covers 2 seeds × cut or not × 2 intervals × grouped or not: 16 scans, each checked
  // against the reference.
  for (const std::uint32_t seed : {1u, 2u}) {
    for (const bool cut : {false, true}) {
      const std::vector<Event> events = stampedEvents(seed, 60000);
      const std::vector<std::uint8_t> bytes = recordingOf(events, cut);
      // A cut leaves off the last event.
      const std::span<const Event> read(events.data(), events.size() - (cut ? 1 : 0));
      for (const std::uint64_t interval : {std::uint64_t{1000}, std::uint64_t{7}}) {
        for (const bool byEvt : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "seed " << seed << " cut " << cut << " interval "
                                            << interval << " by evt " << byEvt);
          const Grouping grouping = byEvt ? Grouping{GroupField::evt} : Grouping{};
          const Summary summary = scanned(bytes, grouping, interval);
          expectRowsOf(reference(read, interval, byEvt), summary.windows, interval);
        }
      }
    }
  }
}

TEST(WindowScan, GivesTheFiguresOfWindowsOfManyEventsLargeTimesAndAGroupThatComesLate) {
  // Windows of 10,000 stamps: the second with more events than a window's
  // values are held for; the third with times all from 16,383 on, the
  // fourth with a few such times; a second code first seen in the middle
  // of the fourth, and a late event in the fifth.
  std::mt19937 engine(7);
  std::vector<Event> events;
  // A window's stamps spread evenly over its 10000. For w = 1 and j = 19999 the stamp is 10000 +
  // 199990000/20000 = 19999.
  const std::int32_t perWindow[] = {5000, 20000, 8000, 8000, 5000, 3000};
  for (std::int32_t w = 0; w < 6; ++w) {
    for (std::int32_t j = 0; j < perWindow[w]; ++j) {
      const std::int32_t stamp = w * 10000 + j * 10000 / perWindow[w];
      const auto r = static_cast<std::uint32_t>(engine());
      std::uint32_t dwell = r % 3000;
      if (w == 2) dwell = 16383 + r % 1000000;
      if (w == 3 && r % 50 == 0) dwell = 16383 + r % 1000;
      const std::int32_t evt =
          w < 3 || (w == 3 && j < 4000) ? 0 : static_cast<std::int32_t>(r % 2) * 2;
      // Event 100 of the fifth window gets stamp 100, in window 0, behind window 4, so it is late.
      events.push_back({1, evt, w == 4 && j == 100 ? 100 : stamp, 0, dwell, r % 20000});
    }
  }
  const std::vector<std::uint8_t> bytes = recordingOf(events, false);
  for (const bool byEvt : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "by evt " << byEvt);
    const Grouping grouping = byEvt ? Grouping{GroupField::evt} : Grouping{};
    const Summary summary = scanned(bytes, grouping, 10000);
    expectRowsOf(reference(events, 10000, byEvt), summary.windows, 10000);
  }
}

// Split points where no later event is out of order with an earlier part:
// there a part's windows are those of the whole.
std::vector<std::size_t> cleanSplits(std::span<const Event> events, std::uint64_t interval,
                                     std::size_t parts) {
  std::vector<std::size_t> splits;
  // Starting at INT64_MIN makes event 0 a candidate. latest is the maximum of all windows so far,
  // late ones included.
  std::int64_t latest = INT64_MIN;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::int64_t stamp =
        events[i].evt == 1 ? static_cast<std::int32_t>(events[i].dwell) : events[i].stamp;
    const std::int64_t window = floorDivide(stamp, static_cast<std::int64_t>(interval));
    const bool clean = window >= latest;
    latest = std::max(latest, window);
    // A split is the first candidate at or past each k/parts share of the events, counting only
    // events whose window is at least every earlier one. For 40000 events in 3 parts, the splits
    // are the first such i ≥ 13334 and the first ≥ 26667.
    if (clean && i * parts >= (splits.size() + 1) * events.size() && splits.size() + 1 < parts) {
      splits.push_back(i);
    }
  }
  return splits;
}

TEST(WindowMerge, GivesTheWholeFromItsPartsInAnyOrder) {
  const std::vector<Event> events = stampedEvents(5, 40000);
  for (const std::uint64_t interval : {std::uint64_t{500}, std::uint64_t{3}}) {
    for (const bool byEvt : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "interval " << interval << " by evt " << byEvt);
      const Grouping grouping = byEvt ? Grouping{GroupField::evt} : Grouping{};
      // The whole is scanned once, only for its stamp range. The rows are checked against the
      // reference.
      const Summary whole = scanned(recordingOf(events, false), grouping, interval);
      const std::vector<std::size_t> splits = cleanSplits(events, interval, 3);
      // Both splits must be found, or the parts below would be wrong.
      ASSERT_EQ(splits.size(), 2U);
      const std::span<const Event> all(events);
      const std::vector<Summary> parts{
          scanned(recordingOf(all.subspan(0, splits[0]), false), grouping, interval),
          scanned(recordingOf(all.subspan(splits[0], splits[1] - splits[0]), false), grouping,
                  interval),
          scanned(recordingOf(all.subspan(splits[1]), false), grouping, interval)};
      for (const std::vector<int>& order :
           {std::vector<int>{0, 1, 2}, std::vector<int>{2, 0, 1}, std::vector<int>{1, 2, 0}}) {
        Summary merged;
        // Merging in three orders checks that the result does not depend on which part comes
        // first.
        for (const int part : order) ASSERT_TRUE(mergeSummary(merged, parts[part], 1000));
        expectRowsOf(reference(events, interval, byEvt), merged.windows, interval);
        EXPECT_EQ(windowsWithoutPercentiles(merged.windows), 0U);
        EXPECT_EQ(merged.windows.minStamp, whole.windows.minStamp);
        EXPECT_EQ(merged.windows.maxStamp, whole.windows.maxStamp);
      }
    }
  }
}

TEST(WindowMerge, LeavesThePercentilesOfWindowsThatInputsShareInTheirMiddleUnknown) {
  // Two machines recording the same stretch: each window of both but their
  // first and last holds figures only on each side.
  std::vector<Event> events;
  for (std::int32_t i = 0; i < 1000; ++i) {
    events.push_back({1, 2, i, 0, static_cast<std::uint32_t>(i % 37), 5});
  }
  const std::vector<std::uint8_t> bytes = recordingOf(events, false);
  // Stamps 0 to 999 at interval 100 give windows 0 to 9 of 100 events each. Merging the summary
  // with itself gives counts of 200 and a dwell maximum of 36 (i % 37).
  const Summary one = scanned(bytes, {}, 100);
  Summary merged;
  ASSERT_TRUE(mergeSummary(merged, one, 1000));
  ASSERT_TRUE(mergeSummary(merged, one, 1000));
  ASSERT_EQ(windowCount(merged.windows), 10U);
  EXPECT_EQ(windowsWithoutPercentiles(merged.windows), 8U);
  std::vector<std::uint32_t> dwell;
  std::vector<std::uint32_t> mill;
  for (const WindowRow& row : merged.windows.rows) {
    EXPECT_EQ(row.count, 200U);
    EXPECT_EQ(row.dwellMax, 36U);
    const bool edge = row.window == 0 || row.window == 9;
    // rowPercentiles reports false for a window whose percentiles are unknown. Only windows 0 and
    // 9 keep them.
    EXPECT_EQ(rowPercentiles(row, kPercentiles, dwell, mill), edge) << row.window;
  }
}

TEST(WindowScan, StopsMakingWindowsPastTheBoundAndKeepsTheStamps) {
  std::vector<Event> events;
  // Stamps -100 to 390 in steps of 10 at interval 10 put one event in each of windows -10 to 39,
  // 50 windows in all.
  for (std::int32_t i = 0; i < 50; ++i) events.push_back({1, 2, i * 10 - 100, 0, 1, 1});
  const std::vector<std::uint8_t> bytes = recordingOf(events, false);
  const Summary within = scanned(bytes, {}, 10, 50);
  EXPECT_FALSE(within.windows.overflowed);
  EXPECT_EQ(windowCount(within.windows), 50U);
  // One window fewer than needed sets overflowed, yet the stamp range is still kept whole.
  const Summary beyond = scanned(bytes, {}, 10, 49);
  EXPECT_TRUE(beyond.windows.overflowed);
  EXPECT_EQ(beyond.windows.minStamp, -100);
  EXPECT_EQ(beyond.windows.maxStamp, 390);
}

TEST(WindowBound, SuggestsAnIntervalFromWhichOnEveryOneKeepsWithin) {
  struct Case {
    std::int64_t min;
    std::int64_t max;
    std::size_t windows;
    std::uint64_t interval;
    bool smallest;  // or only one from which on every one keeps within
  };
  for (const Case& c :
       {Case{0, 1090000123, 10000, 109001, true}, Case{50, 63927, 100, 640, true},
        Case{-7, -7, 1, 1, true}, Case{-100, 390, 49, 11, true},
        Case{INT32_MIN, INT32_MAX, 1, 0, true}, Case{0, INT32_MAX, 2, 2146435072, false},
        Case{5, 107, 1, 108, true}, Case{-107, -5, 1, 107, true},
        Case{0, INT32_MAX, 1, 2147483648, true}, Case{INT32_MIN, -1, 1, 2147483648, true}}) {
    SCOPED_TRACE(::testing::Message() << c.min << " to " << c.max << " in " << c.windows);
    // For example, min 5, max 107, 1 window: at 108 both ends are in window 0, while at 107 max
    // falls in window 1, so 108 is the smallest.
    const std::uint64_t w = intervalWithin(c.min, c.max, c.windows);
    EXPECT_EQ(w, c.interval);
    // Every interval from there on keeps within; the one before does not.
    const auto spanned = [&c](std::uint64_t interval) {
      // Intervals reach 2147483648 + 4999, which fits in int64.
      const auto i = static_cast<std::int64_t>(interval);
      return floorDivide(c.max, i) - floorDivide(c.min, i) + 1;
    };
    // An interval of 0 means no interval works (INT32_MIN to INT32_MAX in 1 window), so there is
    // nothing to check.
    if (w == 0) continue;
    for (std::uint64_t i = w; i < w + 5000; ++i) {
      ASSERT_LE(spanned(i), static_cast<std::int64_t>(c.windows)) << i;
    }
    // For min -100, max 390, 49 windows: interval 11 spans 35 - (-10) + 1 = 46 windows, and 10
    // spans 39 - (-10) + 1 = 50, which is too many.
    if (c.smallest && w > 1) {
      EXPECT_GT(spanned(w - 1), static_cast<std::int64_t>(c.windows));
    }
  }
}

}  // namespace
}  // namespace kumv::stats
