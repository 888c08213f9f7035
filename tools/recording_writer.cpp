/*
 * Manages a recording from start to end. open either selects standard output or creates a fresh
 * temporary file beside the target. append, in the header, packs bytes into one block, which
 * flushBlock writes out. commit flushes the block, closes the file and renames the temporary over
 * the target. Any failure fills errorText_ and sets failed_, after which append and commit refuse.
 * abandon, which the destructor and open also run, closes the file and deletes the temporary.
 */
#include "recording_writer.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace kumv::gen {
namespace {

// Creates a file that did not exist before, so that a name already in use by
// someone else is never taken over.
std::FILE* createNewFile(const std::string& path) {
#ifdef _WIN32
  // The exclusive flag makes creation fail with EEXIST when the name already exists, which the
  // loop in open reads as a signal to try the next number.
  const int descriptor =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return nullptr;
  std::FILE* file = _fdopen(descriptor, "wb");
  // Closes the descriptor when wrapping it fails, so that it does not leak.
  if (file == nullptr) _close(descriptor);
#else
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) return nullptr;
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) ::close(descriptor);
#endif
  return file;
}

}  // namespace

bool RecordingWriter::fail(const std::string& what) {
  // errno is copied first because building the message can change it.
  const int error = errno;
  failed_ = true;
  errorText_ = what + ": " + std::strerror(error);
  return false;
}

bool RecordingWriter::open(const std::string& path, std::uint64_t byteLimit) {
  // Releases any file from an earlier open before the state is reset.
  abandon();
  path_ = path;
  failed_ = false;
  errorText_.clear();
  block_.resize(kBlockSize);
  fill_ = 0;
  bytesLeft_ = byteLimit;
  toStandardOutput_ = path == "-";
  if (toStandardOutput_) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    file_ = stdout;
    return true;
  }
  std::error_code ignored;
  // Catches a directory here, with its own message; otherwise the problem would only surface when
  // the rename fails at commit.
  if (std::filesystem::is_directory(path, ignored)) {
    failed_ = true;
    errorText_ = "cannot create '" + path + "': it is a directory";
    return false;
  }
  // Beside the target, so that the final rename stays on one file system.
  for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
    temporaryPath_ = path + ".kumv-gen-" + std::to_string(attempt) + ".tmp";
    // Clearing errno stops a stale EEXIST from causing another try. Any other error ends the loop
    // and leaves its errno for fail.
    errno = 0;
    file_ = createNewFile(temporaryPath_);
    if (file_ == nullptr && errno != EEXIST) break;
  }
  if (file_ == nullptr) {
    temporaryPath_.clear();
    return fail("cannot create '" + path + "'");
  }
  // Our blocks are large already; stdio's own buffer would only copy them.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  return true;
}

bool RecordingWriter::flushBlock() {
  if (fill_ > 0 && std::fwrite(block_.data(), 1, fill_, file_) != fill_) {
    return fail(toStandardOutput_ ? std::string("cannot write to standard output")
                                  : "cannot write '" + path_ + "'");
  }
  fill_ = 0;
  return true;
}

bool RecordingWriter::commit() {
  if (failed_ || file_ == nullptr) return false;
  if (!flushBlock()) return false;
  if (toStandardOutput_) {
    // Standard output stays open; clearing file_ only keeps commit from running twice.
    file_ = nullptr;
    if (std::fflush(stdout) != 0) return fail("cannot write to standard output");
    return true;
  }
  std::FILE* file = file_;
  // file_ is cleared before fclose, so the abandon below does not close the same file again.
  file_ = nullptr;
  if (std::fclose(file) != 0) {
    fail("cannot write '" + path_ + "'");
    abandon();
    return false;
  }
  std::error_code error;
  std::filesystem::rename(temporaryPath_, path_, error);
  if (error) {
    failed_ = true;
    errorText_ = "cannot replace '" + path_ + "': " + error.message();
    abandon();
    return false;
  }
  // The temporary name now refers to the target, so clearing it keeps the destructor's abandon
  // from trying to remove it.
  temporaryPath_.clear();
  return true;
}

void RecordingWriter::abandon() {
  if (file_ != nullptr && !toStandardOutput_) std::fclose(file_);
  file_ = nullptr;
  if (!temporaryPath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath_, ignored);
    temporaryPath_.clear();
  }
}

}  // namespace kumv::gen
