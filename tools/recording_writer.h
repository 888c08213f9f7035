// Writes a recording in large blocks, either to standard output or through a
// temporary file beside the target that only replaces it once complete, so a
// failed run leaves nothing behind.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kumv::gen {

class RecordingWriter {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  RecordingWriter() = default;
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  ~RecordingWriter() { abandon(); }

  // "-" is standard output. Only the first `byteLimit` bytes appended reach
  // the output; the rest is dropped, which is how a recording gets cut short.
  bool open(const std::string& path, std::uint64_t byteLimit);

  bool append(const std::uint8_t* bytes, std::size_t size) {
    if (failed_) return false;
    if (size > bytesLeft_) size = static_cast<std::size_t>(bytesLeft_);
    bytesLeft_ -= size;
    while (size > 0) {
      if (fill_ == block_.size() && !flushBlock()) return false;
      const std::size_t part = std::min(size, block_.size() - fill_);
      std::memcpy(block_.data() + fill_, bytes, part);
      fill_ += part;
      bytes += part;
      size -= part;
    }
    return true;
  }

  // Writes what is left and puts the file in place.
  bool commit();

  // Drops the temporary file; nothing happens to the target.
  void abandon();

  const std::string& errorText() const { return errorText_; }

 private:
  bool flushBlock();
  bool fail(const std::string& what);

  std::FILE* file_ = nullptr;
  bool toStandardOutput_ = false;
  bool failed_ = false;
  std::string path_;
  std::string temporaryPath_;
  std::vector<std::uint8_t> block_;
  std::size_t fill_ = 0;
  std::uint64_t bytesLeft_ = 0;
  std::string errorText_;
};

}  // namespace kumv::gen
