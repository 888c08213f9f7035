// Advice to the system on large blocks of memory.
#pragma once

#include <cstddef>

namespace kumv::platform {

// Asks for the whole pages within [block, block + size) to be backed by
// huge pages where the system has them: a block of many megabytes filled
// once then takes one fault per huge page instead of one per page. Only
// advice: nothing happens where it is not taken.
void adviseHugePages(void* block, std::size_t size);

}  // namespace kumv::platform
