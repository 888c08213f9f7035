// Serves the small reads of the record scan from large blocks of the file,
// so that the scan makes no system call per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/file_access.h"

namespace kumv {

class BlockReader {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{256} * 1024;

  enum class Status { complete, shortRead, failed };

  // `blockSize` is at least one event record; tests and the fuzzer use small
  // blocks to put record boundaries on every block boundary.
  BlockReader(const platform::FileApi& files, platform::FileHandle file,
              std::size_t blockSize = kBlockSize);

  // The next `size` bytes (at most a record), contiguous, or nullptr when
  // fewer arrive before the end (shortRead) or the read failed (failed, with
  // the system's code in `error`).
  const std::uint8_t* take(std::size_t size, Status& status, platform::ErrorCode& error) {
    if (static_cast<std::size_t>(end_ - next_) >= size) {
      const std::uint8_t* bytes = next_;
      next_ += size;
      return bytes;
    }
    return takeAfterRefill(size, status, error);
  }

  // The bytes read ahead and not taken yet; consume() takes some of them.
  // The scan walks whole records here without a call per record.
  const std::uint8_t* bufferedBegin() const { return next_; }
  const std::uint8_t* bufferedEnd() const { return end_; }
  void consume(std::size_t size) { next_ += size; }

  // The offset in the file of the next byte to be taken.
  std::uint64_t position() const {
    return blockOffset_ + static_cast<std::uint64_t>(next_ - block_.get());
  }

  // Moves forward by `distance` bytes; past the end is not a failure.
  bool skip(std::uint64_t distance, platform::ErrorCode& error);

 private:
  const std::uint8_t* takeAfterRefill(std::size_t size, Status& status, platform::ErrorCode& error);
  bool discard(std::uint64_t distance, platform::ErrorCode& error);

  const platform::FileApi& files_;
  platform::FileHandle file_;
  std::size_t blockSize_;
  std::unique_ptr<std::uint8_t[]> block_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t blockOffset_ = 0;  // of the block's first byte in the file
  bool seekable_ = true;
};

}  // namespace kumv
