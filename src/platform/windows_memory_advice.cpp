#include "platform/memory_advice.h"

namespace kumv::platform {

// Windows gives large pages only to a process with a privilege a user seldom
// holds, and only to memory allocated for them from the start.
void adviseHugePages(void*, std::size_t) {}

}  // namespace kumv::platform
