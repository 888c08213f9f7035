/*
 * Gathers a recording into one block of kBlockSize bytes and passes each full block to the
 * platform output. A failed_ flag set by open, flushBlock or commit makes every later append and
 * commit return false. errorText maps the output's failed step and system error to a single
 * message.
 */
#include "recording_writer.h"

#include "platform/error_text.h"

namespace kumv::gen {

bool RecordingWriter::open(const std::string& path, std::uint64_t byteLimit) {
  block_.resize(kBlockSize);
  fill_ = 0;
  bytesLeft_ = byteLimit;
  path_ = path;
  toStandardOutput_ = path == "-";
  failed_ = !output_.open(path);
  return !failed_;
}

bool RecordingWriter::flushBlock() {
  // An empty block is not written. On a failed write the temporary file is dropped at once, so the
  // output holds no half-written recording.
  if (fill_ > 0 && !output_.write(block_.data(), fill_)) {
    failed_ = true;
    output_.abandon();
    return false;
  }
  fill_ = 0;
  return true;
}

bool RecordingWriter::commit() {
  // A writer that already failed is never committed, so a partial temporary file cannot replace
  // the target.
  if (failed_ || !flushBlock()) return false;
  failed_ = !output_.commit();
  return !failed_;
}

std::string RecordingWriter::errorText() const {
  const std::string name = "'" + path_ + "'";
  std::string what;
  switch (output_.failedStep()) {
    case platform::OutputStep::none:
      return {};
    case platform::OutputStep::isDirectory:
      return "cannot create " + name + ": it is a directory";
    case platform::OutputStep::create:
      what = "cannot create " + name;
      break;
    case platform::OutputStep::open:
      what = "cannot open " + name;
      break;
    case platform::OutputStep::keepPermissions:
      what = "cannot keep the permissions of " + name;
      break;
    case platform::OutputStep::write:
      what = toStandardOutput_ ? std::string("cannot write to standard output")
                               : "cannot write " + name;
      break;
    case platform::OutputStep::replace:
      what = "cannot replace " + name;
      break;
  }
  char buffer[256];
  platform::systemErrorText(output_.error(), buffer, sizeof buffer);
  std::string reason(buffer);
  // Windows ends its texts with a full stop and a line end.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return what + ": " + reason;
}

}  // namespace kumv::gen
