#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/standard_output.h"

namespace kumv::platform {
namespace {

// Writes all of `size` bytes, going on after partial writes.
bool writeAll(HANDLE output, const char* bytes, std::size_t size) {
  while (size > 0) {
    const auto want = static_cast<DWORD>(size > MAXDWORD ? MAXDWORD : size);
    DWORD written = 0;
    // A reader that went away gives ERROR_NO_DATA here; no signal ends the run.
    if (!::WriteFile(output, bytes, want, &written, nullptr)) return false;
    bytes += written;
    size -= written;
  }
  return true;
}

}  // namespace

void prepareStandardOutput() {
  // Lines go out through WriteFile, which never turns LF into CR LF; the C
  // stream is put in binary mode as well so that nothing else could.
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
}

bool writeStandardOutputLine(std::string_view text) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == INVALID_HANDLE_VALUE || output == nullptr) return false;
  // One write per line, so each line is whole in a file or pipe; chart lines
  // are the longest at under 1024 characters.
  char line[2048];
  if (text.size() < sizeof line) {
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    return writeAll(output, line, text.size() + 1);
  }
  return writeAll(output, text.data(), text.size()) && writeAll(output, "\n", 1);
}

namespace {

bool writeToStandardHandle(DWORD which, std::string_view bytes) {
  const HANDLE output = ::GetStdHandle(which);
  if (output == INVALID_HANDLE_VALUE || output == nullptr) return false;
  return writeAll(output, bytes.data(), bytes.size());
}

}  // namespace

bool writeStandardOutput(std::string_view bytes) {
  return writeToStandardHandle(STD_OUTPUT_HANDLE, bytes);
}

bool writeStandardError(std::string_view bytes) {
  return writeToStandardHandle(STD_ERROR_HANDLE, bytes);
}

bool writeStandardOutput(std::string_view bytes, ErrorCode& error) {
  ::SetLastError(ERROR_SUCCESS);
  if (writeToStandardHandle(STD_OUTPUT_HANDLE, bytes)) return true;
  // No handle at all sets no error of its own.
  const DWORD code = ::GetLastError();
  error = code != ERROR_SUCCESS ? code : ERROR_INVALID_HANDLE;
  return false;
}

}  // namespace kumv::platform
