// Serves the small reads of the record scan from large blocks of the file,
// so that the scan makes no system call per record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/file_access.h"
#include "recording/block_ring.h"
#include "recording/record_format.h"

namespace kumv {

struct ReadSettings {
  static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

  // At least one event record; tests and the fuzzer use small blocks to put
  // record boundaries on every block boundary.
  std::size_t blockSize = kBlockSize;
  ReadAhead readAhead = ReadAhead::automatic;
  // Where the reader adds the bytes it has read or passed over, block by
  // block, for a progress line that another thread draws; none: not counted.
  std::atomic<std::uint64_t>* bytesRead = nullptr;
};

class BlockReader {
 public:
  static constexpr std::size_t kBlockSize = ReadSettings::kBlockSize;

  enum class Status {
    complete,
    endOfFile,  // the file ended before the first byte
    cut,        // the file ended after some of the bytes
    failed,
  };

  BlockReader(const platform::FileApi& files, platform::FileHandle file,
              ReadSettings settings = {});
  // A recording held whole in memory, walked in place: one block, no copy.
  // The bytes must outlive the reader.
  explicit BlockReader(std::span<const std::uint8_t> bytes);

  // The next `size` bytes (at most a record), contiguous, or nullptr when
  // fewer arrive before the end or the read failed (with the system's code
  // in `error`). The bytes stay valid until the next call.
  const std::uint8_t* take(std::size_t size, Status& status, platform::ErrorCode& error) {
    if (static_cast<std::size_t>(end_ - next_) >= size) {
      const std::uint8_t* bytes = next_;
      next_ += size;
      return bytes;
    }
    return takeAcross(size, status, error);
  }

  // The bytes of the current block not taken yet; consume() takes some of
  // them. The scan walks whole records here without a call per record.
  const std::uint8_t* bufferedBegin() const { return next_; }
  const std::uint8_t* bufferedEnd() const { return end_; }
  void consume(std::size_t size) { next_ += size; }

  // The offset in the file of the next byte to be taken.
  std::uint64_t position() const {
    return blockOffset_ + static_cast<std::uint64_t>(next_ - blockBegin_);
  }

  // Moves forward by `distance` bytes; past the end is not a failure.
  bool skip(std::uint64_t distance, platform::ErrorCode& error);

  // How far the last skip went past the end of the file (0: it did not).
  // The position stays where the skip aimed.
  std::uint64_t pastEnd() const { return pastEnd_; }

 private:
  const std::uint8_t* takeAcross(std::size_t size, Status& status, platform::ErrorCode& error);
  void enter(const Chunk& chunk, std::uint64_t offset);

  std::optional<BlockRing> ring_;  // none for a recording in memory
  std::uint64_t memorySize_ = 0;   // the size of a recording in memory
  const std::uint8_t* blockBegin_ = nullptr;
  const std::uint8_t* next_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::uint64_t blockOffset_ = 0;  // of the block's first byte in the file
  std::uint64_t pastEnd_ = 0;
  std::atomic<std::uint64_t>* bytesRead_ = nullptr;
  std::uint64_t counted_ = 0;  // the bytes added to *bytesRead_ so far
  // A record that straddles two blocks (or many pieces of a pipe).
  std::uint8_t joined_[kEventRecordSize] = {};
};

}  // namespace kumv
