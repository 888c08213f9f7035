#include "platform/open_file_limit.h"

namespace kumv::platform {

// Handles of a Windows process have no limit worth counting.
std::size_t openFilesAvailable(std::size_t wanted) { return wanted; }

}  // namespace kumv::platform
