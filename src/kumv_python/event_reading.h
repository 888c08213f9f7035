// Reads the events of one recording into rows, all at once or a batch at a
// time, by the same scan and event rule as the programs, with the
// drill-down's selection.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "kumv_python/event_buffer.h"
#include "kumv_stats/model/summary.h"
#include "kumv_stats/selection/event_selection.h"
#include "platform/file_access.h"
#include "recording/block_reader.h"

namespace kumv::python {

// A recording's file, open, and the table that reads it; closed with the
// reading.
struct OpenSource {
  const platform::FileApi* files = nullptr;
  platform::FileHandle handle = 0;
};

class EventReading {
 public:
  // Reads `source` from its start; `name` is what reports call it.
  EventReading(std::string name, OpenSource source, const stats::EventSelection& selection,
               ReadSettings reading = {});
  ~EventReading();
  EventReading(const EventReading&) = delete;
  EventReading& operator=(const EventReading&) = delete;

  // Appends events to `buffer` until it holds at least `wanted` rows (a run
  // may take it up to kRunPieceEvents - 1 past) or the recording ends.
  // False when memory ran out; the rows read stay.
  [[nodiscard]] bool read(EventBuffer& buffer, std::size_t wanted);
  bool ended() const { return ended_; }
  // Once ended: what was read, and any damage with its place and reason.
  const stats::InputReport& report() const { return report_; }

 private:
  struct Scan;
  OpenSource source_;
  std::unique_ptr<Scan> scan_;
  bool ended_ = false;
  stats::InputReport report_;
};

}  // namespace kumv::python
