// The single pass over a recording: frames records, decodes events, skips
// every other record by its length, and tells a consumer what it meets. It
// writes nothing; what the records mean to a program is the consumer's.
#pragma once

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
};

// What the scan hands over, in file order. `onEvent` sees the event in place,
// valid for the call only. `onSkipped` comes before the move past the record,
// which may then fail.
template <class Consumer>
concept RecordConsumer = requires(Consumer& consumer, const EventView& event,
                                  const SkippedRecord& skipped) {
  consumer.onEvent(event);
  consumer.onSkipped(skipped);
};

// The consumer is a template parameter, so that the per-event call is
// inlined into the record loop.
template <RecordConsumer Consumer>
class RecordScanner {
 public:
  RecordScanner(BlockReader& reader, Consumer& consumer) : reader_(reader), consumer_(consumer) {}

  // Reads from the reader's position to the end of the file or to the first
  // failure.
  ScanResult run();

 private:
  void accept(const std::uint8_t* body) { consumer_.onEvent(EventView(body)); }

  BlockReader& reader_;
  Consumer& consumer_;
};

inline bool isEventHeader(const RecordHeader& header) {
  return header.type == kEventType && header.length == static_cast<std::int32_t>(kEventRecordSize);
}

template <RecordConsumer Consumer>
ScanResult RecordScanner<Consumer>::run() {
  // Counted in 64 bits so that the count stays true past 2^31 - 1 records.
  std::int64_t recordCount = 0;
  BlockReader::Status status = BlockReader::Status::complete;
  platform::ErrorCode error = 0;
  // The number the last skipped record took: the end right after it may
  // have come before its Length did.
  std::int64_t lastSkipped = 0;
  for (;;) {
    // Whole event records already read ahead go through here; anything else
    // (a skip, a record cut by the end of the block) takes the path below.
    const std::uint8_t* const begin = reader_.bufferedBegin();
    const std::uint8_t* const end = reader_.bufferedEnd();
    const std::uint8_t* record = begin;
    while (static_cast<std::size_t>(end - record) >= kEventRecordSize) {
      const RecordHeader header = decodeHeader(record);
      if (!isEventHeader(header)) break;
      accept(record + kHeaderSize);
      record += kEventRecordSize;
      ++recordCount;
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
    accept(body);
    ++recordCount;
  }
}

}  // namespace kumv
