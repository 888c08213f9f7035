// Reads one recording (or standard input, named "-") with the record scan
// and summarises its events by group.
#pragma once

#include <cstddef>
#include <string>

#include "kumv_stats/model/exceedance.h"
#include "kumv_stats/model/group_key.h"
#include "kumv_stats/model/summary.h"
#include "kumv_stats/model/window_series.h"
#include "kumv_stats/selection/event_selection.h"
#include "platform/file_access.h"
#include "recording/block_reader.h"
#include "recording/record_scan.h"

namespace kumv::stats {

struct ScanSettings {
  Grouping grouping;
  std::size_t maxGroups = 1000;
  // Every event decoded whole, for what looks at more than its two times.
  // Set by any of those; on its own it changes nothing in the summary.
  bool detailed = false;
  // --interval: the events window by window; needs `detailed`.
  WindowSettings windows;
  // Only these events are summarised (needs `detailed`).
  EventSelection selection;
  // Events above these limits counted per group (needs `detailed`).
  AboveLimits above;
  // --top: the slowest events kept per group and field; 0 for none. Needs
  // `detailed`.
  std::uint32_t top = 0;
};

// A summary with one input report; a damaged or unreadable recording says
// so in its report and covers every record before the damage.
Summary summariseRecording(const std::string& name, const ScanSettings& settings,
                           const platform::FileApi& files = platform::systemFileApi(),
                           ReadSettings reading = {});

// The same, from a reader placed at the start of a recording.
Summary summariseReader(const std::string& name, const ScanSettings& settings, BlockReader& reader);

// Fills in how a scan of a recording ended: the bytes, records and events
// read, and any damage with its place and reason. `report.skipped` holds
// the records the consumer saw skipped, `lastSkipped` the last of them.
void describeScanEnd(const ScanResult& result, const SkippedRecord& lastSkipped,
                     InputReport& report);

// The system's text for `code`, without the line end and full stop that
// some systems put after it.
std::string errorText(platform::ErrorCode code);

}  // namespace kumv::stats
