// An in-memory recording file behind the platform's file table, with
// injected failures, for unit tests of the scan.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/file_access.h"

namespace kumv::testing {

struct MemoryFileScript {
  std::vector<std::uint8_t> content;
  bool failOpen = false;
  platform::ErrorCode openError = 2;
  // Reads fail once the file position reaches this offset.
  std::uint64_t failReadAt = UINT64_MAX;
  platform::ErrorCode readError = 5;
  bool failSkip = false;
  platform::ErrorCode skipError = 22;
  bool seekable = true;
  // Largest piece a read hands over, as a pipe would.
  std::size_t readPiece = SIZE_MAX;
  // What happened.
  int opens = 0;
  int closes = 0;
  int reads = 0;
};

// The table that serves `script` (one at a time).
const platform::FileApi& memoryFileApi(MemoryFileScript& script);

}  // namespace kumv::testing
