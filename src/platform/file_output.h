// Writing a whole file through the operating system.
#pragma once

#include <string_view>

#include "platform/file_access.h"

namespace kumv::platform {

struct WriteResult {
  bool ok;
  ErrorCode error;  // valid when !ok
};

// Creates the file at `path`, or empties the one there, and writes all of
// `bytes` to it. Fails when any step fails, closing included (a full disk
// may only say so then); a file that failed part-way may be left cut short.
WriteResult writeWholeFile(const char* path, std::string_view bytes);

}  // namespace kumv::platform
