// A recording held in memory behind the platform's file table, with the
// failures a damaged disk, a pipe or a missing file would show. The tests,
// the fuzz targets and the benchmarks all read through it.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file_access.h"

namespace kumv::testing {

struct MemoryFile {
  std::vector<std::uint8_t> content;

  // Opening: fails with `openError` when failOpen is set, or when onlyName
  // is set and another name is asked for.
  bool failOpen = false;
  const char* onlyName = nullptr;
  platform::ErrorCode openError = 2;  // no such file

  // A bad spot: reads stop short of it, and a read that starts at or past it,
  // but before `failReadsUpTo`, fails with `readError`; one past the end of
  // the content is never met.
  std::uint64_t failReadsFrom = UINT64_MAX;
  std::uint64_t failReadsUpTo = UINT64_MAX;
  platform::ErrorCode readError = 5;  // input/output error
  // Failed reads after which the bad spot reads, as a flaky device may.
  int readFailuresLeft = INT_MAX;
  // Largest piece one read hands over, as a pipe would.
  std::size_t readPiece = SIZE_MAX;

  // A pipe: every skip answers notSeekable, so the reader must discard, and
  // the file is not a regular one.
  bool seekable = true;
  // A seekable file that says it is not a regular one, so that the program
  // reads it without a reader thread (the fuzz targets, which must make the
  // same reads on every run).
  bool regularFile = true;
  // A skip whose target lies past this offset fails with `skipError`.
  std::uint64_t failSkipsPast = UINT64_MAX;
  platform::ErrorCode skipError = 22;  // invalid argument

  // What the reader did.
  int opens = 0;
  int closes = 0;
  int reads = 0;
  int callsOnAClosedHandle = 0;
};

// The table that serves `file`; one file is served at a time.
const platform::FileApi& memoryFileApi(MemoryFile& file);

}  // namespace kumv::testing
