#include <cerrno>
#include <csignal>
#include <cstring>

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include "platform/standard_output.h"

namespace kumv::platform {

void prepareStandardOutput() {
  // A reader that goes away (`KUMV f -D | head -1`) must not end the run:
  // the write then fails with EPIPE and the run goes on without output.
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {

// Whether a failed write may be tried again: interrupted, or a non-blocking
// output (left so by a parent that shares it) that is full for now. Only a
// real failure (a reader gone, a full disk, a bad descriptor) is final.
bool mayRetry(int output) {
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd ready{output, POLLOUT, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool writeAll(int output, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(output, data, size);
    if (written < 0) {
      if (mayRetry(output)) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

bool writeStandardOutputLine(std::string_view text) {
  // An ordinary line goes out as one plain write with its line feed; a long
  // one (a long file name in the banner) as one gathered write.
  char line[1024];
  if (text.size() < sizeof line) {
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    return writeAll(STDOUT_FILENO, line, text.size() + 1);
  }
  static const char lineFeed = '\n';
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                    {const_cast<char*>(&lineFeed), 1}};
  iovec* next = parts;
  int count = 2;
  while (count > 0) {
    const ssize_t written = ::writev(STDOUT_FILENO, next, count);
    if (written < 0) {
      if (mayRetry(STDOUT_FILENO)) continue;
      return false;
    }
    // A partial write (a full pipe, a signal): go on with what is left.
    auto left = static_cast<std::size_t>(written);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
  return true;
}

bool writeStandardOutput(std::string_view bytes) {
  return writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
}

bool writeStandardError(std::string_view bytes) {
  return writeAll(STDERR_FILENO, bytes.data(), bytes.size());
}

bool writeStandardOutput(std::string_view bytes, ErrorCode& error) {
  if (writeAll(STDOUT_FILENO, bytes.data(), bytes.size())) return true;
  error = static_cast<ErrorCode>(errno);
  return false;
}

}  // namespace kumv::platform
