/*
 * Fills a buffer with the strerror_r text for an error code. It falls back to the text for the
 * lookup's own error, then to an empty string.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/error_text.h"

namespace kumv::platform {
namespace {

// strerror_r comes in two forms; each overload copes with one of them.
[[maybe_unused]] bool takeText(int result, const char* buffer, char* out, std::size_t size) {
  // The int-returning form signals success with 0, having already written into the buffer.
  if (result != 0) return false;
  if (out != buffer) std::snprintf(out, size, "%s", buffer);
  return true;
}

// The pointer-returning form may point at the buffer or elsewhere; text found elsewhere is copied
// in, cut to size.
[[maybe_unused]] bool takeText(const char* text, const char*, char* out, std::size_t size) {
  if (text == nullptr) return false;
  if (text != out) std::snprintf(out, size, "%s", text);
  return true;
}

bool lookUp(ErrorCode code, char* out, std::size_t size, int& lookupError) {
  errno = 0;
  const auto result = ::strerror_r(static_cast<int>(code), out, size);
  const bool found = takeText(result, out, out, size);
  // A failure that left errno unset is reported as EINVAL so the second lookup still has a code.
  lookupError = found ? 0 : (errno != 0 ? errno : EINVAL);
  return found;
}

}  // namespace

void systemErrorText(ErrorCode code, char* buffer, std::size_t size) {
  // With no room even for the terminating NUL, the buffer is left untouched.
  if (size == 0) return;
  int lookupError = 0;
  if (lookUp(code, buffer, size, lookupError)) return;
  if (lookUp(static_cast<ErrorCode>(lookupError), buffer, size, lookupError)) return;
  buffer[0] = '\0';
}

}  // namespace kumv::platform
