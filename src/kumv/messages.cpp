/*
 * Formats each numbered console message into a stack buffer of kMessageBufferSize bytes and hands
 * the resulting text to writeLine, so every message goes out as one line. Strings are printed with
 * %.*s and an explicit length, because a string_view need not end in a null character, while the
 * 64-bit counts use PRId64 to match their type.
 */
#include "kumv/messages.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "kumv/write_line.h"
#include "platform/error_text.h"

namespace kumv {
namespace {

// snprintf that answers with the text it left in the buffer, cut to fit.
template <typename... Args>
std::string_view format(char (&buffer)[kMessageBufferSize], const char* pattern, Args... args) {
  const int length = std::snprintf(buffer, sizeof buffer, pattern, args...);
  // A negative result means snprintf failed to format; the view is then empty and writeLine writes
  // a bare line feed.
  if (length < 0) return {};
  // snprintf answers the length the whole text would have had, which can exceed the buffer: for a
  // 600-character message 511 characters are kept, and the view is cut to those 511.
  return {buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof buffer - 1)};
}

// A name or argument may be longer than an int can count; the buffer cuts it anyway.
int clampedLength(std::string_view text) {
  // Clamping to 512 keeps the %.*s precision within an int; as the buffer holds only 511
  // characters, longer texts lose nothing more by it.
  return static_cast<int>(std::min<std::size_t>(text.size(), kMessageBufferSize));
}

}  // namespace

void writeInvalidSwitch(std::string_view argument) {
  char buffer[kMessageBufferSize];
  writeLine(format(buffer, "MNV0002E: Invalid program switch '%.*s' has been ignored.",
                   clampedLength(argument), argument.data()));
}

void writeOpenFailed(std::string_view fileName) {
  char buffer[kMessageBufferSize];
  writeLine(format(buffer, "MNV0100E: Unable to open the requested file '%.*s'.",
                   clampedLength(fileName), fileName.data()));
}

void writeAnalysisCompleted(std::int64_t recordCount) {
  char buffer[kMessageBufferSize];
  writeLine(format(buffer, "MNV0101I: Analysis completed on %" PRId64 " records.", recordCount));
}

void writeSkippingRecord(std::int64_t recordNumber, std::int32_t type, std::int32_t length) {
  char buffer[kMessageBufferSize];
  writeLine(format(buffer, "MNV0103I: Skipping record %" PRId64 " of type %i and length %i.",
                   recordNumber, type, length));
}

void writeSkippingEventRecord(std::int64_t recordNumber, std::int32_t type, std::int32_t length) {
  char buffer[kMessageBufferSize];
  writeLine(format(buffer, "MNV0105W: Skipping record %" PRId64 " of type %i and length %i.",
                   recordNumber, type, length));
}

void writeSkipFailed(std::int32_t distance) {
  char buffer[kMessageBufferSize];
  writeLine(format(buffer,
                   "MNV0104E: Failed to advance the file pointer in the recording file by %i "
                   "bytes, coherence lost.",
                   distance));
}

void formatPlatformError(platform::ErrorCode code, char (&buffer)[kMessageBufferSize]) {
  char text[kMessageBufferSize];
  // The system's text for the code is fetched into its own buffer first and then embedded, so the
  // finished line is cut to 511 characters as a whole.
  platform::systemErrorText(code, text, sizeof text);
  format(buffer, "Platform API Error: 0x%04X - %s.", static_cast<unsigned>(code), text);
}

void writePlatformError(platform::ErrorCode code) {
  char buffer[kMessageBufferSize];
  formatPlatformError(code, buffer);
  writeLine(buffer);
}

}  // namespace kumv
