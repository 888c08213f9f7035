// The single pass over a recording: frames records, decodes events, skips
// every other record by its length, and tells a consumer what it meets. It
// writes nothing; what the records mean to a program is the consumer's.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>

#include "platform/file_access.h"
#include "recording/block_reader.h"
#include "recording/record_format.h"

namespace kumv {

// A record passed over by its length.
struct SkippedRecord {
  std::int64_t number;   // 1 for the first record of the file
  std::uint64_t offset;  // of its header
  std::int32_t type;
  std::int32_t length;
  bool wrongLengthEvent;  // of the event type, but not 32 bytes long
};

enum class ScanEnd {
  endOfFile,   // the file ended where a record would begin
  cutByEnd,    // the file ended inside a record's header or an event's body
  readFailed,  // a read failed; see error
  skipFailed,  // moving past a skipped record failed; see error
};

struct ScanResult {
  ScanEnd end;
  // Records accepted or skipped; the record the scan stopped on, which is
  // not counted, is number recordCount + 1.
  std::int64_t recordCount;
  std::uint64_t endOffset;     // where the record the scan stopped on begins
  platform::ErrorCode error;   // with readFailed and skipFailed
  std::uint32_t skipDistance;  // with skipFailed: the record's Length - 8
  // With endOfFile: how far the last record, a skipped one, ran past the end
  // of the file; 0 when the file ended where it did. endOffset is then where
  // its Length pointed.
  std::uint64_t pastEnd;
  // The consumer asked for a pause: the scan stopped before the record at
  // endOffset, and the next run() goes on from there. `end` means nothing.
  bool paused = false;
};

// Where a record is in the file, as KUMV numbers records: the first is 1.
struct RecordPlace {
  std::int64_t number;
  std::uint64_t offset;  // of its header
};

// A consumer that wants to know where each event is takes its place too.
template <class Consumer>
concept PlacedEventConsumer = requires(Consumer& consumer, const EventView& event,
                                       RecordPlace place) {
  consumer.onEvent(event, place);
};

// What the scan hands over, in file order. `onEvent` sees the event in place,
// valid for the call only. `onSkipped` comes before the move past the record,
// which may then fail.
template <class Consumer>
concept RecordConsumer = requires(Consumer& consumer, const EventView& event,
                                  const SkippedRecord& skipped) {
  consumer.onSkipped(skipped);
}
&&(PlacedEventConsumer<Consumer> ||
   requires(Consumer & consumer, const EventView& event) { consumer.onEvent(event); });

// A consumer may also take a run of whole event records at once (at most
// kRunPieceEvents, each kEventRecordSize bytes, header included, back to back
// in place, valid for the call only), so that it can work through many events in a tight loop;
// without `onEvents` each event of a run comes through `onEvent`.
template <class Consumer>
concept EventRunConsumer = requires(Consumer& consumer, const std::uint8_t* records,
                                    std::size_t count) {
  consumer.onEvents(records, count);
};
// The same with the place of the run's first record; the others follow it
// record by record, kEventRecordSize bytes apart.
template <class Consumer>
concept PlacedEventRunConsumer = requires(Consumer& consumer, const std::uint8_t* records,
                                          std::size_t count, RecordPlace first) {
  consumer.onEvents(records, count, first);
};

// A consumer that takes events a batch at a time: once `full()` is true
// after a run or an event handed to it, run() returns paused.
template <class Consumer>
concept PausingConsumer = requires(const Consumer& consumer) {
  { consumer.full() } -> std::convertible_to<bool>;
};

// The header of an event record as one little-endian 64-bit word: type 1,
// length 32.
inline constexpr std::uint64_t kEventHeaderWord =
    std::uint64_t{static_cast<std::uint32_t>(kEventType)} | std::uint64_t{kEventRecordSize} << 32;

inline std::uint64_t loadLittleEndian64(const std::uint8_t* bytes) {
  return loadLittleEndian32(bytes) | std::uint64_t{loadLittleEndian32(bytes + 4)} << 32;
}

// The most event records handed to a consumer at once, and their bytes.
inline constexpr std::size_t kRunPieceEvents = 256;
inline constexpr std::size_t kRunPieceSize = kRunPieceEvents * kEventRecordSize;

// The length in bytes of the run of whole event records at the start of
// [begin, end).
inline std::size_t eventRunLength(const std::uint8_t* begin, const std::uint8_t* end) {
  const std::uint8_t* record = begin;
  // Eight headers at a time, with one branch for the eight: a run is
  // usually the whole block.
  constexpr std::size_t kStride = 8 * kEventRecordSize;
  while (static_cast<std::size_t>(end - record) >= kStride) {
    std::uint64_t differ = 0;
    for (std::size_t i = 0; i < kStride; i += kEventRecordSize) {
      differ |= loadLittleEndian64(record + i) ^ kEventHeaderWord;
    }
    if (differ != 0) break;
    record += kStride;
  }
  while (static_cast<std::size_t>(end - record) >= kEventRecordSize &&
         loadLittleEndian64(record) == kEventHeaderWord) {
    record += kEventRecordSize;
  }
  return static_cast<std::size_t>(record - begin);
}

// The consumer is a template parameter, so that the per-event call is
// inlined into the record loop.
template <RecordConsumer Consumer>
class RecordScanner {
 public:
  RecordScanner(BlockReader& reader, Consumer& consumer) : reader_(reader), consumer_(consumer) {}

  // Reads from the reader's position to the end of the file or to the first
  // failure, or until a pausing consumer is full; numbers records on from
  // where the last run() stopped.
  ScanResult run();

 private:
  void accept(const std::uint8_t* body, RecordPlace place) {
    if constexpr (PlacedEventConsumer<Consumer>) {
      consumer_.onEvent(EventView(body), place);
    } else {
      consumer_.onEvent(EventView(body));
    }
  }
  void acceptRun(const std::uint8_t* records, std::size_t count, RecordPlace first) {
    if constexpr (PlacedEventRunConsumer<Consumer>) {
      if (count > 0) consumer_.onEvents(records, count, first);
    } else if constexpr (EventRunConsumer<Consumer>) {
      if (count > 0) consumer_.onEvents(records, count);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        accept(records + i * kEventRecordSize + kHeaderSize,
               {first.number + static_cast<std::int64_t>(i), first.offset + i * kEventRecordSize});
      }
    }
  }

  bool full() const {
    if constexpr (PausingConsumer<Consumer>) {
      return consumer_.full();
    } else {
      return false;
    }
  }

  BlockReader& reader_;
  Consumer& consumer_;
  // Counted in 64 bits so that the count stays true past 2^31 - 1 records.
  std::int64_t recordCount_ = 0;
  // The number the last skipped record took: the end right after it may
  // have come before its Length did.
  std::int64_t lastSkipped_ = 0;
};

inline bool isEventHeader(const RecordHeader& header) {
  return header.type == kEventType && header.length == static_cast<std::int32_t>(kEventRecordSize);
}

template <RecordConsumer Consumer>
ScanResult RecordScanner<Consumer>::run() {
  std::int64_t& recordCount = recordCount_;
  std::int64_t& lastSkipped = lastSkipped_;
  BlockReader::Status status = BlockReader::Status::complete;
  platform::ErrorCode error = 0;
  const auto paused = [&] {
    ScanResult result{ScanEnd::endOfFile, recordCount, reader_.position(), 0, 0, 0};
    result.paused = true;
    return result;
  };
  for (;;) {
    // Whole event records already read ahead go through here; anything else
    // (a skip, a record cut by the end of the block) takes the path below.
    // In pieces that stay in the first-level cache between the look at
    // their headers and the consumer's pass over them.
    const std::uint8_t* const begin = reader_.bufferedBegin();
    const std::uint8_t* const end = reader_.bufferedEnd();
    const std::uint8_t* record = begin;
    for (;;) {
      const std::size_t piece = std::min(static_cast<std::size_t>(end - record), kRunPieceSize);
      const std::size_t run = eventRunLength(record, record + piece);
      acceptRun(record, run / kEventRecordSize,
                {recordCount + 1, reader_.position() + static_cast<std::size_t>(record - begin)});
      recordCount += static_cast<std::int64_t>(run / kEventRecordSize);
      record += run;
      if (run > 0 && full()) {
        reader_.consume(static_cast<std::size_t>(record - begin));
        return paused();
      }
      if (run < kRunPieceSize) break;
    }
    reader_.consume(static_cast<std::size_t>(record - begin));

    const std::uint64_t offset = reader_.position();
    const std::uint8_t* headerBytes = reader_.take(kHeaderSize, status, error);
    if (headerBytes == nullptr) {
      if (status == BlockReader::Status::failed) {
        return {ScanEnd::readFailed, recordCount, offset, error, 0, 0};
      }
      // Bytes left over are the start of a header that the end cut off.
      if (status == BlockReader::Status::cut) {
        return {ScanEnd::cutByEnd, recordCount, offset, 0, 0, 0};
      }
      const std::uint64_t pastEnd =
          lastSkipped != 0 && lastSkipped == recordCount ? reader_.pastEnd() : 0;
      return {ScanEnd::endOfFile, recordCount, offset, 0, 0, pastEnd};
    }
    const RecordHeader header = decodeHeader(headerBytes);
    if (!isEventHeader(header)) {
      consumer_.onSkipped(SkippedRecord{recordCount + 1, offset, header.type, header.length,
                                        header.type == kEventType});
      // Length - 8 in 32 bits: a length below 8 skips almost 4 GiB forward,
      // never back onto the same header.
      const std::uint32_t distance =
          static_cast<std::uint32_t>(header.length) - static_cast<std::uint32_t>(kHeaderSize);
      if (!reader_.skip(distance, error)) {
        return {ScanEnd::skipFailed, recordCount, offset, error, distance, 0};
      }
      lastSkipped = ++recordCount;
      continue;
    }

    const std::uint8_t* body = reader_.take(kEventBodySize, status, error);
    if (body == nullptr) {
      const ScanEnd ending =
          status == BlockReader::Status::failed ? ScanEnd::readFailed : ScanEnd::cutByEnd;
      return {ending, recordCount, offset, ending == ScanEnd::readFailed ? error : 0, 0, 0};
    }
    accept(body, {recordCount + 1, offset});
    ++recordCount;
    if (full()) return paused();
  }
}

}  // namespace kumv
