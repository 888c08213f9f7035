// The process's standard output (and standard error) as sinks of whole lines
// and whole texts.
#pragma once

#include <string_view>

#include "platform/file_access.h"

namespace kumv::platform {

// Prepares standard output for line-by-line binary writing: a closed pipe must
// show up as a failed write, not end the process, and no line end is rewritten.
void prepareStandardOutput();

// Writes `text` and one line feed to standard output in one system call where
// the system allows it; false when the write failed.
bool writeStandardOutputLine(std::string_view text);

// Writes all of `bytes` to standard output, or to standard error, as they
// stand; false when a write failed.
bool writeStandardOutput(std::string_view bytes);
bool writeStandardError(std::string_view bytes);
// As writeStandardOutput, with the system's code in `error` when it fails.
bool writeStandardOutput(std::string_view bytes, ErrorCode& error);

}  // namespace kumv::platform
