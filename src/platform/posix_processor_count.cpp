/*
 * Counts the processors this process may run on, from its affinity mask on Linux, or else from the
 * hardware count, and never returns less than 1.
 */
#include <algorithm>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/processor_count.h"

namespace kumv::platform {

unsigned availableProcessors() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kumv::platform
