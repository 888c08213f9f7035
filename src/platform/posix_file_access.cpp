#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_access.h"

// A 32-bit off_t would turn skips of 2 GiB and more into backward seeks and
// refuse files over 2 GiB; the build asks for 64-bit offsets everywhere.
static_assert(sizeof(off_t) >= 8, "build with _FILE_OFFSET_BITS=64");

namespace kumv::platform {
namespace {

ErrorCode lastError() { return static_cast<ErrorCode>(errno); }

OpenResult openForReading(const char* path) {
  int fd = -1;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {false, -1, lastError()};
  // open() gives a directory to a reader; the scan could only fail on it later.
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return {false, -1, static_cast<ErrorCode>(EISDIR)};
  }
  return {true, fd, 0};
}

// Waits until a non-blocking input (standard input left so by a parent that
// shares it) has bytes or its end; false if the wait itself failed.
bool waitUntilReadable(int input) {
  pollfd ready{input, POLLIN, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

ReadResult readSome(FileHandle file, void* dest, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(file), dest, size);
    if (got >= 0) return {true, static_cast<std::size_t>(got), 0};
    if (errno == EINTR) continue;
    const ErrorCode error = lastError();
    // Empty for now is not a failure: wait for the writer.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilReadable(static_cast<int>(file))) {
      continue;
    }
    return {false, 0, error};
  }
}

SkipResult skipForward(FileHandle file, std::uint64_t distance) {
  if (distance > static_cast<std::uint64_t>(LLONG_MAX)) {
    return {SkipOutcome::failed, static_cast<ErrorCode>(EOVERFLOW), 0};
  }
  const off_t position = ::lseek(static_cast<int>(file), static_cast<off_t>(distance), SEEK_CUR);
  if (position >= 0) {
    // The seek itself succeeds past the end; the size tells how far past.
    struct stat info {};
    const bool beyond = ::fstat(static_cast<int>(file), &info) == 0 && S_ISREG(info.st_mode) &&
                        position > info.st_size;
    return {SkipOutcome::moved, 0,
            beyond ? static_cast<std::uint64_t>(position) - static_cast<std::uint64_t>(info.st_size)
                   : 0};
  }
  if (errno == ESPIPE) return {SkipOutcome::notSeekable, 0, 0};
  return {SkipOutcome::failed, lastError(), 0};
}

void closeFile(FileHandle file) { ::close(static_cast<int>(file)); }

void adviseSequential(FileHandle file) {
#if defined(POSIX_FADV_SEQUENTIAL)
  (void)::posix_fadvise(static_cast<int>(file), 0, 0, POSIX_FADV_SEQUENTIAL);
#else
  (void)file;
#endif
}

bool isRegularFile(FileHandle file) {
  struct stat info {};
  return ::fstat(static_cast<int>(file), &info) == 0 && S_ISREG(info.st_mode);
}

constexpr FileApi kSystemFileApi{openForReading, readSome,         skipForward,
                                 closeFile,      adviseSequential, isRegularFile};

}  // namespace

const FileApi& systemFileApi() { return kSystemFileApi; }

ErrorCode fileNameTooLongError() { return static_cast<ErrorCode>(ENAMETOOLONG); }

}  // namespace kumv::platform
