/*
 * Counts the processors this process may run on, by the set bits of its affinity mask.
 */
#include <algorithm>
#include <bit>
#include <cstdint>
#include <thread>

#include <windows.h>

#include "platform/processor_count.h"

namespace kumv::platform {

unsigned availableProcessors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
  }
  // hardware_concurrency may report 0, so at least 1 is returned.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kumv::platform
