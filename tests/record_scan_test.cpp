// The record scan on its own: what it hands to a consumer and how it tells
// the end, with no program's text in between.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "memory_file.h"
#include "recording/record_scan.h"
#include "recording_builder.h"
#include "test_names.h"
#include "worked_example.h"

namespace kumv {
namespace {

using testing::MemoryFile;
using testing::RecordingBuilder;

// Writes down what the scan hands over, one short line per record.
struct Transcript {
  std::ostringstream lines;
  void onEvent(const EventView& view) {
    const EventRecord e = view.decode();
    lines << "event " << e.stamp << ' ' << e.tid << ' ' << e.evt << ' ' << e.prio << ' ' << e.dwell
          << ' ' << e.mill << '\n';
  }
  void onSkipped(const SkippedRecord& r) {
    lines << "skip " << r.number << " at " << r.offset << ' ' << r.type << ' ' << r.length
          << (r.wrongLengthEvent ? " wrong-length event" : "") << '\n';
  }
};

// The same transcript from runs of whole event records, as the programs
// take them.
struct RunTranscript : Transcript {
  std::size_t runs = 0;
  void onEvents(const std::uint8_t* records, std::size_t count) {
    ++runs;
    for (std::size_t i = 0; i < count; ++i) onEvent(EventView(records + i * 32 + kHeaderSize));
  }
};

// The same again, asking for a pause each time `step` more events came,
// the step changing with each pause.
struct PausingTranscript : RunTranscript {
  std::size_t handed = 0;
  std::size_t limit = 0;
  std::size_t pauses = 0;
  void onEvents(const std::uint8_t* records, std::size_t count) {
    RunTranscript::onEvents(records, count);
    handed += count;
  }
  void onEvent(const EventView& view) {
    Transcript::onEvent(view);
    ++handed;
  }
  bool full() const { return handed >= limit; }
};

// Opens `file` through the in-memory table, scans it into `consumer` and
// closes it.
template <class Consumer>
ScanResult scanFile(MemoryFile& file, ReadSettings reading, Consumer& consumer) {
  const platform::FileApi& api = testing::memoryFileApi(file);
  const platform::OpenResult opened = api.openForReading("rec");
  EXPECT_TRUE(opened.ok);
  if (!opened.ok) return {};
  ScanResult result{};
  {
    BlockReader reader(api, opened.handle, reading);
    result = RecordScanner<Consumer>(reader, consumer).run();
  }
  api.close(opened.handle);
  return result;
}

std::string endName(ScanEnd end) {
  switch (end) {
    case ScanEnd::endOfFile:
      return "end of file";
    case ScanEnd::cutByEnd:
      return "cut by the end";
    case ScanEnd::readFailed:
      return "read failed";
    case ScanEnd::skipFailed:
      return "skip failed";
  }
  return "?";
}

std::string endText(const ScanResult& result) {
  std::ostringstream end;
  end << endName(result.end) << ", " << result.recordCount << " records, at " << result.endOffset
      << ", error " << result.error << ", distance " << result.skipDistance << ", past the end "
      << result.pastEnd;
  return end.str();
}

struct ScanComponentCase {
  const char* name;
  RecordingBuilder recording;
  std::uint64_t failReadsFrom;
  std::uint64_t failSkipsPast;
  std::string transcript;
  std::string end;  // kind, records counted, offset, error, skip distance, past the end
};

void PrintTo(const ScanComponentCase& c, std::ostream* out) { *out << c.name; }

class ScanComponent : public ::testing::TestWithParam<ScanComponentCase> {};

constexpr std::uint64_t kNever = UINT64_MAX;

const char* readAheadName(ReadAhead readAhead) {
  switch (readAhead) {
    case ReadAhead::automatic:
      return "automatic";
    case ReadAhead::never:
      return "plain reads";
    case ReadAhead::inCaller:
      return "ring filled by the scan";
    case ReadAhead::onThread:
      return "ring filled by a thread";
  }
  return "?";
}

constexpr ReadAhead kReadAheads[] = {ReadAhead::never, ReadAhead::inCaller, ReadAhead::onThread};

// Every case on a file and on a pipe in small pieces, with the program's own
// blocks and with blocks of 40 bytes, read plainly and ahead: offsets and
// numbers must not depend on where blocks end or how the file is read.
TEST_P(ScanComponent, HandsOverRecordsAndTellsTheEnd) {
  const ScanComponentCase& c = GetParam();
  for (const bool seekable : {true, false}) {
    // A pipe reads forward over a skip, and reading forward does not fail.
    if (!seekable && c.failSkipsPast != kNever) continue;
    for (const std::size_t blockSize : {BlockReader::kBlockSize, std::size_t{40}}) {
      for (const ReadAhead readAhead : kReadAheads) {
        MemoryFile file;
        file.content = c.recording.data();
        file.seekable = seekable;
        file.readPiece = seekable ? SIZE_MAX : 7;
        file.failReadsFrom = c.failReadsFrom;
        file.failSkipsPast = c.failSkipsPast;
        Transcript transcript;
        const ScanResult result = scanFile(file, ReadSettings{blockSize, readAhead}, transcript);
        const std::string where = std::string(seekable ? "file" : "pipe") + ", block of " +
                                  std::to_string(blockSize) + ", " + readAheadName(readAhead);
        EXPECT_EQ(transcript.lines.str(), c.transcript) << where;
        EXPECT_EQ(endText(result), c.end) << where;
        MemoryFile again = file;
        RunTranscript runs;
        const ScanResult runResult = scanFile(again, ReadSettings{blockSize, readAhead}, runs);
        EXPECT_EQ(runs.lines.str(), c.transcript) << where << ", in runs";
        EXPECT_EQ(endText(runResult), c.end) << where << ", in runs";
      }
    }
  }
  // A recording held in memory, walked in place, cannot fail to be read.
  if (c.failReadsFrom != kNever || c.failSkipsPast != kNever) return;
  const std::vector<std::uint8_t> bytes = c.recording.data();
  BlockReader reader{std::span<const std::uint8_t>(bytes)};
  Transcript transcript;
  const ScanResult result = RecordScanner<Transcript>(reader, transcript).run();
  EXPECT_EQ(transcript.lines.str(), c.transcript) << "in memory";
  EXPECT_EQ(endText(result), c.end) << "in memory";
}

RecordingBuilder twoEvents() {
  return RecordingBuilder().event({1, 2, 3, 4, 5, 6}).event({7, 8, 9, 10, 11, 12});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScanComponent,
    ::testing::Values(
        ScanComponentCase{"Empty", RecordingBuilder(), kNever, kNever, "",
                          "end of file, 0 records, at 0, error 0, distance 0, past the end 0"},
        ScanComponentCase{"WorkedExample", testing::workedExample(), kNever, kNever,
                          "event 1500 7 3 12 250 40\n"
                          "skip 2 at 32 5 12\n"
                          "skip 3 at 44 1 40 wrong-length event\n"
                          "event 640 7 1 12 0 40\n",
                          "end of file, 4 records, at 116, error 0, distance 0, past the end 0"},
        ScanComponentCase{"HeaderCutByTheEnd", twoEvents().cut(29), kNever, kNever,
                          "event 3 1 2 4 5 6\n",
                          "cut by the end, 1 records, at 32, error 0, distance 0, past the end 0"},
        ScanComponentCase{"BodyCutByTheEnd", twoEvents().cut(1), kNever, kNever,
                          "event 3 1 2 4 5 6\n",
                          "cut by the end, 1 records, at 32, error 0, distance 0, past the end 0"},
        ScanComponentCase{"ReadFailsInsideTheSecondBody", twoEvents(), 50, kNever,
                          "event 3 1 2 4 5 6\n",
                          "read failed, 1 records, at 32, error 5, distance 0, past the end 0"},
        ScanComponentCase{"ReadFailsAtTheSecondHeader", twoEvents(), 32, kNever,
                          "event 3 1 2 4 5 6\n",
                          "read failed, 1 records, at 32, error 5, distance 0, past the end 0"},
        ScanComponentCase{"SkipPastTheEndIsNotAFailure",
                          RecordingBuilder().record(9, 100, 0).event({1, 2, 3, 4, 5, 6}), kNever,
                          kNever, "skip 1 at 0 9 100\n",
                          "end of file, 1 records, at 100, error 0, distance 0, past the end 60"},
        // The scan tells how far a skipped record's length passed the end,
        // whether the end was read ahead, sought past or read on to.
        ScanComponentCase{"SkipOntoTheEnd", twoEvents().record(9, 40, 32), kNever, kNever,
                          "event 3 1 2 4 5 6\nevent 9 7 8 10 11 12\nskip 3 at 64 9 40\n",
                          "end of file, 3 records, at 104, error 0, distance 0, past the end 0"},
        ScanComponentCase{"LongSkipCutShort", twoEvents().record(9, 600000, 100000), kNever, kNever,
                          "event 3 1 2 4 5 6\nevent 9 7 8 10 11 12\nskip 3 at 64 9 600000\n",
                          "end of file, 3 records, at 600064, error 0, distance 0, past the end "
                          "499992"},
        ScanComponentCase{"LengthBelowTheHeader", twoEvents().record(9, 3, 0), kNever, kNever,
                          "event 3 1 2 4 5 6\nevent 9 7 8 10 11 12\nskip 3 at 64 9 3\n",
                          "end of file, 3 records, at 4294967363, error 0, distance 0, past the "
                          "end 4294967291"},
        ScanComponentCase{"EventAfterAShortSkip",
                          RecordingBuilder().record(9, 20, 12).event({1, 2, 3, 4, 5, 6}), kNever,
                          kNever, "skip 1 at 0 9 20\nevent 3 1 2 4 5 6\n",
                          "end of file, 2 records, at 52, error 0, distance 0, past the end 0"},
        ScanComponentCase{"SkipFails", twoEvents().record(9, 1000, 100).event({1, 2, 3, 4, 5, 6}),
                          kNever, 200,
                          "event 3 1 2 4 5 6\nevent 9 7 8 10 11 12\nskip 3 at 64 9 1000\n",
                          "skip failed, 2 records, at 64, error 22, distance 992, past the end 0"}),
    testing::caseName);

// A bad spot inside a record that is skipped is never read by plain reads:
// the seek passes over it. Reading ahead meets it first; the failure it
// queues must be passed over by the skip too, not reported.
TEST(ScanReadAhead, SkipPassesOverAFailureReadAhead) {
  const RecordingBuilder recording =
      RecordingBuilder().event({1, 2, 3, 4, 5, 6}).record(9, 600, 592).event({7, 8, 9, 10, 11, 12});
  for (const std::size_t blockSize : {BlockReader::kBlockSize, std::size_t{40}}) {
    for (const ReadAhead readAhead : kReadAheads) {
      MemoryFile file;
      file.content = recording.data();
      file.failReadsFrom = 100;
      file.failReadsUpTo = 400;
      Transcript transcript;
      const ScanResult result = scanFile(file, ReadSettings{blockSize, readAhead}, transcript);
      const std::string where =
          "block of " + std::to_string(blockSize) + ", " + readAheadName(readAhead);
      EXPECT_EQ(transcript.lines.str(),
                "event 3 1 2 4 5 6\nskip 2 at 32 9 600\nevent 9 7 8 10 11 12\n")
          << where;
      EXPECT_EQ(result.end, ScanEnd::endOfFile) << where;
      EXPECT_EQ(result.endOffset, 664u) << where;
    }
  }
}

// A pipe cannot seek past a bad spot: plain reads discard up to it and the
// skip fails there. A failure read ahead must fail the skip just so, not be
// dropped when the seek turns out impossible and read again (a flaky device
// may well read the second time).
TEST(ScanReadAhead, PipeSkipFailsAtAFailureReadAhead) {
  const RecordingBuilder recording =
      RecordingBuilder().event({1, 2, 3, 4, 5, 6}).record(9, 300, 292).event({7, 8, 9, 10, 11, 12});
  for (const std::size_t blockSize : {BlockReader::kBlockSize, std::size_t{40}}) {
    for (const ReadAhead readAhead : kReadAheads) {
      MemoryFile file;
      file.content = recording.data();
      file.seekable = false;
      file.failReadsFrom = 100;
      file.readFailuresLeft = 1;
      Transcript transcript;
      const ScanResult result = scanFile(file, ReadSettings{blockSize, readAhead}, transcript);
      const std::string where =
          "block of " + std::to_string(blockSize) + ", " + readAheadName(readAhead);
      EXPECT_EQ(transcript.lines.str(), "event 3 1 2 4 5 6\nskip 2 at 32 9 300\n") << where;
      EXPECT_EQ(result.end, ScanEnd::skipFailed) << where;
      EXPECT_EQ(result.endOffset, 32u) << where;
      EXPECT_EQ(result.error, 5u) << where;
    }
  }
}

// A file that grows while it is scanned: an end that was read ahead tells
// only that the file ended then. Plain reads meet what was added before the
// scan got there, and so must reading ahead (filled by the scan itself here,
// so that the file grows between two of its reads and nothing races).
struct GrowingFile {
  MemoryFile& file;
  std::vector<std::uint8_t> added;
  std::ostringstream lines;
  void onEvent(const EventView& view) {
    lines << "event " << view.decode().stamp << '\n';
    file.content.insert(file.content.end(), added.begin(), added.end());
    added.clear();
  }
  void onSkipped(const SkippedRecord& r) { lines << "skip at " << r.offset << '\n'; }
};

TEST(ScanReadAhead, MeetsWhatAFileGainedBeforeTheScanGotThere) {
  struct Case {
    const char* name;
    RecordingBuilder recording;
    RecordingBuilder added;
    std::string transcript;
    std::uint64_t endOffset;
  };
  const std::vector<std::uint8_t> twoEventBytes =
      RecordingBuilder().event({1, 2, 3, 4, 5, 6}).event({1, 2, 7, 4, 5, 6}).data();
  const Case cases[] = {
      {"events", RecordingBuilder().event({1, 2, 3, 4, 5, 6}).event({1, 2, 7, 4, 5, 6}),
       RecordingBuilder().event({1, 2, 8, 4, 5, 6}), "event 3\nevent 7\nevent 8\n", 96},
      // The skip lands exactly on the end that was read ahead.
      {"skip onto the end", RecordingBuilder().event({1, 2, 3, 4, 5, 6}).record(5, 48, 40),
       RecordingBuilder().event({1, 2, 8, 4, 5, 6}), "event 3\nskip at 32\nevent 8\n", 112},
      // The second event was cut by the end when it was read ahead, and is
      // whole by the time the scan reaches it.
      {"record completed",
       RecordingBuilder().bytes({twoEventBytes.begin(), twoEventBytes.end() - 10}),
       RecordingBuilder().bytes({twoEventBytes.end() - 10, twoEventBytes.end()}),
       "event 3\nevent 7\n", 64},
  };
  for (const Case& c : cases) {
    for (const std::size_t blockSize : {BlockReader::kBlockSize, std::size_t{40}}) {
      for (const ReadAhead readAhead : {ReadAhead::never, ReadAhead::inCaller}) {
        MemoryFile file;
        file.content = c.recording.data();
        GrowingFile growing{file, c.added.data(), {}};
        const ScanResult result = scanFile(file, ReadSettings{blockSize, readAhead}, growing);
        const std::string where = std::string(c.name) + ", block of " + std::to_string(blockSize) +
                                  ", " + readAheadName(readAhead);
        EXPECT_EQ(growing.lines.str(), c.transcript) << where;
        EXPECT_EQ(result.end, ScanEnd::endOfFile) << where;
        EXPECT_EQ(result.endOffset, c.endOffset) << where;
      }
    }
  }
}

// A regular file whose first read does not fill the block gets no reader
// thread, and is then read as plain reads read it: a read when the scan runs
// dry, never a ring of reads ahead of it (which would hold the scan up on a
// file that hands over what it has, as a pipe does).
struct ReadsAtEachEvent {
  const MemoryFile& file;
  std::ostringstream lines;
  void onEvent(const EventView&) { lines << file.reads << ' '; }
  void onSkipped(const SkippedRecord&) { lines << "skip "; }
};

TEST(ScanReadAhead, FileOfAShortFirstReadIsReadPlainly) {
  RecordingBuilder recording;
  for (std::int32_t i = 0; i < 40; ++i) recording.event({i, 2, 3, 4, 5, 6});
  recording.record(5, 300, 292).event({1, 2, 3, 4, 5, 6});
  for (const std::size_t readPiece : {std::size_t{100}, std::size_t{7}, SIZE_MAX}) {
    std::string plain;
    for (const ReadAhead readAhead : {ReadAhead::never, ReadAhead::automatic}) {
      MemoryFile file;
      file.content = recording.data();
      file.readPiece = readPiece;
      ReadsAtEachEvent reads{file, {}};
      scanFile(file, ReadSettings{BlockReader::kBlockSize, readAhead}, reads);
      if (readAhead == ReadAhead::never) {
        plain = reads.lines.str();
      } else {
        EXPECT_EQ(reads.lines.str(), plain) << "pieces of " << readPiece;
      }
    }
  }
}

// Records longer than the ring, each after a few events: what is read ahead
// of a seek is passed over unused, so after one the ring reads no more ahead
// than plain reads would before the next.
TEST(ScanReadAhead, ReadsLittleMoreThanPlainReadsOverLongRecords) {
  constexpr std::size_t kBlock = 64;
  RecordingBuilder recording;
  for (std::int32_t i = 0; i < 30; ++i) {
    recording.event({i, 2, 3, 4, 5, 6}).event({i, 2, 3, 4, 5, 6});
    recording.record(5, 2000, 1992);
  }
  int plainReads = 0;
  for (const ReadAhead readAhead : kReadAheads) {
    MemoryFile file;
    file.content = recording.data();
    Transcript transcript;
    scanFile(file, ReadSettings{kBlock, readAhead}, transcript);
    if (readAhead == ReadAhead::never) {
      plainReads = file.reads;
      continue;
    }
    // The ring fills up once at the start; the thread may read a block
    // ahead of the scan before each seek.
    const int bound = static_cast<int>(BlockRing::kSlots) +
                      (readAhead == ReadAhead::onThread ? 2 * plainReads : plainReads);
    EXPECT_LE(file.reads, bound) << readAheadName(readAhead) << ", plain reads " << plainReads;
  }
}

// Many recordings of events and skips of every reach, some cut by the end,
// some with a bad spot, read through small blocks: reading ahead, by the
// scan or by a thread racing it, must hand over exactly what plain reads do.
TEST(ScanReadAhead, HandsOverWhatPlainReadsDo) {
  std::mt19937 random(20261212);
  const auto below = [&random](std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(random);
  };
  const auto scanWith = [](MemoryFile& file, ReadSettings reading, auto transcript) {
    const ScanResult result = scanFile(file, reading, transcript);
    std::ostringstream text;
    text << transcript.lines.str() << endName(result.end) << ' ' << result.recordCount << ' '
         << result.endOffset << ' ' << result.error << ' ' << result.skipDistance;
    return text.str();
  };
  for (int round = 0; round < 300; ++round) {
    RecordingBuilder recording;
    // Now and then a run of events longer than the scan hands over at once.
    const std::uint32_t records = below(5) == 0 ? 250 + below(600) : 1 + below(40);
    for (std::uint32_t i = 0; i < records; ++i) {
      if (below(3) != 0) {
        recording.event({static_cast<std::int32_t>(i), 2, 3, 4, below(5000), below(5000)});
      } else {
        // Skips that end inside the block, a block or two on, or far beyond,
        // and now and then a length below 8, which jumps nearly 4 GiB.
        const std::uint32_t reach = below(4) == 0 ? 8 + below(1000) : 8 + below(64);
        if (below(30) == 0) {
          recording.record(5, static_cast<std::int32_t>(below(8)), 0);
        } else {
          recording.record(5, static_cast<std::int32_t>(reach), reach - 8);
        }
      }
    }
    if (below(4) == 0) recording.cut(1 + below(20));
    MemoryFile file;
    file.content = recording.data();
    file.seekable = below(4) != 0;
    if (below(3) == 0) file.readPiece = 1 + below(50);
    if (below(3) == 0) {
      file.failReadsFrom = below(static_cast<std::uint32_t>(file.content.size()) + 1);
      if (below(2) == 0) file.failReadsUpTo = file.failReadsFrom + 1 + below(300);
    }
    // A skip fails only past the end: short of it, whether a skip seeks at
    // all depends on how much was read.
    if (below(6) == 0) file.failSkipsPast = file.content.size() + below(300);
    const std::size_t blockSize = below(4) == 0 ? BlockReader::kBlockSize : 32 + below(200);
    const std::string plain =
        scanWith(file, ReadSettings{blockSize, ReadAhead::never}, Transcript{});
    for (const ReadAhead readAhead :
         {ReadAhead::automatic, ReadAhead::inCaller, ReadAhead::onThread}) {
      EXPECT_EQ(scanWith(file, ReadSettings{blockSize, readAhead}, Transcript{}), plain)
          << "round " << round << ", " << readAheadName(readAhead);
    }
    EXPECT_EQ(scanWith(file, ReadSettings{blockSize, ReadAhead::inCaller}, RunTranscript{}), plain)
        << "round " << round << ", in runs";
    // Paused and resumed at any event, the scan hands over the same and ends
    // the same, each pause at the records handed so far.
    const platform::FileApi& api = testing::memoryFileApi(file);
    const platform::OpenResult opened = api.openForReading("rec");
    ASSERT_TRUE(opened.ok);
    PausingTranscript pausing;
    ScanResult result{};
    {
      BlockReader reader(api, opened.handle, ReadSettings{blockSize, ReadAhead::automatic});
      RecordScanner<PausingTranscript> scanner(reader, pausing);
      for (;;) {
        pausing.limit = pausing.handed + 1 + below(300);
        result = scanner.run();
        if (!result.paused) break;
        ++pausing.pauses;
        EXPECT_GE(pausing.handed, pausing.limit) << "round " << round;
        EXPECT_LT(pausing.handed - pausing.limit, kRunPieceEvents) << "round " << round;
      }
    }
    api.close(opened.handle);
    std::ostringstream text;
    text << pausing.lines.str() << endName(result.end) << ' ' << result.recordCount << ' '
         << result.endOffset << ' ' << result.error << ' ' << result.skipDistance;
    EXPECT_EQ(text.str(), plain) << "round " << round << ", paused " << pausing.pauses << " times";
  }
}

}  // namespace
}  // namespace kumv
