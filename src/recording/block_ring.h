// The blocks of a file in the order the reads return them: a small ring that
// the scan empties while a reader thread fills it with the reads that come
// next, so that reading the next block overlaps the analysis of this one.
// Without the thread the scan fills the ring itself when it runs dry.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/file_access.h"

namespace kumv {

enum class ReadAhead {
  automatic,  // a reader thread for a regular file of more than one block on a machine of
              // several cores; else plain
  never,      // plain reads: one block, read when the scan needs it
  inCaller,   // the whole ring, filled by the scan itself when it runs dry: deterministic
  onThread,   // the whole ring, filled by a reader thread whatever the file
};

// What one read gave: bytes, the end of the file, or a failure.
struct Chunk {
  enum class Kind { data, end, failed };
  Kind kind;
  const std::uint8_t* bytes;  // with data
  std::size_t size;           // with data; never 0
  platform::ErrorCode error;  // with failed
};

// Where a skip left the scan: inside `chunk` after its first `passed` bytes,
// or (chunk.size == 0) between two reads.
struct SkipLanding {
  bool ok;
  platform::ErrorCode error;  // when !ok
  Chunk chunk;
  std::size_t passed;
  std::uint64_t pastEnd;  // when ok: how far the move went past the end of the file
};

class BlockRing {
 public:
  static constexpr std::size_t kSlots = 8;

  BlockRing(const platform::FileApi& files, platform::FileHandle file, std::size_t blockSize,
            ReadAhead readAhead);
  ~BlockRing();
  BlockRing(const BlockRing&) = delete;
  BlockRing& operator=(const BlockRing&) = delete;

  // Gives back the chunk handed over last and hands over what the next read
  // gave. A failure or the end is handed over where it comes in the file,
  // after every byte read before it.
  Chunk next();

  // Gives back the chunk handed over last and moves `distance` bytes past
  // its end: through what was read ahead, then by a seek from where the
  // reads have got to (or, where the file cannot seek, by reading on).
  SkipLanding skip(std::uint64_t distance);

 private:
  struct Slot {
    Chunk::Kind kind;
    std::size_t size;
    platform::ErrorCode error;
  };

  void startThread();
  void produce();
  Slot readSlot(std::size_t index);
  // Waits until a read is queued, filling the ring first when the scan
  // reads for itself; the lock is held throughout but for the thread's wait.
  void awaitQueued(std::unique_lock<std::mutex>& lock);
  void fillOneInCaller();
  void giveBack();
  std::size_t freeSlots() const;
  bool roomAhead() const;
  Chunk chunkOf(std::uint64_t taken) const;

  const platform::FileApi& files_;
  platform::FileHandle file_;
  std::size_t blockSize_;
  std::size_t slotCount_;
  std::unique_ptr<std::uint8_t[]> storage_;
  Slot slots_[kSlots] = {};

  // Counted from the first read: slots filled, and slots handed to the scan,
  // the last of which the scan still holds when `holding_`.
  std::uint64_t filled_ = 0;
  std::uint64_t taken_ = 0;
  bool holding_ = false;
  // How many reads may be queued ahead of the scan; 0 right after a seek.
  std::size_t depth_ = kSlots;
  bool parked_ = false;  // the last read met the end or failed: read on only when asked
  bool paused_ = false;  // the scan is about to seek: start no read
  bool busy_ = false;    // the thread is inside a read
  bool stopping_ = false;
  bool seekable_ = true;

  std::mutex mutex_;
  std::condition_variable queued_;  // the scan waits for a read or for the thread to be idle
  std::condition_variable freed_;   // the thread waits for a free slot or to be asked
  std::thread reader_;
  bool threaded_ = false;
  bool threadAfterFirstRead_ = false;
  bool fillRingInCaller_ = false;  // else one read each time the scan runs dry
};

}  // namespace kumv
