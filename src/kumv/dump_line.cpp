#include "kumv/dump_line.h"

#include <cstring>

#include "kumv/write_line.h"

namespace kumv {
namespace {

// Appends "%.*i" of the value: at least `minDigits` digits after any minus
// sign. Written by hand because a dump can run to many millions of lines.
char* appendInt(char* out, std::int32_t value, int minDigits) {
  auto magnitude = static_cast<std::uint32_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0u - magnitude;
  }
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  for (int i = count; i < minDigits; ++i) *out++ = '0';
  while (count > 0) *out++ = digits[--count];
  return out;
}

char* appendText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

std::string_view formatDumpLine(const EventRecord& event, char (&buffer)[kDumpLineCapacity]) {
  char* out = buffer;
  *out++ = '+';
  // "%07i": seven characters at least, a minus sign among them.
  out = appendInt(out, event.stamp, event.stamp < 0 ? 6 : 7);
  out = appendText(out, ", TID=");
  out = appendInt(out, event.tid, 1);
  out = appendText(out, ", Evt=");
  out = appendInt(out, event.evt, 1);
  out = appendText(out, ", Prio=");
  out = appendInt(out, event.prio, 1);
  out = appendText(out, ", Dwell=");
  out = appendInt(out, static_cast<std::int32_t>(event.dwell), 1);
  out = appendText(out, ", Mill=");
  out = appendInt(out, static_cast<std::int32_t>(event.mill), 1);
  *out++ = '.';
  return {buffer, static_cast<std::size_t>(out - buffer)};
}

void dumpEvent(const EventRecord& event) {
  char buffer[kDumpLineCapacity];
  writeLine(formatDumpLine(event, buffer));
}

}  // namespace kumv
