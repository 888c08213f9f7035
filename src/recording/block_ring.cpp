#include "recording/block_ring.h"

#include <algorithm>
#include <system_error>

#include "platform/processor_count.h"

namespace kumv {

namespace {

bool worthAThread(const platform::FileApi& files, platform::FileHandle file) {
  // A pipe hands over what its writer has written, so nothing waits to be
  // read ahead; one core would only switch between the two.
  return files.isRegularFile(file) && platform::availableProcessors() > 1;
}

}  // namespace

BlockRing::BlockRing(const platform::FileApi& files, platform::FileHandle file,
                     std::size_t blockSize, ReadAhead readAhead)
    : files_(files), file_(file), blockSize_(blockSize) {
  // A file that fits in the first block is not worth a thread: the first
  // read is made by the scan, and the thread starts only if it filled the
  // block.
  threadAfterFirstRead_ = readAhead == ReadAhead::automatic && worthAThread(files, file);
  slotCount_ =
      readAhead == ReadAhead::never || (readAhead == ReadAhead::automatic && !threadAfterFirstRead_)
          ? 1
          : kSlots;
  storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(slotCount_ * blockSize_);
  // Without a thread only the scan that asks for it fills the whole ring;
  // a file that did not fill the first block is read as plain reads read it.
  fillRingInCaller_ = readAhead == ReadAhead::inCaller || readAhead == ReadAhead::onThread;
  if (readAhead == ReadAhead::onThread) startThread();
}

void BlockRing::startThread() {
  try {
    reader_ = std::thread(&BlockRing::produce, this);
    threaded_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: the scan fills the ring itself.
  }
}

BlockRing::~BlockRing() {
  if (!threaded_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  freed_.notify_one();
  reader_.join();
}

std::size_t BlockRing::freeSlots() const {
  return slotCount_ - static_cast<std::size_t>(filled_ - taken_) - (holding_ ? 1 : 0);
}

bool BlockRing::roomAhead() const { return freeSlots() > 0 && filled_ - taken_ < depth_; }

Chunk BlockRing::chunkOf(std::uint64_t taken) const {
  const std::size_t index = static_cast<std::size_t>(taken % slotCount_);
  const Slot& slot = slots_[index];
  return {slot.kind, storage_.get() + index * blockSize_, slot.size, slot.error};
}

BlockRing::Slot BlockRing::readSlot(std::size_t index) {
  const platform::ReadResult result =
      files_.read(file_, storage_.get() + index * blockSize_, blockSize_);
  if (!result.ok) return {Chunk::Kind::failed, 0, result.error};
  if (result.bytesRead == 0) return {Chunk::Kind::end, 0, 0};
  return {Chunk::Kind::data, result.bytesRead, 0};
}

void BlockRing::produce() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    freed_.wait(lock, [this] { return stopping_ || (!paused_ && !parked_ && roomAhead()); });
    if (stopping_) return;
    const auto index = static_cast<std::size_t>(filled_ % slotCount_);
    busy_ = true;
    lock.unlock();
    const Slot slot = readSlot(index);
    lock.lock();
    busy_ = false;
    slots_[index] = slot;
    ++filled_;
    parked_ = slot.kind != Chunk::Kind::data;
    queued_.notify_one();
  }
}

void BlockRing::fillOneInCaller() {
  const auto index = static_cast<std::size_t>(filled_ % slotCount_);
  slots_[index] = readSlot(index);
  parked_ = slots_[index].kind != Chunk::Kind::data;
  ++filled_;
}

void BlockRing::awaitQueued(std::unique_lock<std::mutex>& lock) {
  // After the end or a failure the reads stop until the scan asks again: a
  // file that grows has more to give, and a failed read is reported anyway.
  parked_ = false;
  paused_ = false;
  if (threadAfterFirstRead_) {
    threadAfterFirstRead_ = false;
    fillOneInCaller();
    if (slots_[static_cast<std::size_t>((filled_ - 1) % slotCount_)].size == blockSize_) {
      startThread();
    }
    return;
  }
  if (!threaded_) {
    do {
      fillOneInCaller();
    } while (fillRingInCaller_ && !parked_ && roomAhead());
    return;
  }
  if (depth_ == 0) {
    // Right after a seek the thread reads nothing ahead, and is idle: the
    // scan reads the block itself.
    fillOneInCaller();
    return;
  }
  freed_.notify_one();
  queued_.wait(lock, [this] { return filled_ != taken_; });
}

void BlockRing::giveBack() {
  if (!holding_) return;
  holding_ = false;
  if (threaded_) freed_.notify_one();
}

Chunk BlockRing::next() {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool wentThroughOne = holding_;
  giveBack();
  // An end read ahead tells only that the file ended then: one that grew
  // since has more to give once the scan gets there, as plain reads would
  // find. The end is the last read queued, and no read follows it until
  // asked, so it is read again now.
  if (filled_ != taken_ && chunkOf(taken_).kind == Chunk::Kind::end) taken_ = filled_;
  if (filled_ == taken_) awaitQueued(lock);
  const Chunk chunk = chunkOf(taken_++);
  holding_ = true;
  // The scan went through a whole block since the last seek: read further
  // ahead again.
  if (wentThroughOne && depth_ < slotCount_) {
    depth_ = std::max<std::size_t>(1, std::min(depth_ * 2, slotCount_));
    if (threaded_) freed_.notify_one();
  }
  return chunk;
}

SkipLanding BlockRing::skip(std::uint64_t distance) {
  constexpr Chunk kBetweenReads{Chunk::Kind::data, nullptr, 0, 0};
  std::unique_lock<std::mutex> lock(mutex_);
  giveBack();
  SkipLanding landing{true, 0, kBetweenReads, 0, 0};
  for (;;) {
    // Through what was read ahead, up to the end or a failure.
    while (filled_ != taken_) {
      const Chunk chunk = chunkOf(taken_);
      if (chunk.kind != Chunk::Kind::data) break;
      ++taken_;
      if (distance < chunk.size) {
        holding_ = true;
        landing.chunk = chunk;
        landing.passed = static_cast<std::size_t>(distance);
        distance = 0;
        break;
      }
      distance -= chunk.size;
      if (threaded_) freed_.notify_one();
    }
    if (distance == 0) break;

    if (!seekable_) {
      // Reading on is all a pipe allows: a failed read fails the skip, and
      // the end, left queued, is met by the next read after it.
      if (filled_ == taken_) {
        awaitQueued(lock);
        continue;
      }
      const Chunk chunk = chunkOf(taken_);
      if (chunk.kind == Chunk::Kind::failed) {
        ++taken_;
        landing = {false, chunk.error, kBetweenReads, 0, 0};
      } else {
        landing.pastEnd = distance;
      }
      break;
    }

    // Hold the reader where it is; what it read meanwhile is walked first.
    paused_ = true;
    queued_.wait(lock, [this] { return !busy_; });
    if (filled_ != taken_ && chunkOf(taken_).kind == Chunk::Kind::data) continue;
    // The reads have got to the end of the last chunk walked: the end or a
    // failed read left the file where it was, and the seek goes on from
    // there as it would have without reading ahead.
    const platform::SkipResult result = files_.skipForward(file_, distance);
    if (result.outcome == platform::SkipOutcome::notSeekable) {
      // Reading on meets the end or the failure still queued, as the reads
      // that discard would have met it.
      seekable_ = false;
      paused_ = false;
      continue;
    }
    // Passed over by the seek, never reached.
    taken_ = filled_;
    parked_ = false;
    // Where one seek was needed another may follow soon (records longer
    // than the ring): read nothing ahead until the scan has gone through the
    // block after it, then more and more: where seeks come close together,
    // little more is read than plain reads read between them.
    depth_ = 0;
    if (result.outcome == platform::SkipOutcome::failed) {
      landing = {false, result.error, kBetweenReads, 0, 0};
    } else {
      landing.pastEnd = std::min(result.pastEnd, distance);
    }
    break;
  }
  // After a failed seek the scan stops: the reader stays where it is.
  if (paused_ && landing.ok) {
    paused_ = false;
    freed_.notify_one();
  }
  return landing;
}

}  // namespace kumv
