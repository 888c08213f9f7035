#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>

#include "platform/open_file_limit.h"

namespace kumv::platform {
namespace {

// Descriptors kept free for what the program opens besides its inputs.
constexpr rlim_t kSpare = 4;
// Above this many, counting the open descriptors one by one costs more than
// it can tell: there is room.
constexpr rlim_t kCountedUpTo = 65536;

}  // namespace

std::size_t openFilesAvailable(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > kCountedUpTo) {
    return wanted;
  }
  rlim_t open = 0;
  for (rlim_t descriptor = 0; descriptor < limit.rlim_cur; ++descriptor) {
    if (::fcntl(static_cast<int>(descriptor), F_GETFD) != -1) ++open;
  }
  const rlim_t needed = open + static_cast<rlim_t>(wanted) + kSpare;
  if (needed > limit.rlim_cur && limit.rlim_max > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = std::min(needed, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  // New descriptors take the lowest free numbers, so the count bounds them.
  if (limit.rlim_cur <= open + kSpare) return 0;
  return static_cast<std::size_t>(std::min<rlim_t>(wanted, limit.rlim_cur - open - kSpare));
}

}  // namespace kumv::platform
