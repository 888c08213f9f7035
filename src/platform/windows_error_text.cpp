#include <cstring>

#include <windows.h>

#include "platform/error_text.h"

namespace kumv::platform {
namespace {

constexpr DWORD kTextBufferSize = 512;

// There are no arguments to insert: a text with inserts (%1) keeps them as
// they stand rather than have FormatMessageA read arguments that are not there.
DWORD lookUp(DWORD code, char (&text)[kTextBufferSize]) {
  return ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                          0, text, kTextBufferSize, nullptr);
}

}  // namespace

void systemErrorText(ErrorCode code, char* buffer, std::size_t size) {
  if (size == 0) return;
  char text[kTextBufferSize];
  DWORD length = lookUp(code, text);
  if (length == 0) length = lookUp(::GetLastError(), text);
  if (length == 0) {
    buffer[0] = '\0';
    return;
  }
  // Untrimmed: the system's line break stays in the text.
  const std::size_t kept = length < size ? length : size - 1;
  std::memcpy(buffer, text, kept);
  buffer[kept] = '\0';
}

}  // namespace kumv::platform
