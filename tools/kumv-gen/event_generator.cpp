/*
 * Writes a recording of pseudo-random events, in one of two shapes, through a RecordingWriter, and
 * computes its size without making it. Both generators split independent streams from one seeded
 * root Prng in a fixed order. They fill dwell times, and in the default shape mill times, for up
 * to 4096 events at a time from ValueDistribution, and take the other fields of each event from
 * bit fields of one field-stream draw. Each event is encoded by encodeEvent and appended, and
 * non-event records follow chosen events. recordingSize must follow the same placement rules as
 * the generators.
 */
#include "event_generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "event_fields.h"

namespace kumv::gen {
namespace {

// This is the size of the arrays of times filled per chunk; the last chunk is shorter when the
// count is not a multiple of it.
constexpr std::size_t kChunk = 4096;

bool generateWideRecording(const GeneratorSettings& settings, RecordingWriter& writer) {
  constexpr std::uint32_t kDwellMedian = 200;
  constexpr std::uint32_t kMillValues = 5000;  // 0 .. 4999
  constexpr std::uint32_t kRaiseOneIn = 1000;  // events whose mill time is raised
  constexpr std::uint32_t kRaise = 1000000;
  constexpr std::uint64_t kEventCodes = 20;  // Evt 2 .. 21
  Prng root(settings.seed);
  Prng fieldStream = root.split();
  // The order of the split and next calls fixes which stream feeds which field; reordering them
  // changes every recording for a given seed.
  ValueDistribution dwellTimes(DistributionKind::kLognormal, kDwellMedian, root.next());
  Prng millStream = root.split();
  Prng raiseStream = root.split();

  std::array<std::uint32_t, kChunk> dwells{};
  std::array<std::uint8_t, kEventRecordSize> bytes{};
  std::array<std::uint8_t, kWideNonEventLength> nonEvent{};
  // The non-event record is built once: a type and length header, then zeros. It is appended
  // unchanged each time.
  storeLittleEndian32(static_cast<std::uint32_t>(kWideNonEventType), nonEvent.data());
  storeLittleEndian32(kWideNonEventLength, nonEvent.data() + 4);
  EventFields fields;
  for (std::uint64_t done = 0; done < settings.eventCount;) {
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, settings.eventCount - done));
    dwellTimes.fill(std::span(dwells).first(chunk));
    for (std::size_t i = 0; i < chunk; ++i) {
      const std::uint64_t bits = fieldStream.next();
      // Bits 0-5 give the TID, bits 6-11 the Stamp step, bits 12-14 Prio, and the top 32 bits Evt.
      fields.tid = static_cast<std::uint32_t>(bits & 63);
      // The stamp accumulates across events and wraps at 2^32 through unsigned arithmetic.
      fields.stamp += 1 + static_cast<std::uint32_t>((bits >> 6) & 63);
      fields.prio = static_cast<std::uint32_t>((bits >> 12) & 7);
      // Multiply and shift map the top 32 bits onto 0..19; for example 0x80000000 times 20,
      // shifted right 32, gives 10, so Evt is 12.
      fields.evt = 2 + static_cast<std::uint32_t>(((bits >> 32) * kEventCodes) >> 32);
      fields.dwell = dwells[i];
      fields.mill = millStream.below(kMillValues);
      // raiseStream is drawn for every event, raised or not, so its draws stay in step with the
      // event numbers.
      if (raiseStream.below(kRaiseOneIn) == 0) fields.mill += kRaise;
      encodeEvent(fields, bytes.data());
      if (!writer.append(bytes.data(), bytes.size())) return false;
      // done + i + 1 is the 1-based event number, so a non-event follows events 1000, 2000, and so
      // on.
      if ((done + i + 1) % kWideEventsPerNonEvent == 0 &&
          !writer.append(nonEvent.data(), nonEvent.size())) {
        return false;
      }
    }
    done += chunk;
  }
  return true;
}

}  // namespace

std::uint64_t recordingSize(const GeneratorSettings& settings) {
  if (settings.shape == RecordingShape::kWide) {
    // For example, 2500 events give 2500 event records plus 2 non-event records of 16 bytes.
    return settings.eventCount * kEventRecordSize +
           settings.eventCount / kWideEventsPerNonEvent * kWideNonEventLength;
  }
  std::uint64_t size = settings.eventCount * kEventRecordSize;
  if (settings.skipEvery != 0) {
    const std::uint64_t nonEvents = settings.eventCount / settings.skipEvery;
    const std::uint64_t partial = nonEvents % 5;
    // Each full cycle of five lengths adds 80 bytes. p leftover records add 8p + 2p(p-1), the sum
    // of 8, 12, ... over p terms; for p = 3 that is 24 + 12 = 36 = 8 + 12 + 16.
    size += nonEvents / 5 * (8 + 12 + 16 + 20 + 24) + 8 * partial + 2 * partial * (partial - 1);
  }
  return size;
}

bool generateRecording(const GeneratorSettings& settings, RecordingWriter& writer) {
  if (settings.shape == RecordingShape::kWide) return generateWideRecording(settings, writer);
  Prng root(settings.seed);
  Prng fieldStream = root.split();
  ValueDistribution dwellTimes(settings.distribution, settings.scale, root.next());
  ValueDistribution millTimes(settings.distribution, settings.scale, root.next());
  Prng threadStream = root.split();
  Prng codeStream = root.split();
  Prng slowStream = root.split();
  const SlowDown& slow = settings.slowDown;
  constexpr std::uint32_t kThreeBits = 8;  // the TID and Evt choices of a field draw
  // With a count of 8, the TID and Evt come from bits 0-2 and 3-5 of the field draw; any other
  // count uses its own stream and leaves the field draw unchanged.
  const bool tidsFromFieldStream = settings.threadCount == kThreeBits;
  const bool codesFromFieldStream = settings.eventCodeCount == kThreeBits;

  std::array<std::uint32_t, kChunk> dwells{};
  std::array<std::uint32_t, kChunk> mills{};
  std::array<std::uint8_t, kEventRecordSize> bytes{};
  EventFields fields;
  std::uint64_t nonEvents = 0;
  for (std::uint64_t done = 0; done < settings.eventCount;) {
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, settings.eventCount - done));
    dwellTimes.fill(std::span(dwells).first(chunk));
    millTimes.fill(std::span(mills).first(chunk));
    for (std::size_t i = 0; i < chunk; ++i) {
      const std::uint64_t number = done + i + 1;
      const std::uint64_t bits = fieldStream.next();
      fields.tid = 1 + (tidsFromFieldStream ? static_cast<std::uint32_t>(bits & 7)
                                            : threadStream.below(settings.threadCount));
      fields.evt = 2 + (codesFromFieldStream ? static_cast<std::uint32_t>((bits >> 3) & 7)
                                             : codeStream.below(settings.eventCodeCount));
      fields.stamp += 1 + static_cast<std::uint32_t>((bits >> 6) & 63);
      fields.prio = static_cast<std::uint32_t>((bits >> 12) & 15);
      fields.dwell = dwells[i];
      fields.mill = mills[i];
      // The order of the test matters: slowStream is drawn only for events of the slowed code,
      // once each.
      if (slow.eventCode != 0 && fields.evt == slow.eventCode && slowStream.unit() < slow.share) {
        // floor(x + 0.5) rounds halves up; for example a dwell of 150 with factor 1.5 gives 225.
        const double slowed = std::floor(static_cast<double>(fields.dwell) * slow.factor + 0.5);
        fields.dwell =
            slowed >= kLargestDrawnValue ? kLargestDrawnValue : static_cast<std::uint32_t>(slowed);
      }
      // The sentinel is applied after the slow-down, so it replaces any slowed value.
      if (settings.sentinelEvery != 0 && number % settings.sentinelEvery == 0) {
        fields.dwell = 0xFFFFFFFFu;
      }
      encodeEvent(fields, bytes.data());
      if (!writer.append(bytes.data(), bytes.size())) return false;

      if (settings.skipEvery != 0 && number % settings.skipEvery == 0) {
        // The post-increment gives the 0-based index, matching the cycle that recordingSize sums.
        const std::uint32_t length = nonEventLength(nonEvents++);
        // The event buffer is reused; zeroing it makes the non-event body all zeros, and only its
        // first `length` bytes, at most 24, are written.
        bytes.fill(0);
        storeLittleEndian32(static_cast<std::uint32_t>(kNonEventType), bytes.data());
        storeLittleEndian32(length, bytes.data() + 4);
        if (!writer.append(bytes.data(), length)) return false;
      }
    }
    done += chunk;
  }
  return true;
}

}  // namespace kumv::gen
