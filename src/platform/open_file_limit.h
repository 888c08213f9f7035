// How many files the process may still open at once.
#pragma once

#include <cstddef>

namespace kumv::platform {

// Makes room for up to `wanted` more open files, raising the process's own
// limit toward the ceiling it may reach, and answers how many of them fit
// (0 to `wanted`), a few kept spare for the rest of the program.
std::size_t openFilesAvailable(std::size_t wanted);

}  // namespace kumv::platform
