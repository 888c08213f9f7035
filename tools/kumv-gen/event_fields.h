// One event record's fields as the generator fills them in, and their
// 32-byte little-endian layout.
#pragma once

#include <cstdint>

#include "recording/record_format.h"

namespace kumv::gen {

// Each field is the 32-bit pattern that goes into the file, so signed and
// unsigned inputs share one representation.
struct EventFields {
  std::uint32_t tid = 0;
  std::uint32_t evt = 0;
  std::uint32_t stamp = 0;
  std::uint32_t prio = 0;
  std::uint32_t dwell = 0;
  std::uint32_t mill = 0;
};

inline void encodeEvent(const EventFields& fields, std::uint8_t* bytes) {
  storeLittleEndian32(static_cast<std::uint32_t>(kEventType), bytes);
  storeLittleEndian32(static_cast<std::uint32_t>(kEventRecordSize), bytes + 4);
  storeLittleEndian32(fields.tid, bytes + 8);
  storeLittleEndian32(fields.evt, bytes + 12);
  storeLittleEndian32(fields.stamp, bytes + 16);
  storeLittleEndian32(fields.prio, bytes + 20);
  storeLittleEndian32(fields.dwell, bytes + 24);
  storeLittleEndian32(fields.mill, bytes + 28);
}

}  // namespace kumv::gen
