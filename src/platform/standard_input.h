// The process's standard input as a file to read, for programs that take `-`.
#pragma once

#include "platform/file_access.h"

namespace kumv::platform {

// A handle of its own on standard input, to be read and closed through the
// system's file table like any opened file.
OpenResult openStandardInput();

}  // namespace kumv::platform
