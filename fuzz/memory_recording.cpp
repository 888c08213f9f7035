/*
 * Serves one MemoryRecording through a platform::FileApi table of free functions that share
 * file-scope state: the served recording, a read position and an open flag. memoryRecordingApi
 * must be called first, as it points the table at the recording and resets that state. Open hands
 * out handle 7, and every call but open checks that handle and the open flag.
 */
#include "memory_recording.h"

#include <algorithm>
#include <cstring>

#include "fuzz_check.h"

namespace kumv::fuzz {
namespace {

MemoryRecording* served = nullptr;
std::uint64_t position = 0;
bool open = false;

platform::OpenResult openRecording(const char* path) {
  ++served->opens;
  const bool known = served->onlyName == nullptr || std::strcmp(path, served->onlyName) == 0;
  // A forced failure or an unknown name returns kOpenError and leaves the open flag false.
  if (served->failOpen || !known) return {false, -1, kOpenError};
  open = true;
  position = 0;
  return {true, 7, 0};
}

platform::ReadResult readRecording(platform::FileHandle file, void* dest, std::size_t size) {
  check(open && file == 7, "file call on a handle that is not open");
  // With content 100 bytes, failReadsFrom 40, readPiece 4 and position 36, a read returns 4 bytes,
  // and the next read, at 40, fails.
  if (position >= served->failReadsFrom) return {false, 0, kReadError};
  const std::uint64_t end = std::min<std::uint64_t>(served->content.size(), served->failReadsFrom);
  const std::size_t available = position >= end ? 0 : static_cast<std::size_t>(end - position);
  const std::size_t count = std::min({size, available, served->readPiece});
  if (count > 0) std::memcpy(dest, served->content.data() + position, count);
  position += count;
  return {true, count, 0};
}

platform::SkipResult skipRecording(platform::FileHandle file, std::uint64_t distance) {
  check(open && file == 7, "file call on a handle that is not open");
  if (!served->seekable) return {platform::SkipOutcome::notSeekable, 0};
  // The distance alone is tested first, so a distance beyond the limit is refused before position
  // is added to it.
  if (distance > served->failSkipsPast || position + distance > served->failSkipsPast) {
    return {platform::SkipOutcome::failed, kSkipError};
  }
  position += distance;
  return {platform::SkipOutcome::moved, 0};
}

void closeRecording(platform::FileHandle file) {
  check(open && file == 7, "file call on a handle that is not open");
  open = false;
  ++served->closes;
}

void adviseNothing(platform::FileHandle file) {
  check(open && file == 7, "file call on a handle that is not open");
}

constexpr platform::FileApi kMemoryApi{openRecording, readRecording, skipRecording, closeRecording,
                                       adviseNothing};

}  // namespace

const platform::FileApi& memoryRecordingApi(MemoryRecording& recording) {
  served = &recording;
  position = 0;
  open = false;
  return kMemoryApi;
}

}  // namespace kumv::fuzz
