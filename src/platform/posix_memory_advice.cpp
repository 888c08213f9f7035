/*
 * Asks the kernel to back a large block with huge pages, covering only the whole pages inside it;
 * where the advice is unavailable it does nothing.
 */
#include "platform/memory_advice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace kumv::platform {

void adviseHugePages(void* block, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Below a few huge pages there is nothing to gain.
  constexpr std::size_t kWorthIt = std::size_t{8} << 20;
  if (size < kWorthIt) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(block);
  // The start is rounded up and the end down: with 4096-byte pages, a block at 5000 starts at
  // 8192.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t end = (begin + size) / page * page;
  if (end > first) {
    static_cast<void>(
        ::madvise(static_cast<char*>(block) + (first - begin), end - first, MADV_HUGEPAGE));
  }
#else
  static_cast<void>(block);
  static_cast<void>(size);
#endif
}

}  // namespace kumv::platform
