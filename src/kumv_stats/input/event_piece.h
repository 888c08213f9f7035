// A piece of a run of events decoded field by field, for the scans that look
// at more than the two times: which events are chosen, where each one is,
// and in which window of the Stamp axis it falls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recording/record_format.h"
#include "recording/record_scan.h"

namespace kumv::stats {

// At most one run piece of events, each field in an array of its own, read by
// the rule of code 1 (its stamp in the dwell field, a dwell time of 0).
struct EventPiece {
  std::size_t count = 0;
  RecordPlace first{};  // of the run the events came from
  // Where each event is in that run: event i is record first.number + at[i],
  // at byte first.offset + at[i] * kEventRecordSize.
  std::uint16_t at[kRunPieceEvents];
  std::int32_t tid[kRunPieceEvents];
  std::int32_t evt[kRunPieceEvents];
  std::int32_t stamp[kRunPieceEvents];
  std::int32_t prio[kRunPieceEvents];
  std::uint32_t dwell[kRunPieceEvents];
  std::uint32_t mill[kRunPieceEvents];
  std::uint32_t group[kRunPieceEvents];       // the index of each event's group
  const std::uint8_t* body[kRunPieceEvents];  // each event's body in place, for its key

  RecordPlace placeOf(std::size_t i) const {
    return {first.number + at[i], first.offset + std::uint64_t{at[i]} * kEventRecordSize};
  }
};

static_assert(kRunPieceEvents <= 65536, "a run's positions fit 16 bits");

// Decodes `count` (at most kRunPieceEvents) whole event records back to back,
// header included, the first at `first`.
inline void decodePiece(const std::uint8_t* records, std::size_t count, RecordPlace first,
                        EventPiece& piece) {
  piece.count = count;
  piece.first = first;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* body = records + i * kEventRecordSize + kHeaderSize;
    const auto evt = static_cast<std::int32_t>(loadLittleEndian32(body + kEvtOffset));
    const std::uint32_t dwell = loadLittleEndian32(body + kDwellOffset);
    const bool stampInDwell = evt == kStampInDwellEvent;
    piece.at[i] = static_cast<std::uint16_t>(i);
    piece.body[i] = body;
    piece.tid[i] = static_cast<std::int32_t>(loadLittleEndian32(body + kTidOffset));
    piece.evt[i] = evt;
    piece.stamp[i] =
        static_cast<std::int32_t>(stampInDwell ? dwell : loadLittleEndian32(body + kStampOffset));
    piece.prio[i] = static_cast<std::int32_t>(loadLittleEndian32(body + kPrioOffset));
    piece.dwell[i] = stampInDwell ? 0 : dwell;
    piece.mill[i] = loadLittleEndian32(body + kMillOffset);
  }
}

// Keeps the events whose `keep` is true, in order; their number is the new
// count.
inline void keepEvents(EventPiece& piece, const bool* keep) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < piece.count; ++i) {
    piece.at[kept] = piece.at[i];
    piece.tid[kept] = piece.tid[i];
    piece.evt[kept] = piece.evt[i];
    piece.stamp[kept] = piece.stamp[i];
    piece.prio[kept] = piece.prio[i];
    piece.dwell[kept] = piece.dwell[i];
    piece.mill[kept] = piece.mill[i];
    piece.group[kept] = piece.group[i];
    piece.body[kept] = piece.body[i];
    kept += keep[i] ? 1 : 0;
  }
  piece.count = kept;
}

}  // namespace kumv::stats
