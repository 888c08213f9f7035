#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/file_output.h"

namespace kumv::platform {

WriteResult writeWholeFile(const char* path, std::string_view bytes) {
  int fd = -1;
  do {
    // The permission bits are what the user's umask leaves of rw-rw-rw-.
    fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {false, static_cast<ErrorCode>(errno)};
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      const auto error = static_cast<ErrorCode>(errno);
      ::close(fd);
      return {false, error};
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // Some file systems report a failed write only when the file is closed.
  if (::close(fd) != 0 && errno != EINTR) return {false, static_cast<ErrorCode>(errno)};
  return {true, 0};
}

}  // namespace kumv::platform
