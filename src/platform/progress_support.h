// What a progress line needs of the system: whether standard error is a
// terminal, and how large a file is.
#pragma once

#include <cstdint>

namespace kumv::platform {

// Whether standard error is a terminal (a console on Windows), where a line
// redrawn in place is read; a pipe, a file or a closed stream is not.
bool standardErrorIsTerminal();

// The size of the regular file `path` leads to; false for anything else
// (a pipe, a device, a folder) or a name that leads nowhere.
bool regularFileSize(const char* path, std::uint64_t& size);

}  // namespace kumv::platform
