#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform/standard_input.h"

namespace kumv::platform {

OpenResult openStandardInput() {
  // A copy, so that closing it after the scan leaves descriptor 0 alone.
  const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return {false, -1, static_cast<ErrorCode>(errno)};
  return {true, fd, 0};
}

}  // namespace kumv::platform
