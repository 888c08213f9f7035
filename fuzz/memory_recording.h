// A recording held in memory behind the platform's file table, with the
// failures a damaged disk or a pipe would show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file_access.h"

namespace kumv::fuzz {

inline constexpr platform::ErrorCode kOpenError = 2;   // no such file
inline constexpr platform::ErrorCode kReadError = 5;   // input/output error
inline constexpr platform::ErrorCode kSkipError = 22;  // invalid argument

struct MemoryRecording {
  std::span<const std::uint8_t> content;
  // When set, only this name opens; every other name is missing.
  const char* onlyName = nullptr;
  bool failOpen = false;
  // A pipe: every skip answers notSeekable, so the reader must discard.
  bool seekable = true;
  // Largest piece one read hands over.
  std::size_t readPiece = SIZE_MAX;
  // A bad spot: reads stop short of it, and a read that starts at or past it fails.
  std::uint64_t failReadsFrom = UINT64_MAX;
  // A skip whose target lies past this offset fails.
  std::uint64_t failSkipsPast = UINT64_MAX;

  // What the reader did.
  int opens = 0;
  int closes = 0;
};

// The table serving `recording`; one recording is served at a time.
const platform::FileApi& memoryRecordingApi(MemoryRecording& recording);

}  // namespace kumv::fuzz
