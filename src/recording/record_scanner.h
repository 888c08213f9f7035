// The single pass over a recording file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/run_settings.h"
#include "platform/file_access.h"
#include "recording/block_reader.h"

namespace kumv {

// Opens the file read-only, scans it and closes it; reports every outcome
// on standard output. Reads go in blocks of `blockSize` bytes.
void analyseRecording(std::string_view fileName, OptionMask options,
                      const platform::FileApi& files = platform::systemFileApi(),
                      std::size_t blockSize = BlockReader::kBlockSize);

// Walks the records of an open file: dumps events, skips other records with
// their messages, feeds the analysis and writes its outputs at the end.
class RecordScanner {
 public:
  RecordScanner(BlockReader& reader, OptionMask options) : reader_(reader), options_(options) {}
  void run();

 private:
  BlockReader& reader_;
  OptionMask options_;
};

}  // namespace kumv
