#include "kumv_stats/input/summarise_recording.h"

#include <algorithm>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "analysis/value_tally.h"
#include "kumv_stats/input/event_piece.h"
#include "kumv_stats/input/exceedance_tally.h"
#include "kumv_stats/input/group_table.h"
#include "kumv_stats/input/slowest_collector.h"
#include "kumv_stats/input/window_scan.h"
#include "platform/error_text.h"
#include "platform/standard_input.h"
#include "recording/record_format.h"
#include "recording/record_scan.h"

namespace kumv::stats {
namespace {

// Events decoded at a time, into arrays that stay in the first-level cache:
// a whole run as the scan hands it over.
constexpr std::size_t kBatch = kRunPieceEvents;

// Without a grouping each field's values are tallied in a table of 65,536
// counters (64 KiB); with one, each busy group's in a table of 8,192 (8
// KiB), 128 tables at most (1 MiB), as latencies rarely pass 8,192 units.
constexpr std::uint32_t kGroupTallyLimit = 8192;
constexpr std::size_t kGroupTallyTables = 128;

// What kumv-stats does with each record the scan meets.
template <bool kGrouped>
class StatsRecords;

template <>
class StatsRecords<false> {
 public:
  explicit StatsRecords(const ScanSettings& settings)
      : groups_(settings.grouping, settings.maxGroups),
        dwells_(ValueTally::kLargestLimit, budget_),
        mills_(ValueTally::kLargestLimit, budget_) {}

  void onEvent(const EventView& event) {
    GroupSummary& group = groups_.onlyGroup();
    dwells_.add(event.dwell(), group.dwell);
    mills_.add(event.mill(), group.mill);
  }
  void onEvents(const std::uint8_t* records, std::size_t count) {
    GroupSummary& group = groups_.onlyGroup();
    std::uint32_t dwells[kBatch];
    std::uint32_t mills[kBatch];
    for (std::size_t at = 0; at < count; at += kBatch) {
      const std::size_t n = std::min(kBatch, count - at);
      decodeTimes(records + at * kEventRecordSize, n, dwells, mills);
      dwells_.add(std::span<const std::uint32_t>(dwells, n), group.dwell);
      mills_.add(std::span<const std::uint32_t>(mills, n), group.mill);
    }
  }
  void onSkipped(const SkippedRecord& record) {
    ++skipped_;
    lastSkipped_ = record;
  }

  // The groups, with every value counted in them.
  GroupTable& groups() {
    dwells_.flush(groups_.onlyGroup().dwell);
    mills_.flush(groups_.onlyGroup().mill);
    return groups_;
  }
  std::int64_t skipped() const { return skipped_; }
  const SkippedRecord& lastSkipped() const { return lastSkipped_; }

 private:
  GroupTable groups_;
  ValueTally::Budget budget_{2};
  ValueTally dwells_;
  ValueTally mills_;
  std::int64_t skipped_ = 0;
  SkippedRecord lastSkipped_{};
};

template <>
class StatsRecords<true> {
 public:
  explicit StatsRecords(const ScanSettings& settings)
      : groups_(settings.grouping, settings.maxGroups) {}

  void onEvent(const EventView& event) { add(event, event.dwell(), event.mill()); }
  void onEvents(const std::uint8_t* records, std::size_t count) {
    std::uint32_t dwells[kBatch];
    std::uint32_t mills[kBatch];
    std::uint32_t indexes[kBatch];
    for (std::size_t at = 0; at < count; at += kBatch) {
      const std::size_t n = std::min(kBatch, count - at);
      const std::uint8_t* piece = records + at * kEventRecordSize;
      decodeTimes(piece, n, dwells, mills);
      groups_.indexesOf(piece, n, indexes);
      if (tallies_.size() < groups_.groupCount()) makeTallies();
      GroupTallies* const tallies = tallies_.data();
      for (std::size_t i = 0; i < n; ++i) {
        GroupSummary& group = groups_.group(indexes[i]);
        tallies[indexes[i]].dwell.add(dwells[i], group.dwell);
        tallies[indexes[i]].mill.add(mills[i], group.mill);
      }
    }
  }
  void onSkipped(const SkippedRecord& record) {
    ++skipped_;
    lastSkipped_ = record;
  }

  // The groups, with every value counted in them.
  GroupTable& groups() {
    for (std::size_t i = 0; i < tallies_.size(); ++i) {
      GroupSummary& group = groups_.group(static_cast<std::uint32_t>(i));
      tallies_[i].dwell.flush(group.dwell);
      tallies_[i].mill.flush(group.mill);
    }
    return groups_;
  }
  std::int64_t skipped() const { return skipped_; }
  const SkippedRecord& lastSkipped() const { return lastSkipped_; }

 private:
  struct GroupTallies {
    ValueTally dwell;
    ValueTally mill;
  };

  void add(const EventView& event, std::uint32_t dwell, std::uint32_t mill) {
    const std::uint32_t index = groups_.indexOf(event);
    if (index >= tallies_.size()) [[unlikely]] {
      makeTallies();
    }
    GroupSummary& group = groups_.group(index);
    tallies_[index].dwell.add(dwell, group.dwell);
    tallies_[index].mill.add(mill, group.mill);
  }
  // Tallies for the groups made since the last call.
  void makeTallies() {
    while (tallies_.size() < groups_.groupCount()) {
      tallies_.push_back(
          {ValueTally(kGroupTallyLimit, budget_), ValueTally(kGroupTallyLimit, budget_)});
    }
  }

  GroupTable groups_;
  ValueTally::Budget budget_{kGroupTallyTables};
  std::vector<GroupTallies> tallies_;  // by group index
  std::int64_t skipped_ = 0;
  SkippedRecord lastSkipped_{};
};

// The events in pieces, for the steps that look at more than their two
// times; with or without a grouping. Each piece costs what the plain scan's
// does, plus what its steps need: the fields they read and no others.
class DetailedRecords {
 public:
  explicit DetailedRecords(const ScanSettings& settings)
      : groups_(settings.grouping, settings.maxGroups),
        grouped_(!settings.grouping.empty()),
        filter_(settings.selection),
        above_(settings.above),
        slowest_(settings.top),
        budget_{grouped_ ? kGroupTallyTables : 2} {
    if (settings.windows.interval > 0) windows_.emplace(settings.windows);
    stamps_ = windows_.has_value() || filter_.selectsStamps();
    if (!grouped_) {
      // As the plain scan without a grouping: one table per field.
      tallies_.push_back({ValueTally(ValueTally::kLargestLimit, budget_),
                          ValueTally(ValueTally::kLargestLimit, budget_)});
    }
  }

  void onEvent(const EventView& event, RecordPlace place) {
    startPiece(event.body() - kHeaderSize, 1, place, stamps_, piece_);
    take();
  }
  void onEvents(const std::uint8_t* records, std::size_t count, RecordPlace first) {
    startPiece(records, count, first, stamps_, piece_);
    take();
  }
  void onSkipped(const SkippedRecord& record) {
    ++skipped_;
    lastSkipped_ = record;
  }

  // The groups, with every value counted in them.
  GroupTable& groups() {
    for (std::size_t i = 0; i < tallies_.size(); ++i) {
      GroupSummary& group = groups_.group(static_cast<std::uint32_t>(i));
      tallies_[i].dwell.flush(group.dwell);
      tallies_[i].mill.flush(group.mill);
    }
    above_.addInto(groups_);
    slowest_.finish(groups_);
    return groups_;
  }
  std::int64_t skipped() const { return skipped_; }
  const SkippedRecord& lastSkipped() const { return lastSkipped_; }
  // The windows, before the groups are taken: their rows name the groups.
  WindowSeries takeWindows() { return windows_ ? windows_->finish(groups_) : WindowSeries{}; }

 private:
  struct GroupTallies {
    ValueTally dwell;
    ValueTally mill;
  };

  // The started piece through every step, in order.
  void take() {
    EventPiece& piece = piece_;
    // The selection first: an event not selected makes no group.
    filter_.select(piece);
    const std::size_t n = piece.count;
    if (n == 0) return;
    const std::span<const std::uint32_t> dwells(piece.dwell, n);
    const std::span<const std::uint32_t> mills(piece.mill, n);
    if (!grouped_) {
      // One group: piece.group stays all 0.
      GroupSummary& group = groups_.onlyGroup();
      tallies_[0].dwell.add(dwells, group.dwell);
      tallies_[0].mill.add(mills, group.mill);
    } else {
      // A group is made on the first event of its key that is taken.
      if (!piece.compacted) {
        groups_.indexesOf(piece.records, n, piece.group);
      } else {
        for (std::size_t i = 0; i < n; ++i) {
          piece.group[i] = groups_.indexOf(EventView(piece.bodyOf(i)));
        }
      }
      while (tallies_.size() < groups_.groupCount()) {
        tallies_.push_back(
            {ValueTally(kGroupTallyLimit, budget_), ValueTally(kGroupTallyLimit, budget_)});
      }
      GroupTallies* const tallies = tallies_.data();
      for (std::size_t i = 0; i < n; ++i) {
        GroupSummary& group = groups_.group(piece.group[i]);
        tallies[piece.group[i]].dwell.add(piece.dwell[i], group.dwell);
        tallies[piece.group[i]].mill.add(piece.mill[i], group.mill);
      }
    }
    above_.add(piece, groups_.groupCount());
    if (windows_) windows_->take(piece, groups_);
    // What looks at the events of each group.
    if (slowest_.wanted()) {
      slowest_.addGroups(groups_.groupCount());
      slowest_.take(piece);
    }
  }

  EventPiece piece_;
  GroupTable groups_;
  bool grouped_;
  bool stamps_ = false;  // whether a step reads the stamps
  EventFilter filter_;
  ExceedanceTally above_;
  SlowestCollector slowest_;
  ValueTally::Budget budget_;
  std::vector<GroupTallies> tallies_;  // by group index
  std::optional<WindowScan> windows_;  // with --interval
  std::int64_t skipped_ = 0;
  SkippedRecord lastSkipped_{};
};

// Runs the scan with the consumer for the grouping; what it gathered goes
// into `summary` and `report`.
template <class Records>
ScanResult scanInto(BlockReader& reader, const ScanSettings& settings, Summary& summary,
                    InputReport& report, SkippedRecord& lastSkipped) {
  Records records(settings);
  const ScanResult result = RecordScanner<Records>(reader, records).run();
  report.skipped = records.skipped();
  lastSkipped = records.lastSkipped();
  GroupTable& groups = records.groups();
  if constexpr (std::is_same_v<Records, DetailedRecords>) summary.windows = records.takeWindows();
  report.pooledKeys = groups.pooledKeys();
  report.maxGroups = std::max<std::size_t>(settings.maxGroups, 1);
  summary.pooledKeys = groups.pooledKeyList();
  summary.groups = groups.takeGroups();
  return result;
}

std::string placeText(std::int64_t record, std::uint64_t offset) {
  return "record " + std::to_string(record) + " at byte offset " + std::to_string(offset);
}

}  // namespace

std::string errorText(platform::ErrorCode code) {
  char buffer[512];
  platform::systemErrorText(code, buffer, sizeof buffer);
  std::string text(buffer);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text + " (code " + std::to_string(code) + ")";
}

void describeScanEnd(const ScanResult& result, const SkippedRecord& lastSkipped,
                     InputReport& report) {
  // A record that failed to be passed over, or whose length ran past the
  // end, is the damage, not a record skipped.
  const bool lastIsDamage =
      result.end == ScanEnd::skipFailed || (result.end == ScanEnd::endOfFile && result.pastEnd > 0);
  if (lastIsDamage) --report.skipped;
  if (result.end == ScanEnd::endOfFile && result.pastEnd > 0) {
    // The last record's length passed the end: a truncated recording, or a
    // file that is not one. The record is cut, and the bytes are those read.
    report.bytes = result.endOffset - result.pastEnd;
    report.records = result.recordCount - 1;
    report.events = report.records - report.skipped;
    report.damageRecord = lastSkipped.number;
    report.damageOffset = lastSkipped.offset;
    report.damage = Damage::cutByEnd;
    report.status = InputStatus::damaged;
    // A Length is unsigned; one shorter than the header wraps to a pass of
    // nearly 4 GiB.
    const auto length = static_cast<std::uint32_t>(lastSkipped.length);
    const std::string passed = length < kHeaderSize
                                   ? ", shorter than its header, passes over " +
                                         std::to_string(length - std::uint32_t{kHeaderSize}) +
                                         " bytes and"
                                   : "";
    report.problem = placeText(report.damageRecord, report.damageOffset) +
                     ": the record is cut by the end of the file (its length of " +
                     std::to_string(length) + " bytes" + passed + " runs " +
                     std::to_string(result.pastEnd) + " bytes past it)";
    return;
  }
  report.bytes = result.endOffset;
  report.records = result.recordCount;
  report.events = report.records - report.skipped;
  report.damageRecord = result.recordCount + 1;
  report.damageOffset = result.endOffset;
  const std::string place = placeText(report.damageRecord, report.damageOffset);
  switch (result.end) {
    case ScanEnd::endOfFile:
      report.damageRecord = 0;
      report.damageOffset = 0;
      break;
    case ScanEnd::cutByEnd:
      report.damage = Damage::cutByEnd;
      report.problem = place + ": the record is cut by the end of the file";
      break;
    case ScanEnd::readFailed:
      report.damage = Damage::readFailed;
      report.problem = place + ": read failed: " + errorText(result.error);
      break;
    case ScanEnd::skipFailed:
      report.damage = Damage::skipFailed;
      report.problem = place + ": cannot move past the record's " +
                       std::to_string(result.skipDistance) + " bytes: " + errorText(result.error);
      break;
  }
  if (report.damage != Damage::none) report.status = InputStatus::damaged;
}

Summary summariseRecording(const std::string& name, const ScanSettings& settings,
                           const platform::FileApi& files, ReadSettings reading) {
  Summary summary;
  InputReport report;
  report.name = name;
  const platform::OpenResult opened =
      name == "-" ? platform::openStandardInput() : files.openForReading(name.c_str());
  if (!opened.ok) {
    report.status = InputStatus::unreadable;
    report.problem = "cannot open: " + errorText(opened.error);
    summary.inputs.push_back(std::move(report));
    summary.selection = selectionText(settings.selection);
    summary.aboveLimits = settings.above;
    return summary;
  }
  files.adviseSequential(opened.handle);
  {
    BlockReader reader(files, opened.handle, reading);
    summary = summariseReader(name, settings, reader);
  }
  files.close(opened.handle);
  return summary;
}

Summary summariseReader(const std::string& name, const ScanSettings& settings,
                        BlockReader& reader) {
  Summary summary;
  summary.top = settings.top;
  InputReport report;
  report.name = name;
  summary.selection = selectionText(settings.selection);
  summary.aboveLimits = settings.above;
  SkippedRecord lastSkipped{};
  const ScanResult result =
      settings.detailed ? scanInto<DetailedRecords>(reader, settings, summary, report, lastSkipped)
      : settings.grouping.empty()
          ? scanInto<StatsRecords<false>>(reader, settings, summary, report, lastSkipped)
          : scanInto<StatsRecords<true>>(reader, settings, summary, report, lastSkipped);
  describeScanEnd(result, lastSkipped, report);
  summary.inputs.push_back(std::move(report));
  return summary;
}

}  // namespace kumv::stats
