// The Monivex recording file: records back to back from offset 0, each
// starting with an 8-byte header; every field a 32-bit two's-complement
// integer, least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kumv {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kEventRecordSize = 32;
inline constexpr std::size_t kEventBodySize = kEventRecordSize - kHeaderSize;
inline constexpr std::int32_t kEventType = 1;
// An event whose dwell time is really its stamp.
inline constexpr std::int32_t kStampInDwellEvent = 1;

struct RecordHeader {
  std::int32_t type;
  std::int32_t length;  // the whole record, header included
};

struct EventRecord {
  RecordHeader header;
  std::int32_t tid;
  std::int32_t evt;
  std::int32_t stamp;
  std::int32_t prio;
  std::uint32_t dwell;
  std::uint32_t mill;
};

inline std::uint32_t loadLittleEndian32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

inline void storeLittleEndian32(std::uint32_t value, std::uint8_t* bytes) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
  bytes[2] = static_cast<std::uint8_t>(value >> 16);
  bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

inline RecordHeader decodeHeader(const std::uint8_t* bytes) {
  return {static_cast<std::int32_t>(loadLittleEndian32(bytes)),
          static_cast<std::int32_t>(loadLittleEndian32(bytes + 4))};
}

// Offsets of the event fields in the 24 bytes after the header.
inline constexpr std::size_t kTidOffset = 0;
inline constexpr std::size_t kEvtOffset = 4;
inline constexpr std::size_t kStampOffset = 8;
inline constexpr std::size_t kPrioOffset = 12;
inline constexpr std::size_t kDwellOffset = 16;
inline constexpr std::size_t kMillOffset = 20;

inline EventRecord decodeEvent(RecordHeader header, const std::uint8_t* body) {
  return {header,
          static_cast<std::int32_t>(loadLittleEndian32(body + kTidOffset)),
          static_cast<std::int32_t>(loadLittleEndian32(body + kEvtOffset)),
          static_cast<std::int32_t>(loadLittleEndian32(body + kStampOffset)),
          static_cast<std::int32_t>(loadLittleEndian32(body + kPrioOffset)),
          loadLittleEndian32(body + kDwellOffset),
          loadLittleEndian32(body + kMillOffset)};
}

// An event of code 1 carries its stamp in the dwell field; its dwell time is 0.
inline void applyStampInDwell(EventRecord& event) {
  if (event.evt == kStampInDwellEvent) {
    event.stamp = static_cast<std::int32_t>(event.dwell);
    event.dwell = 0;
  }
}

// The dwell and mill times of `count` whole event records back to back
// (header included), by the rule of code 1, into two arrays.
inline void decodeTimes(const std::uint8_t* records, std::size_t count, std::uint32_t* dwells,
                        std::uint32_t* mills) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* body = records + i * kEventRecordSize + kHeaderSize;
    const bool stampInDwell =
        static_cast<std::int32_t>(loadLittleEndian32(body + kEvtOffset)) == kStampInDwellEvent;
    dwells[i] = stampInDwell ? 0 : loadLittleEndian32(body + kDwellOffset);
    mills[i] = loadLittleEndian32(body + kMillOffset);
  }
}

// One event record in place in the read block, decoded field by field as a
// reader asks for them, so that a reader of two fields pays for two. An event
// of code 1 reads with its stamp taken from the dwell field and a dwell time
// of 0.
class EventView {
 public:
  explicit EventView(const std::uint8_t* body) : body_(body) {}

  std::int32_t tid() const { return field(kTidOffset); }
  std::int32_t evt() const { return field(kEvtOffset); }
  std::int32_t prio() const { return field(kPrioOffset); }
  std::int32_t stamp() const { return stampInDwell() ? field(kDwellOffset) : field(kStampOffset); }
  std::uint32_t dwell() const {
    return stampInDwell() ? 0 : loadLittleEndian32(body_ + kDwellOffset);
  }
  std::uint32_t mill() const { return loadLittleEndian32(body_ + kMillOffset); }
  // A field as stored, by its offset in the body: for TID, Evt and Prio,
  // which the rule above leaves alone.
  std::int32_t storedField(std::size_t offset) const { return field(offset); }
  // The body in place, valid as long as the view.
  const std::uint8_t* body() const { return body_; }

  // The whole record, as the rule above reads it.
  EventRecord decode() const {
    EventRecord event =
        decodeEvent({kEventType, static_cast<std::int32_t>(kEventRecordSize)}, body_);
    applyStampInDwell(event);
    return event;
  }

 private:
  bool stampInDwell() const { return evt() == kStampInDwellEvent; }
  std::int32_t field(std::size_t offset) const {
    return static_cast<std::int32_t>(loadLittleEndian32(body_ + offset));
  }

  const std::uint8_t* body_;
};

}  // namespace kumv
