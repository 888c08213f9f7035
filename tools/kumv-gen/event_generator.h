// Makes a recording of random events.
#pragma once

#include <cstdint>

#include "recording_writer.h"
#include "value_distribution.h"

namespace kumv::gen {

// --slow-down: the dwell times of a share of the events of one code
// multiplied by a factor, as a regression in one code path would.
struct SlowDown {
  std::uint32_t eventCode = 0;  // 0: none
  double share = 0;             // of that code's events, 0 < share <= 1
  double factor = 1;
};

// What kind of recording is made. kWide is a fixed, harder layout for
// measuring: many groups, a uniform mill time with rare far outliers, and a
// skipped record every kWideEventsPerNonEvent events.
enum class RecordingShape { kDefault, kWide };

struct GeneratorSettings {
  RecordingShape shape = RecordingShape::kDefault;
  std::uint64_t eventCount = 0;
  std::uint64_t seed = 1;
  DistributionKind distribution = DistributionKind::kLognormal;
  std::uint32_t scale = 1000;
  std::uint32_t threadCount = 8;     // TIDs 1 .. threadCount
  std::uint32_t eventCodeCount = 8;  // Evt 2 .. eventCodeCount + 1
  std::uint64_t skipEvery = 0;       // a non-event record after every K-th event; 0: none
  std::uint64_t sentinelEvery = 0;   // dwell FF FF FF FF on every M-th event; 0: none
  SlowDown slowDown;
};

// The largest event count accepted: keeps every size well inside 64 bits.
inline constexpr std::uint64_t kMaxEventCount = std::uint64_t{1} << 50;

// The largest counts of threads and event codes: every TID and Evt stays a
// positive 32-bit value however a reader takes its sign.
inline constexpr std::uint32_t kMaxThreadCount = 0x7FFFFFFF;
inline constexpr std::uint32_t kMaxEventCodeCount = 0x7FFFFFFE;

// Length of the non-event record with the given 0-based index. The lengths
// cycle through 8, 12, 16, 20 and 24 so that skips of 0 to 16 bytes occur;
// they come from the index, not the random stream, so the size of a
// recording is known before it is made.
inline std::uint32_t nonEventLength(std::uint64_t index) {
  return 8 + 4 * static_cast<std::uint32_t>(index % 5);
}

inline constexpr std::int32_t kNonEventType = 5;

// The wide shape: a zero-filled record of this type and length after every
// kWideEventsPerNonEvent-th event.
inline constexpr std::int32_t kWideNonEventType = 7;
inline constexpr std::uint32_t kWideNonEventLength = 16;
inline constexpr std::uint64_t kWideEventsPerNonEvent = 1000;

// Size in bytes of the full recording, before any cut.
std::uint64_t recordingSize(const GeneratorSettings& settings);

// Appends the whole recording; false when the writer failed.
//
// The seed starts independent streams: the event fields, the dwell times, the
// mill times, the TIDs and the event codes. Each event takes one draw of the
// field stream for TID (1-8), Evt (2-9, never the special code 1), the Stamp
// step (1-64 after the previous stamp, so the first stamp is 1-64; it wraps at
// 2^32) and Prio (0-15). A thread count other than 8 draws each TID from the
// TID stream instead, and an event code count other than 8 each Evt from the
// code stream, so the default gives the same bytes as ever and either count
// changes only its own field. Non-event records and sentinels take no random
// numbers, so they leave the events as they would be without them, and a
// distribution changes only the times. A slow-down draws from a stream of
// its own, once per event of its code, and changes only those dwell times:
// the product rounded to the nearest whole, at most kLargestDrawnValue.
//
// The wide shape ignores every setting but the count and the seed. One draw
// of its field stream gives TID (0-63), the Stamp step (1-64, as above), Prio
// (0-7) and Evt (2-21, from the draw's top 32 bits); the dwell time is
// lognormal with median 200; the mill time is even over 0-4999 from a stream
// of its own, and a further stream raises it by 1,000,000 for one event in
// 1,000, drawn independently for each event.
bool generateRecording(const GeneratorSettings& settings, RecordingWriter& writer);

}  // namespace kumv::gen
