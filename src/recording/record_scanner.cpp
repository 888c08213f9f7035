#include "recording/record_scanner.h"

#include <cstring>

#include "analysis/auto_range_histogram.h"
#include "analysis/frequency_chart.h"
#include "analysis/statistics_report.h"
#include "driver/messages.h"
#include "driver/write_line.h"
#include "recording/block_reader.h"
#include "recording/dump_line.h"
#include "recording/record_format.h"

namespace kumv {
namespace {

constexpr std::int32_t kHistogramBins = 100;
constexpr std::int32_t kOutlierCapacity = 10;
constexpr std::uint32_t kOutlierReach = 5;

bool isEventHeader(const RecordHeader& header) {
  return header.type == kEventType && header.length == static_cast<std::int32_t>(kEventRecordSize);
}

// The dump line, then the event point, for the event whose 24 bytes after
// the header are `body`. The analysis needs only the two durations, so the
// whole record is decoded only for the dump.
inline void acceptEvent(const RecordHeader& header, const std::uint8_t* body, bool dump,
                        bool analyse, AutoRangeHistogram& dwellTimes,
                        AutoRangeHistogram& millTimes) {
  if (dump) {
    EventRecord event = decodeEvent(header, body);
    applyStampInDwell(event);
    dumpEvent(event);
  }
  if (analyse) {
    const bool stampInDwell =
        static_cast<std::int32_t>(loadLittleEndian32(body + kEvtOffset)) == kStampInDwellEvent;
    dwellTimes.add(stampInDwell ? 0 : loadLittleEndian32(body + kDwellOffset));
    millTimes.add(loadLittleEndian32(body + kMillOffset));
  }
}

// The end of the record loop at a record that could not be read whole.
void writeScanEnd(BlockReader::Status status, platform::ErrorCode error) {
  if (status == BlockReader::Status::failed) {
    writeLine(kReadFailed);
    writePlatformError(error);
  } else {
    writeLine(kEndOfFile);
  }
}

}  // namespace

void analyseRecording(std::string_view fileName, OptionMask options, const platform::FileApi& files,
                      std::size_t blockSize) {
  // A name too long to hold is refused as the system refuses such names.
  if (fileName.size() > kMaxArgumentLength) {
    writeOpenFailed(fileName);
    writePlatformError(platform::fileNameTooLongError());
    return;
  }
  char path[kMaxArgumentLength + 1];
  std::memcpy(path, fileName.data(), fileName.size());
  path[fileName.size()] = '\0';

  const platform::OpenResult opened = files.openForReading(path);
  if (!opened.ok) {
    writeOpenFailed(fileName);
    writePlatformError(opened.error);
    return;
  }
  files.adviseSequential(opened.handle);
  {
    BlockReader reader(files, opened.handle, blockSize);
    RecordScanner(reader, options).run();
  }
  files.close(opened.handle);
}

void RecordScanner::run() {
  // The start point: both histograms, whatever the mask.
  auto dwellTimes =
      std::make_unique<AutoRangeHistogram>(kHistogramBins, kOutlierCapacity, kOutlierReach);
  auto millTimes =
      std::make_unique<AutoRangeHistogram>(kHistogramBins, kOutlierCapacity, kOutlierReach);
  const bool dump = (options_ & kDumpOption) != 0;
  const bool analyse = (options_ & (kStatisticsOption | kChartOption)) != 0;

  // Counted in 64 bits so that the count stays true past 2^31 - 1 records;
  // the record number is always one more.
  std::int64_t recordCount = 0;
  BlockReader::Status status = BlockReader::Status::complete;
  platform::ErrorCode error = 0;
  for (;;) {
    // Whole event records already read ahead go through here; anything else
    // (a skip, a record cut by the end of the block) takes the path below.
    const std::uint8_t* const begin = reader_.bufferedBegin();
    const std::uint8_t* const end = reader_.bufferedEnd();
    const std::uint8_t* record = begin;
    while (static_cast<std::size_t>(end - record) >= kEventRecordSize) {
      const RecordHeader header = decodeHeader(record);
      if (!isEventHeader(header)) break;
      acceptEvent(header, record + kHeaderSize, dump, analyse, *dwellTimes, *millTimes);
      record += kEventRecordSize;
      ++recordCount;
    }
    reader_.consume(static_cast<std::size_t>(record - begin));

    const std::uint8_t* headerBytes = reader_.take(kHeaderSize, status, error);
    if (headerBytes == nullptr) {
      // A read that failed is reported as such wherever the record is cut:
      // blocks hold whole events, so most read errors surface at a header.
      writeScanEnd(status, error);
      break;
    }
    const RecordHeader header = decodeHeader(headerBytes);
    if (!isEventHeader(header)) {
      if (header.type != kEventType) {
        writeSkippingRecord(recordCount + 1, header.type, header.length);
      } else {
        writeSkippingEventRecord(recordCount + 1, header.type, header.length);
      }
      // Length - 8 in 32 bits: a length below 8 skips almost 4 GiB forward,
      // never back onto the same header.
      const std::uint32_t distance =
          static_cast<std::uint32_t>(header.length) - static_cast<std::uint32_t>(kHeaderSize);
      if (!reader_.skip(distance, error)) {
        writeSkipFailed(static_cast<std::int32_t>(distance));
        writePlatformError(error);
        break;
      }
      ++recordCount;
      continue;
    }

    const std::uint8_t* body = reader_.take(kEventBodySize, status, error);
    if (body == nullptr) {
      writeScanEnd(status, error);
      break;
    }
    acceptEvent(header, body, dump, analyse, *dwellTimes, *millTimes);
    ++recordCount;
  }

  // The end point.
  if ((options_ & kStatisticsOption) != 0) reportStatistics(*dwellTimes, *millTimes);
  if ((options_ & kChartOption) != 0) {
    drawFrequencyChart(*dwellTimes, "Dwell Times");
    drawFrequencyChart(*millTimes, "Mill Times");
  }
  writeAnalysisCompleted(recordCount);
  // The release point.
  dwellTimes.reset();
  millTimes.reset();
}

}  // namespace kumv
