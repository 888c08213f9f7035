// A piece of a run of events for the scans that look at more than the two
// times: the times decoded, the other fields read in place as a step asks
// for them, which events are chosen, and the group of each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recording/record_format.h"
#include "recording/record_scan.h"

namespace kumv::stats {

// At most one run piece of events, read by the rule of code 1 (its stamp in
// the dwell field, a dwell time of 0). Only the times are always decoded;
// the stamps when a step needs them; any field of an event can be read from
// its record, which stays in place while the piece is taken.
struct EventPiece {
  std::size_t count = 0;
  RecordPlace first{};                    // of the run the events came from
  const std::uint8_t* records = nullptr;  // the run's records, header included
  // Whether events were dropped: then event i is the run's event at[i];
  // else it is the run's event i.
  bool compacted = false;
  bool stampsDecoded = false;
  std::uint16_t at[kRunPieceEvents];
  std::int32_t stamp[kRunPieceEvents];  // when stampsDecoded
  std::uint32_t dwell[kRunPieceEvents];
  std::uint32_t mill[kRunPieceEvents];
  // The index of each event's group; all 0 without a grouping.
  std::uint32_t group[kRunPieceEvents] = {};

  std::size_t runIndex(std::size_t i) const { return compacted ? at[i] : i; }
  const std::uint8_t* bodyOf(std::size_t i) const {
    return records + runIndex(i) * kEventRecordSize + kHeaderSize;
  }
  // Event i whole, by the rule of code 1.
  EventRecord eventOf(std::size_t i) const {
    EventRecord event = decodeEvent(RecordHeader{}, bodyOf(i));
    applyStampInDwell(event);
    return event;
  }
  RecordPlace placeOf(std::size_t i) const {
    const std::size_t k = runIndex(i);
    return {first.number + static_cast<std::int64_t>(k),
            first.offset + std::uint64_t{k} * kEventRecordSize};
  }
};

static_assert(kRunPieceEvents <= 65536, "a run's positions fit 16 bits");

// A field as stored (TID, Evt or Prio, which the rule of code 1 leaves
// alone) of `count` whole event records back to back, header included.
inline void decodeStoredField(const std::uint8_t* records, std::size_t count, std::size_t offset,
                              std::int32_t* values) {
  const std::uint8_t* field = records + kHeaderSize + offset;
  for (std::size_t i = 0; i < count; ++i) {
    values[i] = static_cast<std::int32_t>(loadLittleEndian32(field + i * kEventRecordSize));
  }
}

// Starts a piece on `count` (at most kRunPieceEvents) whole event records
// back to back, header included, the first at `first`: their times, and
// their stamps when `stamps`.
inline void startPiece(const std::uint8_t* records, std::size_t count, RecordPlace first,
                       bool stamps, EventPiece& piece) {
  piece.count = count;
  piece.first = first;
  piece.records = records;
  piece.compacted = false;
  piece.stampsDecoded = stamps;
  if (!stamps) {
    decodeTimes(records, count, piece.dwell, piece.mill);
    return;
  }
  // Times and stamps in one pass over the records: the rule of code 1
  // tested once for both.
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* body = records + i * kEventRecordSize + kHeaderSize;
    const bool stampInDwell =
        static_cast<std::int32_t>(loadLittleEndian32(body + kEvtOffset)) == kStampInDwellEvent;
    const std::uint32_t dwellField = loadLittleEndian32(body + kDwellOffset);
    const std::uint32_t stampField = loadLittleEndian32(body + kStampOffset);
    piece.dwell[i] = stampInDwell ? 0 : dwellField;
    piece.stamp[i] = static_cast<std::int32_t>(stampInDwell ? dwellField : stampField);
    piece.mill[i] = loadLittleEndian32(body + kMillOffset);
  }
}

// Keeps the events whose `keep` is 1 (else 0), in order; their number is
// the new count. Before the groups are found.
inline void keepEvents(EventPiece& piece, const std::uint8_t* keep) {
  std::size_t kept = 0;
  const bool stamps = piece.stampsDecoded;
  for (std::size_t i = 0; i < piece.count; ++i) {
    piece.at[kept] = static_cast<std::uint16_t>(piece.runIndex(i));
    if (stamps) piece.stamp[kept] = piece.stamp[i];
    piece.dwell[kept] = piece.dwell[i];
    piece.mill[kept] = piece.mill[i];
    kept += keep[i];
  }
  piece.count = kept;
  piece.compacted = true;
}

}  // namespace kumv::stats
