/*
 * Serves the reader's takes and skips from blocks that a BlockRing hands over, or from one block
 * of bytes held in memory. enter() makes a chunk the current block and adds the newly reached
 * bytes to the shared progress total. takeAcross() joins a record that is split between chunks
 * into joined_.
 */
#include "recording/block_reader.h"

#include <algorithm>
#include <cstring>

namespace kumv {

BlockReader::BlockReader(const platform::FileApi& files, platform::FileHandle file,
                         ReadSettings settings)
    : bytesRead_(settings.bytesRead) {
  ring_.emplace(files, file, std::max(settings.blockSize, kEventRecordSize), settings.readAhead);
}

BlockReader::BlockReader(std::span<const std::uint8_t> bytes) : memorySize_(bytes.size()) {
  enter({Chunk::Kind::data, bytes.data(), bytes.size(), 0}, 0);
}

void BlockReader::enter(const Chunk& chunk, std::uint64_t offset) {
  blockBegin_ = next_ = chunk.bytes;
  end_ = chunk.bytes + chunk.size;
  blockOffset_ = offset;
  const std::uint64_t reached = offset + chunk.size;
  // Only bytes beyond counted_ are added: with counted_ at 512, entering a 256-byte chunk at 512
  // adds 256 and leaves counted_ at 768.
  if (bytesRead_ != nullptr && reached > counted_) {
    bytesRead_->fetch_add(reached - counted_, std::memory_order_relaxed);
    counted_ = reached;
  }
}

const std::uint8_t* BlockReader::takeAcross(std::size_t size, Status& status,
                                            platform::ErrorCode& error) {
  std::size_t have = static_cast<std::size_t>(end_ - next_);
  if (have > 0) std::memcpy(joined_, next_, have);
  next_ = end_;
  // A pipe hands over what it has; read on until the record is whole.
  while (have < size) {
    const std::uint64_t offset = position();
    // In memory, past the one block is the end.
    const Chunk chunk = ring_ ? ring_->next() : Chunk{Chunk::Kind::end, nullptr, 0, 0};
    if (chunk.kind != Chunk::Kind::data) {
      // An empty block at the current offset keeps position() true, so the next take comes back
      // here.
      enter({Chunk::Kind::data, nullptr, 0, 0}, offset);
      if (chunk.kind == Chunk::Kind::failed) {
        status = Status::failed;
        error = chunk.error;
      } else {
        // Bytes already joined mean the end cut the record; none means the file ended at a record
        // boundary.
        status = have > 0 ? Status::cut : Status::endOfFile;
      }
      return nullptr;
    }
    enter(chunk, offset);
    const std::size_t part = std::min(size - have, chunk.size);
    std::memcpy(joined_ + have, next_, part);
    next_ += part;
    have += part;
  }
  status = Status::complete;
  return joined_;
}

bool BlockReader::skip(std::uint64_t distance, platform::ErrorCode& error) {
  const auto buffered = static_cast<std::uint64_t>(end_ - next_);
  pastEnd_ = 0;
  if (distance <= buffered) {
    next_ += distance;
    return true;
  }
  const std::uint64_t target = position() + distance;
  if (!ring_) {
    // In memory nothing lies past the one block, so all of the surplus is past the end: with 100
    // bytes, position 90 and distance 30, pastEnd_ is 20.
    pastEnd_ = target - memorySize_;
    enter({Chunk::Kind::data, nullptr, 0, 0}, target);
    return true;
  }
  const SkipLanding landing = ring_->skip(distance - buffered);
  if (!landing.ok) {
    error = landing.error;
    return false;
  }
  pastEnd_ = landing.pastEnd;
  // The landing chunk begins `passed` bytes before the target, so the block offset is set back by
  // that much and next_ is moved forward to match.
  enter(landing.chunk, target - landing.passed);
  next_ += landing.passed;
  return true;
}

}  // namespace kumv
