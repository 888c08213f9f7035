/*
 * Writes a byte string as a whole file, creating or emptying it at open, and returns the system's
 * error code from whichever step fails.
 */
#include <windows.h>

#include "platform/file_output.h"

namespace kumv::platform {

WriteResult writeWholeFile(const char* path, std::string_view bytes) {
  // Readers may look at the file while it is written; nobody else writes it.
  const HANDLE file = ::CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {false, ::GetLastError()};
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // WriteFile takes a DWORD count, so a buffer larger than MAXDWORD goes out over several calls,
    // each one advancing by what it reports written.
    const auto want = static_cast<DWORD>(left > MAXDWORD ? MAXDWORD : left);
    DWORD written = 0;
    if (!::WriteFile(file, data, want, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      ::CloseHandle(file);
      return {false, error};
    }
    data += written;
    left -= written;
  }
  // The close is checked as well, and a failing close makes the whole write fail.
  if (!::CloseHandle(file)) return {false, ::GetLastError()};
  return {true, 0};
}

}  // namespace kumv::platform
