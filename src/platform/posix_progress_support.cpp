/*
 * Tells whether standard error is a terminal and gives the byte size of a regular file, refusing
 * pipes, devices and folders.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/progress_support.h"

namespace kumv::platform {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool regularFileSize(const char* path, std::uint64_t& size) {
  struct stat info {};
  if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  size = static_cast<std::uint64_t>(info.st_size);
  return true;
}

}  // namespace kumv::platform
