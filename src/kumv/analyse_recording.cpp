#include "kumv/analyse_recording.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "analysis/auto_range_histogram.h"
#include "kumv/dump_line.h"
#include "kumv/frequency_chart.h"
#include "kumv/messages.h"
#include "kumv/statistics_report.h"
#include "kumv/write_line.h"
#include "recording/record_scan.h"

namespace kumv {
namespace {

constexpr std::int32_t kHistogramBins = 100;
constexpr std::int32_t kOutlierCapacity = 10;
constexpr std::uint32_t kOutlierReach = 5;
// Events decoded at a time, into arrays that stay in the first-level cache.
constexpr std::size_t kBatch = 256;

// What KUMV does with each record the scan meets.
class KumvRecords {
 public:
  explicit KumvRecords(OptionMask options)
      : dump_((options & kDumpOption) != 0),
        analyse_((options & (kStatisticsOption | kChartOption)) != 0) {}

  void onEvent(const EventView& event) {
    if (dump_) dumpEvent(event.decode());
    // The event point.
    if (analyse_) {
      dwellTimes_.add(event.dwell());
      millTimes_.add(event.mill());
    }
  }

  void onEvents(const std::uint8_t* records, std::size_t count) {
    if (dump_) {
      for (std::size_t i = 0; i < count; ++i) {
        dumpEvent(EventView(records + i * kEventRecordSize + kHeaderSize).decode());
      }
    }
    if (!analyse_) return;
    // Each histogram takes its values in event order, as one by one.
    std::uint32_t dwells[kBatch];
    std::uint32_t mills[kBatch];
    for (std::size_t at = 0; at < count; at += kBatch) {
      const std::size_t n = std::min(kBatch, count - at);
      decodeTimes(records + at * kEventRecordSize, n, dwells, mills);
      dwellTimes_.add(std::span<const std::uint32_t>(dwells, n));
      millTimes_.add(std::span<const std::uint32_t>(mills, n));
    }
  }

  static void onSkipped(const SkippedRecord& record) {
    if (record.wrongLengthEvent) {
      writeSkippingEventRecord(record.number, record.type, record.length);
    } else {
      writeSkippingRecord(record.number, record.type, record.length);
    }
  }

  AutoRangeHistogram& dwellTimes() { return dwellTimes_; }
  AutoRangeHistogram& millTimes() { return millTimes_; }

 private:
  bool dump_;
  bool analyse_;
  // The start point: both histograms, whatever the mask.
  AutoRangeHistogram dwellTimes_{kHistogramBins, kOutlierCapacity, kOutlierReach};
  AutoRangeHistogram millTimes_{kHistogramBins, kOutlierCapacity, kOutlierReach};
};

// The message that ends the record loop.
void writeScanEnd(const ScanResult& result) {
  switch (result.end) {
    case ScanEnd::endOfFile:
    case ScanEnd::cutByEnd:
      writeLine(kEndOfFile);
      break;
    case ScanEnd::readFailed:
      writeLine(kReadFailed);
      writePlatformError(result.error);
      break;
    case ScanEnd::skipFailed:
      writeSkipFailed(static_cast<std::int32_t>(result.skipDistance));
      writePlatformError(result.error);
      break;
  }
}

}  // namespace

void analyseReader(BlockReader& reader, OptionMask options) {
  KumvRecords records(options);
  const ScanResult result = RecordScanner<KumvRecords>(reader, records).run();
  writeScanEnd(result);
  // The end point.
  if ((options & kStatisticsOption) != 0) {
    reportStatistics(records.dwellTimes(), records.millTimes());
  }
  if ((options & kChartOption) != 0) {
    drawFrequencyChart(records.dwellTimes(), "Dwell Times");
    drawFrequencyChart(records.millTimes(), "Mill Times");
  }
  writeAnalysisCompleted(result.recordCount);
  // The release point is the end of this scope.
}

void analyseRecording(std::string_view fileName, OptionMask options, const platform::FileApi& files,
                      ReadSettings reading) {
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
    BlockReader reader(files, opened.handle, reading);
    analyseReader(reader, options);
  }
  files.close(opened.handle);
}

}  // namespace kumv
