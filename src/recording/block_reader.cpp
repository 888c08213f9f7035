#include "recording/block_reader.h"

#include <algorithm>
#include <cstring>

#include "recording/record_format.h"

namespace kumv {

BlockReader::BlockReader(const platform::FileApi& files, platform::FileHandle file,
                         std::size_t blockSize)
    : files_(files),
      file_(file),
      blockSize_(std::max(blockSize, kEventRecordSize)),
      block_(std::make_unique_for_overwrite<std::uint8_t[]>(blockSize_)),
      next_(block_.get()),
      end_(block_.get()) {}

const std::uint8_t* BlockReader::takeAfterRefill(std::size_t size, Status& status,
                                                 platform::ErrorCode& error) {
  // Keep the start of a record that straddles two blocks.
  blockOffset_ = position();
  const auto kept = static_cast<std::size_t>(end_ - next_);
  std::memmove(block_.get(), next_, kept);
  std::uint8_t* filled = block_.get() + kept;
  next_ = block_.get();
  end_ = filled;
  // A pipe hands over what it has; read on until the record is whole.
  while (static_cast<std::size_t>(end_ - next_) < size) {
    const platform::ReadResult result =
        files_.read(file_, filled, blockSize_ - static_cast<std::size_t>(filled - block_.get()));
    if (!result.ok) {
      status = Status::failed;
      error = result.error;
      return nullptr;
    }
    if (result.bytesRead == 0) {
      status = Status::shortRead;
      return nullptr;
    }
    filled += result.bytesRead;
    end_ = filled;
  }
  const std::uint8_t* bytes = next_;
  next_ += size;
  status = Status::complete;
  return bytes;
}

bool BlockReader::skip(std::uint64_t distance, platform::ErrorCode& error) {
  const auto buffered = static_cast<std::uint64_t>(end_ - next_);
  if (distance <= buffered) {
    next_ += distance;
    return true;
  }
  // The file's own position is ahead of the scan by what is still buffered.
  const std::uint64_t beyond = distance - buffered;
  blockOffset_ = position() + distance;
  next_ = end_ = block_.get();
  if (seekable_) {
    const platform::SkipResult result = files_.skipForward(file_, beyond);
    if (result.outcome == platform::SkipOutcome::moved) return true;
    if (result.outcome == platform::SkipOutcome::failed) {
      error = result.error;
      return false;
    }
    seekable_ = false;
  }
  return discard(beyond, error);
}

bool BlockReader::discard(std::uint64_t distance, platform::ErrorCode& error) {
  while (distance > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(distance, blockSize_));
    const platform::ReadResult result = files_.read(file_, block_.get(), want);
    if (!result.ok) {
      error = result.error;
      return false;
    }
    // Past the end of a pipe: the next header read meets the end as well.
    if (result.bytesRead == 0) return true;
    distance -= result.bytesRead;
  }
  return true;
}

}  // namespace kumv
