#include <windows.h>

#include "platform/standard_input.h"

namespace kumv::platform {

OpenResult openStandardInput() {
  // A copy, so that closing it after the scan leaves the process's own alone.
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  HANDLE copy = nullptr;
  if (input == nullptr || input == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), input, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return {false, -1, static_cast<ErrorCode>(::GetLastError())};
  }
  return {true, reinterpret_cast<FileHandle>(copy), 0};
}

}  // namespace kumv::platform
