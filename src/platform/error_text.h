// The operating system's message text for an error code.
#pragma once

#include <cstddef>

#include "platform/file_access.h"

namespace kumv::platform {

// Copies the system's text for `code`, untrimmed and NUL-terminated, into
// `buffer` (cut to fit). When the system has no text for it, copies the text
// for the error of that failed lookup instead; when that fails too, an empty
// text.
void systemErrorText(ErrorCode code, char* buffer, std::size_t size);

}  // namespace kumv::platform
