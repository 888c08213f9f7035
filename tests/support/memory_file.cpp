/*
 * Serves one MemoryFile through the platform's FileApi using file-scope state: memoryFileApi
 * points served at it and resets position and the open flag, then the table's functions act on it.
 * Only handle 7 is handed out, and each call checks it against the open flag. Reads and skips
 * share one position, and reads stop short of the bad spot or fail there while failures remain.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstring>

namespace kumv::testing {
namespace {

constexpr platform::FileHandle kHandle = 7;

MemoryFile* served = nullptr;
std::uint64_t position = 0;
bool isOpen = false;

// Any call with another handle, or after closing, counts in callsOnAClosedHandle.
bool usable(platform::FileHandle file) {
  if (isOpen && file == kHandle) return true;
  ++served->callsOnAClosedHandle;
  return false;
}

platform::OpenResult openFile(const char* path) {
  ++served->opens;
  // Any name passes when onlyName is null.
  const bool known = served->onlyName == nullptr || std::strcmp(path, served->onlyName) == 0;
  if (served->failOpen || !known) return {false, -1, served->openError};
  isOpen = true;
  // Reopening restarts at byte 0.
  position = 0;
  return {true, kHandle, 0};
}

platform::ReadResult readFile(platform::FileHandle file, void* dest, std::size_t size) {
  ++served->reads;
  if (!usable(file)) return {false, 0, 9};  // bad file descriptor
  // A bad spot beyond the end of the content is never reached: a read there
  // meets the end first, as on a real file.
  const bool healed = served->readFailuresLeft <= 0;
  if (position >= served->failReadsFrom && position < served->failReadsUpTo &&
      served->failReadsFrom <= served->content.size() && !healed) {
    --served->readFailuresLeft;
    return {false, 0, served->readError};
  }
  // Before the spot, reads end at it: content 100, failReadsFrom 40, position 30 gives at most 10
  // bytes, then a failure.
  const std::uint64_t end =
      position < served->failReadsFrom && !healed
          ? std::min<std::uint64_t>(served->content.size(), served->failReadsFrom)
          : served->content.size();
  const std::size_t available = position >= end ? 0 : static_cast<std::size_t>(end - position);
  // At the end, count is 0 with success, the end-of-file answer.
  const std::size_t count = std::min({size, available, served->readPiece});
  if (count > 0) std::memcpy(dest, served->content.data() + position, count);
  position += count;
  return {true, count, 0};
}

platform::SkipResult skipFile(platform::FileHandle file, std::uint64_t distance) {
  if (!usable(file)) return {platform::SkipOutcome::failed, 9, 0};
  if (!served->seekable) return {platform::SkipOutcome::notSeekable, 0, 0};
  if (distance > served->failSkipsPast || position + distance > served->failSkipsPast) {
    return {platform::SkipOutcome::failed, served->skipError, 0};
  }
  position += distance;
  const std::uint64_t size = served->content.size();
  // A skip may pass the end: content 100, position 90, skip 30 reports 20 bytes beyond it.
  return {platform::SkipOutcome::moved, 0, position > size ? position - size : 0};
}

void closeFile(platform::FileHandle file) {
  if (!usable(file)) return;
  // Only a valid close counts; a second close counts as a closed-handle call.
  isOpen = false;
  ++served->closes;
}

void adviseNothing(platform::FileHandle file) { usable(file); }

bool isRegular(platform::FileHandle file) {
  return usable(file) && served->seekable && served->regularFile;
}

constexpr platform::FileApi kMemoryApi{openFile,  readFile,      skipFile,
                                       closeFile, adviseNothing, isRegular};

}  // namespace

// Must be called before each use, so no state leaks from the previously served file.
const platform::FileApi& memoryFileApi(MemoryFile& file) {
  served = &file;
  position = 0;
  isOpen = false;
  return kMemoryApi;
}

}  // namespace kumv::testing
