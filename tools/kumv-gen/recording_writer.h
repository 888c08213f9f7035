// Writes a recording in large blocks to the platform's OutputFile: standard
// output, a device or FIFO written directly, or a temporary file that only
// replaces the target once complete, so that a failed run leaves a file as it
// was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/output_file.h"

namespace kumv::gen {

class RecordingWriter {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

  RecordingWriter() = default;
  RecordingWriter(const RecordingWriter&) = delete;
  RecordingWriter& operator=(const RecordingWriter&) = delete;
  ~RecordingWriter() = default;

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

  // Drops the temporary file; nothing happens to a target that is replaced.
  void abandon() { output_.abandon(); }

  // What failed, as "cannot write 'out.mnv': No space left on device".
  std::string errorText() const;

 private:
  bool flushBlock();

  platform::OutputFile output_{".kumv-gen-"};
  std::string path_;  // as given, for messages
  bool toStandardOutput_ = false;
  bool failed_ = false;
  std::vector<std::uint8_t> block_;
  std::size_t fill_ = 0;
  std::uint64_t bytesLeft_ = 0;
};

}  // namespace kumv::gen
