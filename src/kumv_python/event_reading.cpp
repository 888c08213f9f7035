/*
 * Runs a RecordScanner over one recording and turns the events it reports into EventRow values in
 * the caller's EventBuffer. RowCollector is the scanner's callback: it grows the buffer, decodes
 * events by the stamp-in-dwell rule, filters them by the selection when one is active, and answers
 * full once the target is reached. Each call to read resumes the paused scan with a new target
 * until the scan ends.
 */
#include "kumv_python/event_reading.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "kumv_stats/input/event_piece.h"
#include "kumv_stats/input/summarise_recording.h"
#include "recording/record_format.h"
#include "recording/record_scan.h"

namespace kumv::python {
namespace {

// Takes the scan's events into the rows of a buffer, and asks for a pause
// once the buffer holds what the caller wanted.
class RowCollector {
 public:
  explicit RowCollector(const stats::EventSelection& selection) : filter_(selection) {}

  void start(EventBuffer& buffer, std::size_t wanted) {
    buffer_ = &buffer;
    wanted_ = wanted;
  }
  bool outOfMemory() const { return outOfMemory_; }

  void onEvents(const std::uint8_t* records, std::size_t count, RecordPlace first) {
    // Room is made for the whole run before filtering, because at most count rows can come out of
    // it; if that fails, the run is dropped and full() answers true from then on.
    if (!buffer_->makeRoom(count)) {
      outOfMemory_ = true;
      return;
    }
    if (!filter_.active()) {
      EventRow* rows = buffer_->append(count);
      for (std::size_t i = 0; i < count; ++i) {
        // Events in a run lie back to back, each kEventRecordSize bytes long with its body after a
        // kHeaderSize header, so the number and offset of the i-th event follow from those of the
        // first.
        const std::uint8_t* body = records + i * kEventRecordSize + kHeaderSize;
        rows[i] = row(body, first.number + static_cast<std::int64_t>(i),
                      first.offset + std::uint64_t{i} * kEventRecordSize);
      }
      return;
    }
    stats::startPiece(records, count, first, filter_.selectsStamps(), piece_);
    filter_.select(piece_);
    EventRow* rows = buffer_->append(piece_.count);
    for (std::size_t i = 0; i < piece_.count; ++i) {
      const RecordPlace place = piece_.placeOf(i);
      rows[i] = row(piece_.bodyOf(i), place.number, place.offset);
    }
  }
  void onEvent(const EventView& event, RecordPlace place) {
    // A single event is handled as a run of one, stepping back from its body to its header.
    onEvents(event.body() - kHeaderSize, 1, place);
  }
  void onSkipped(const SkippedRecord& record) {
    ++skipped_;
    lastSkipped_ = record;
  }
  bool full() const { return outOfMemory_ || buffer_->size() >= wanted_; }

  std::int64_t skipped() const { return skipped_; }
  const SkippedRecord& lastSkipped() const { return lastSkipped_; }

 private:
  static EventRow row(const std::uint8_t* body, std::int64_t number, std::uint64_t offset) {
    // Only the body is decoded, with an empty header, because the row takes its number and offset
    // from the scan.
    EventRecord event = decodeEvent(RecordHeader{}, body);
    applyStampInDwell(event);
    return {number, offset, event.stamp, event.tid, event.evt, event.prio, event.dwell, event.mill};
  }

  stats::EventFilter filter_;
  stats::EventPiece piece_;
  EventBuffer* buffer_ = nullptr;
  std::size_t wanted_ = 0;
  bool outOfMemory_ = false;
  std::int64_t skipped_ = 0;
  SkippedRecord lastSkipped_{};
};

}  // namespace

struct EventReading::Scan {
  Scan(const OpenSource& source, const stats::EventSelection& selection, ReadSettings reading)
      : reader(*source.files, source.handle, reading),
        collector(selection),
        scanner(reader, collector) {}
  BlockReader reader;
  RowCollector collector;
  RecordScanner<RowCollector> scanner;
};

EventReading::EventReading(std::string name, OpenSource source,
                           const stats::EventSelection& selection, ReadSettings reading)
    : source_(source), scan_(std::make_unique<Scan>(source, selection, reading)) {
  report_.name = std::move(name);
}

EventReading::~EventReading() {
  // The scan is destroyed before the file is closed, since its reader was built on the open
  // handle.
  scan_.reset();
  source_.files->close(source_.handle);
}

bool EventReading::read(EventBuffer& buffer, std::size_t wanted) {
  if (ended_) return true;
  scan_->collector.start(buffer, wanted);
  const ScanResult result = scan_->scanner.run();
  // Running out of memory is answered before the pause check, so the reading stays unended and the
  // rows already appended stay in the buffer.
  if (scan_->collector.outOfMemory()) return false;
  if (result.paused) return true;
  ended_ = true;
  report_.skipped = scan_->collector.skipped();
  stats::describeScanEnd(result, scan_->collector.lastSkipped(), report_);
  return true;
}

}  // namespace kumv::python
