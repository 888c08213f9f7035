// KUMV's analysis of one recording: the dump, the numbered messages of the
// scan, both histograms and, at the end, the report and the charts.
#pragma once

#include <cstddef>
#include <string_view>

#include "kumv/run_settings.h"
#include "platform/file_access.h"
#include "recording/block_reader.h"

namespace kumv {

// Opens the file read-only, scans it and closes it; reports every outcome
// on standard output. `reading` says how the blocks are read.
void analyseRecording(std::string_view fileName, OptionMask options,
                      const platform::FileApi& files = platform::systemFileApi(),
                      ReadSettings reading = {});

// The same, from a reader placed at the start of a recording.
void analyseReader(BlockReader& reader, OptionMask options);

}  // namespace kumv
