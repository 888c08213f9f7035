/*
 * Serves a MemoryFileScript's bytes through a platform::FileApi of plain functions. They share
 * file-level state, the active script and the read position, so one script is served at a time and
 * memoryFileApi must run first; opens, reads and closes are counted into the script.
 */
#include "memory_file.h"

#include <algorithm>
#include <cstring>

namespace kumv::testing {
namespace {

MemoryFileScript* active = nullptr;
std::uint64_t position = 0;

platform::OpenResult openFile(const char*) {
  ++active->opens;
  if (active->failOpen) return {false, -1, active->openError};
  position = 0;
  return {true, 1, 0};
}

platform::ReadResult readFile(platform::FileHandle, void* dest, std::size_t size) {
  ++active->reads;
  if (position >= active->failReadAt) return {false, 0, active->readError};
  // A read stops short of failReadAt, so the failure lands on the next call: with 100 bytes,
  // failReadAt 40 and position 30, a 64-byte read gets 10 bytes.
  const std::uint64_t end = std::min<std::uint64_t>(active->content.size(), active->failReadAt);
  const std::size_t available = position >= end ? 0 : static_cast<std::size_t>(end - position);
  const std::size_t count = std::min({size, available, active->readPiece});
  if (count > 0) std::memcpy(dest, active->content.data() + position, count);
  position += count;
  return {true, count, 0};
}

platform::SkipResult skipFile(platform::FileHandle, std::uint64_t distance) {
  if (!active->seekable) return {platform::SkipOutcome::notSeekable, 0};
  if (active->failSkip) return {platform::SkipOutcome::failed, active->skipError};
  position += distance;
  return {platform::SkipOutcome::moved, 0};
}

void closeFile(platform::FileHandle) { ++active->closes; }

void adviseNothing(platform::FileHandle) {}

constexpr platform::FileApi kMemoryApi{openFile, readFile, skipFile, closeFile, adviseNothing};

}  // namespace

const platform::FileApi& memoryFileApi(MemoryFileScript& script) {
  active = &script;
  position = 0;
  return kMemoryApi;
}

}  // namespace kumv::testing
