/*
 * Runs KUMV over one recording. analyseRecording copies the name into a terminated buffer, opens
 * the file and wraps the handle in a BlockReader; analyseReader then drives a RecordScanner with a
 * KumvRecords that dumps events and feeds dwell and mill times to two histograms. After the scan,
 * the end message is written, then the statistics and charts the option mask asks for, then the
 * completion line with the record count. A failed open ends with a message and no scan.
 */
#include "kumv/analyse_recording.h"

#include <cstring>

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

// What KUMV does with each record the scan meets.
class KumvRecords {
 public:
  // Dumping follows the dump option; collecting times follows either the statistics or the chart
  // option, since both read the histograms.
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
  // A recording that reaches end of file and one cut short by its end share the end-of-file
  // message; only the two failures add the platform error.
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
  // The end of the scan is reported before any statistics or charts, and the completion line with
  // the record count comes last.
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
  // One byte past the longest accepted name holds the terminating NUL written below.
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
