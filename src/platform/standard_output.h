// The process's standard output as a sink of whole lines.
#pragma once

#include <string_view>

namespace kumv::platform {

// Prepares standard output for line-by-line binary writing: a closed pipe must
// show up as a failed write, not end the process, and no line end is rewritten.
void prepareStandardOutput();

// Writes `text` and one line feed to standard output in one system call where
// the system allows it; false when the write failed.
bool writeStandardOutputLine(std::string_view text);

}  // namespace kumv::platform
