#include "recording_writer.h"

namespace kumv::gen {

bool RecordingWriter::open(const std::string& path, std::uint64_t byteLimit) {
  block_.resize(kBlockSize);
  fill_ = 0;
  bytesLeft_ = byteLimit;
  failed_ = !output_.open(path);
  return !failed_;
}

bool RecordingWriter::flushBlock() {
  if (fill_ > 0 && !output_.write(block_.data(), fill_)) {
    failed_ = true;
    output_.abandon();
    return false;
  }
  fill_ = 0;
  return true;
}

bool RecordingWriter::commit() {
  if (failed_ || !flushBlock()) return false;
  failed_ = !output_.commit();
  return !failed_;
}

}  // namespace kumv::gen
