// The record scan over arbitrary bytes, with every mask, on a file or a pipe,
// with short reads and with failing opens, reads and skips. The whole output
// must be what a plain walk over the records predicts: the records counted are
// exactly those skipped without a failed move plus the events read whole, the
// loop ends with exactly one ending message, the analysis sees every event in
// order, and the completion message is always the last line.
//
// Input: byte 0 bits 0-2 the mask (0 stands for the default 2), bit 3 a pipe,
// bit 4 short reads of at most byte 1 + 1 bytes, bit 5 a bad spot at the
// offset in bytes 2-3, bit 6 skips fail past the end plus bytes 2-3, bit 7 the
// open fails; byte 4 the read block: 0 the program's own, else 31 + byte 4
// bytes, so that records and skips meet block ends; byte 5 bit 0 the ring of
// blocks read ahead (filled by the scan itself, so that every run makes the
// same reads), bit 1 a bad spot that ends byte 6 + 1 bytes after it begins,
// so that a file can seek past it; the recording follows from byte 7.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/auto_range_histogram.h"
#include "fuzz_check.h"
#include "kumv/analyse_recording.h"
#include "kumv/frequency_chart.h"
#include "kumv/messages.h"
#include "kumv/run_settings.h"
#include "kumv/statistics_report.h"
#include "kumv/write_line.h"
#include "memory_file.h"

namespace kumv::fuzz {
namespace {

constexpr std::size_t kControlSize = 7;
constexpr const char* kRecordingName = "recording.kmv";

struct Times {
  std::uint32_t dwell;
  std::uint32_t mill;
};

// What the scan must write before its analysis, and what it must count.
struct Walk {
  std::string lines;
  std::vector<Times> events;
  std::int64_t recordCount = 0;
};

std::uint32_t load32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
  const auto i = static_cast<std::size_t>(at);
  return static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[i + 3]) << 24;
}

std::string platformLine(platform::ErrorCode code) {
  char buffer[kMessageBufferSize];
  formatPlatformError(code, buffer);
  return std::string(buffer) + '\n';
}

std::string skipLine(const char* code, std::int64_t number, std::int32_t type,
                     std::int32_t length) {
  return std::string(code) + ": Skipping record " + std::to_string(number) + " of type " +
         std::to_string(type) + " and length " + std::to_string(length) + ".\n";
}

std::string skipFailedLine(std::uint32_t distance) {
  char buffer[kMessageBufferSize];
  std::snprintf(buffer, sizeof buffer,
                "MNV0104E: Failed to advance the file pointer in the recording file by %d bytes, "
                "coherence lost.\n",
                static_cast<std::int32_t>(distance));
  return buffer;
}

std::string dumpLine(std::int32_t stamp, std::int32_t tid, std::int32_t evt, std::int32_t prio,
                     std::uint32_t dwell, std::uint32_t mill) {
  char buffer[kMessageBufferSize];
  std::snprintf(buffer, sizeof buffer, "+%07d, TID=%d, Evt=%d, Prio=%d, Dwell=%d, Mill=%d.\n",
                stamp, tid, evt, prio, static_cast<std::int32_t>(dwell),
                static_cast<std::int32_t>(mill));
  return buffer;
}

const std::string kEndOfFileLine = std::string(kEndOfFile) + '\n';

// Walks the records as the format defines them. Every read stops short of a
// bad spot and fails inside it; a file seeks past it, while a pipe discards
// what a file would seek over and so never gets past it.
Walk walkRecords(const testing::MemoryFile& recording, OptionMask mask) {
  const std::span<const std::uint8_t> bytes = recording.content;
  const std::uint64_t size = bytes.size();
  const std::uint64_t readable = std::min(size, recording.failReadsFrom);
  const bool badSpotInFile = recording.failReadsFrom <= size;
  const std::uint64_t spotEnd = recording.seekable ? recording.failReadsUpTo : UINT64_MAX;
  const std::string failedLine =
      std::string(kReadFailed) + '\n' + platformLine(recording.readError);
  // A record whose bytes run into the bad spot ends in coherence lost, one
  // cut by the end of the file in the end of the file, be it at a header or
  // a body.
  const auto cutLine = [&](std::uint64_t begin, std::uint64_t end) -> const std::string* {
    if (badSpotInFile && begin < spotEnd && end > recording.failReadsFrom) return &failedLine;
    if (end > size) return &kEndOfFileLine;
    return nullptr;
  };
  Walk walk;
  std::uint64_t at = 0;
  for (;;) {
    if (const std::string* line = cutLine(at, at + 8)) {
      walk.lines += *line;
      return walk;
    }
    const auto type = static_cast<std::int32_t>(load32(bytes, at));
    const auto length = static_cast<std::int32_t>(load32(bytes, at + 4));
    if (type != 1 || length != 32) {
      walk.lines +=
          skipLine(type != 1 ? "MNV0103I" : "MNV0105W", walk.recordCount + 1, type, length);
      const std::uint32_t distance = static_cast<std::uint32_t>(length) - 8u;
      const std::uint64_t target = at + 8 + distance;
      if (recording.seekable && target > recording.failSkipsPast) {
        walk.lines += skipFailedLine(distance) + platformLine(recording.skipError);
        return walk;
      }
      if (!recording.seekable && target > readable && badSpotInFile) {
        walk.lines += skipFailedLine(distance) + platformLine(recording.readError);
        return walk;
      }
      ++walk.recordCount;
      at = target;
      continue;
    }
    if (const std::string* line = cutLine(at, at + 32)) {
      walk.lines += *line;
      return walk;
    }
    const auto tid = static_cast<std::int32_t>(load32(bytes, at + 8));
    const auto evt = static_cast<std::int32_t>(load32(bytes, at + 12));
    auto stamp = static_cast<std::int32_t>(load32(bytes, at + 16));
    const auto prio = static_cast<std::int32_t>(load32(bytes, at + 20));
    std::uint32_t dwell = load32(bytes, at + 24);
    const std::uint32_t mill = load32(bytes, at + 28);
    // Event 1 carries its stamp where the dwell time would be.
    if (evt == 1) {
      stamp = static_cast<std::int32_t>(dwell);
      dwell = 0;
    }
    if ((mask & kDumpOption) != 0) walk.lines += dumpLine(stamp, tid, evt, prio, dwell, mill);
    walk.events.push_back({dwell, mill});
    ++walk.recordCount;
    at += 32;
  }
}

// The report and charts of histograms fed with `events` in order.
std::string analysisOutput(OptionMask mask, const std::vector<Times>& events) {
  if ((mask & (kStatisticsOption | kChartOption)) == 0) return {};
  AutoRangeHistogram dwellTimes(100, 10, 5);
  AutoRangeHistogram millTimes(100, 10, 5);
  for (const Times& times : events) {
    dwellTimes.add(times.dwell);
    millTimes.add(times.mill);
  }
  const CapturedOutput output;
  if ((mask & kStatisticsOption) != 0) reportStatistics(dwellTimes, millTimes);
  if ((mask & kChartOption) != 0) {
    drawFrequencyChart(dwellTimes, "Dwell Times");
    drawFrequencyChart(millTimes, "Mill Times");
  }
  return output.text();
}

std::string completionLine(std::int64_t recordCount) {
  return "MNV0101I: Analysis completed on " + std::to_string(recordCount) + " records.\n";
}

bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// What the output alone must show: one message ends the record loop, the
// completion message comes last, and with the dump on, the records counted
// are the skips whose move did not fail plus the events dumped.
void checkOutputShape(std::string_view output, OptionMask mask) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    check(end != std::string_view::npos, "every line ends with a line feed");
    lines.push_back(output.substr(0, end));
    output.remove_prefix(end + 1);
  }
  constexpr std::string_view kCompletion = "MNV0101I: Analysis completed on ";
  check(!lines.empty() && startsWith(lines.back(), kCompletion),
        "the completion message is the last line");
  const std::string_view count = lines.back().substr(kCompletion.size());
  std::int64_t recordCount = 0;
  for (const char c : count.substr(0, count.find(' '))) {
    check(c >= '0' && c <= '9', "the record count is a number");
    recordCount = recordCount * 10 + (c - '0');
  }
  std::int64_t skips = 0;
  std::int64_t dumps = 0;
  int endings = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (startsWith(line, "MNV0102I") || startsWith(line, "MNV0104E") ||
        startsWith(line, "MNV0106E")) {
      ++endings;
    } else if (endings == 0 && (startsWith(line, "MNV0103I") || startsWith(line, "MNV0105W"))) {
      if (!startsWith(lines[i + 1], "MNV0104E")) ++skips;
    } else if (endings == 0 && startsWith(line, "+")) {
      ++dumps;
    }
  }
  check(endings == 1, "one message ends the record loop");
  check(recordCount >= skips, "every skip that moved is counted");
  if ((mask & kDumpOption) != 0) {
    check(recordCount == skips + dumps, "the records counted are the skips and the events");
  } else {
    check(dumps == 0, "no dump without the dump switch");
  }
}

void testOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint8_t control[kControlSize] = {};
  const std::size_t controlSize = std::min(size, kControlSize);
  std::copy_n(data, controlSize, control);
  const std::uint32_t limit = control[2] | static_cast<std::uint32_t>(control[3]) << 8;

  testing::MemoryFile recording;
  recording.content.assign(data + controlSize, data + size);
  const OptionMask mask = (control[0] & 7u) != 0 ? (control[0] & 7u) : kStatisticsOption;
  recording.seekable = (control[0] & 0x08u) == 0;
  if ((control[0] & 0x10u) != 0) recording.readPiece = std::size_t{control[1]} + 1;
  if ((control[0] & 0x20u) != 0) recording.failReadsFrom = limit;
  if ((control[0] & 0x40u) != 0) recording.failSkipsPast = recording.content.size() + limit;
  recording.failOpen = (control[0] & 0x80u) != 0;
  if ((control[0] & 0x20u) != 0 && (control[5] & 2u) != 0) {
    recording.failReadsUpTo = std::uint64_t{limit} + control[6] + 1;
  }
  ReadSettings reading;
  reading.blockSize = control[4] == 0 ? BlockReader::kBlockSize : std::size_t{31} + control[4];
  // Plain reads, or the ring filled by the scan itself: the same reads in the
  // same order on every run, as a reader thread could not promise.
  reading.readAhead = (control[5] & 1u) == 0 ? ReadAhead::never : ReadAhead::inCaller;

  std::string expected;
  if (recording.failOpen) {
    expected = "MNV0100E: Unable to open the requested file '" + std::string(kRecordingName) +
               "'.\n" + platformLine(recording.openError);
  } else {
    const Walk walk = walkRecords(recording, mask);
    expected = walk.lines + analysisOutput(mask, walk.events) + completionLine(walk.recordCount);
  }

  std::string actual;
  {
    const CapturedOutput output;
    analyseRecording(kRecordingName, mask, testing::memoryFileApi(recording), reading);
    actual = output.text();
  }
  check(recording.opens == 1, "the file is opened once");
  check(recording.callsOnAClosedHandle == 0, "no file call on a handle that is not open");
  check(recording.closes == (recording.failOpen ? 0 : 1), "an opened file is closed once");
  if (!recording.failOpen) checkOutputShape(actual, mask);
  checkOutput("the scan writes what the records predict", expected, actual);
}

}  // namespace
}  // namespace kumv::fuzz

// The entry that libFuzzer names.
extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const std::uint8_t* data, std::size_t size) {
  kumv::fuzz::testOneInput(data, size);
  return 0;
}
