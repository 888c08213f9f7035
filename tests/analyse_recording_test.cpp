/*
 * Runs analyseRecording over an in-memory file and compares the captured standard output, text for
 * text, with what each case expects. A MemoryFile script supplies the bytes and decides how reads,
 * seeks and opens behave: reads cut into small pieces, no seeking, a failing open, read or skip.
 * It also counts opens and closes, so a test can check that a refused name is never opened and
 * that an opened file is closed once. Recordings come from RecordingBuilder, and the table and
 * boundary cases place damaged lengths, cut records and failures at chosen byte offsets.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "kumv/analyse_recording.h"
#include "kumv/dump_line.h"
#include "kumv/messages.h"
#include "kumv/write_line.h"
#include "memory_file.h"
#include "recording/block_reader.h"
#include "recording_builder.h"
#include "test_names.h"
#include "worked_example.h"

namespace kumv {
namespace {

using testing::Event;
using testing::kWorkedExampleDump;
using testing::MemoryFile;
using testing::RecordingBuilder;
using testing::workedExample;

// The expected output ends each line with a newline, because the comparison is byte for byte.
const std::string kEof =
    "MNV0102I: End of File has been reached while reading the Monivex Recording file.\n";

// The count covers skipped records as well as events, so one skip followed by one event reads as
// 2.
std::string completed(long long count) {
  return "MNV0101I: Analysis completed on " + std::to_string(count) + " records.\n";
}

// Builds the expected platform line with the same formatter the program uses, so the test does not
// rely on the system's wording.
std::string platformLine(platform::ErrorCode code) {
  char buffer[kMessageBufferSize];
  formatPlatformError(code, buffer);
  return std::string(buffer) + "\n";
}

// Dumps only, by default, and always passes the name "rec", which is the name an open failure
// quotes.
std::string scan(MemoryFile& script, OptionMask options = kDumpOption) {
  CapturedOutput out;
  analyseRecording("rec", options, testing::memoryFileApi(script));
  return out.text();
}

// The 116-byte size check fails first if the builder changes, before a misleading dump comparison.
TEST(RecordScan, WorkedExampleDump) {
  MemoryFile script{workedExample().data()};
  ASSERT_EQ(script.content.size(), 116u);
  EXPECT_EQ(scan(script), kWorkedExampleDump);
  EXPECT_EQ(script.opens, 1);
  EXPECT_EQ(script.closes, 1);
}

// A non-seekable source whose reads return at most `piece` bytes splits headers and bodies across
// reads; the output must not change.
TEST(RecordScan, PipeDeliveringSmallPiecesGivesTheSameOutput) {
  for (std::size_t piece : {1u, 3u, 7u, 31u}) {
    MemoryFile script{workedExample().data()};
    script.seekable = false;
    script.readPiece = piece;
    EXPECT_EQ(scan(script), kWorkedExampleDump) << "piece " << piece;
  }
}

TEST(RecordScan, RecordsStraddlingBlocksAndLongSkips) {
  // Odd-sized foreign records put events across every block boundary, and a
  // skip longer than the buffered rest must seek (or discard on a pipe).
  RecordingBuilder b;
  std::string expected;
  long long number = 0;
  // `number` counts events and skips alike, so each skip message carries its position in the file:
  // after 1000 events the first foreign record is record 1001. At i == 15999 the foreign record is
  // two blocks plus its header long.
  for (int i = 0; i < 30000; ++i) {
    b.event({i, 2, i, 1, static_cast<std::uint32_t>(i), 5});
    ++number;
    char line[kDumpLineCapacity];
    const EventRecord e{{1, 32}, i, 2, i, 1, static_cast<std::uint32_t>(i), 5};
    expected += std::string(formatDumpLine(e, line)) + "\n";
    if (i % 1000 == 999) {
      const auto length =
          static_cast<std::int32_t>(i == 15999 ? 8 + BlockReader::kBlockSize * 2 : 13);
      // The body is length - 8 bytes, so the next event starts exactly where the stated length
      // says.
      b.record(9, length, static_cast<std::size_t>(length) - 8);
      ++number;
      expected += "MNV0103I: Skipping record " + std::to_string(number) + " of type 9 and length " +
                  std::to_string(length) + ".\n";
    }
  }
  expected += kEof + completed(number);
  // A skip seeks on a file and reads and discards on a pipe; both must give the same text.
  for (bool seekable : {true, false}) {
    MemoryFile script{b.data()};
    script.seekable = seekable;
    EXPECT_EQ(scan(script), expected) << "seekable " << seekable;
  }
}

struct ScanCase {
  const char* name;
  RecordingBuilder recording;
  std::string output;
};

// Names the case in test listings instead of printing the builder's bytes.
void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class ScanCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanCases, WritesExactly) {
  MemoryFile script{GetParam().recording.data()};
  EXPECT_EQ(scan(script), GetParam().output);
}

// Stamp 1500 is dumped zero-padded to seven digits as +0001500.
RecordingBuilder oneEvent() { return RecordingBuilder().event({7, 3, 1500, 12, 250, 40}); }
const std::string kOneEventLine = "+0001500, TID=7, Evt=3, Prio=12, Dwell=250, Mill=40.\n";

// A length below 8 wraps the skip distance to almost 4 GiB, so whatever follows is never read. In
// Length7OnEventType, type 1 with a length that is not the event size gets the MNV0105W warning,
// and the count stays at 1. Evt1MovesDwellIntoStamp shows event 1 dumping its dwell as the stamp
// and Dwell=0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanCases,
    ::testing::Values(
        ScanCase{"EmptyFile", RecordingBuilder(), kEof + completed(0)},
        ScanCase{"HeaderCutAfter1", oneEvent().record(1, 32, 0).cut(7),
                 kOneEventLine + kEof + completed(1)},
        ScanCase{"HeaderCutAfter7", oneEvent().record(1, 32, 0).cut(1),
                 kOneEventLine + kEof + completed(1)},
        ScanCase{"BodyCutShort", oneEvent().event({1, 1, 1, 1, 1, 1}).cut(5),
                 kOneEventLine + kEof + completed(1)},
        ScanCase{"Length8MovesNothing",
                 RecordingBuilder().record(5, 8, 0).event({7, 3, 1500, 12, 250, 40}),
                 "MNV0103I: Skipping record 1 of type 5 and length 8.\n" + kOneEventLine + kEof +
                     completed(2)},
        ScanCase{"LengthPastTheEnd", oneEvent().record(5, 1000, 10),
                 kOneEventLine + "MNV0103I: Skipping record 2 of type 5 and length 1000.\n" + kEof +
                     completed(2)},
        ScanCase{"Length0JumpsFourGiB", oneEvent().record(3, 0, 0).event({7, 3, 1500, 12, 250, 40}),
                 kOneEventLine + "MNV0103I: Skipping record 2 of type 3 and length 0.\n" + kEof +
                     completed(2)},
        ScanCase{"Length7OnEventType",
                 RecordingBuilder().record(1, 7, 0).event({7, 3, 1500, 12, 250, 40}),
                 "MNV0105W: Skipping record 1 of type 1 and length 7.\n" + kEof + completed(1)},
        ScanCase{"NegativeTypeAndLength", RecordingBuilder().record(-2, -1, 0),
                 "MNV0103I: Skipping record 1 of type -2 and length -1.\n" + kEof + completed(1)},
        ScanCase{"StampFormats",
                 RecordingBuilder()
                     .event({1, 2, -42, 3, 4, 5})
                     .event({1, 2, 12345678, 3, 4, 5})
                     .event({-1, 2, -2147483647 - 1, 3, 0xFFFFFFFFu, 0x80000000u}),
                 "+-000042, TID=1, Evt=2, Prio=3, Dwell=4, Mill=5.\n"
                 "+12345678, TID=1, Evt=2, Prio=3, Dwell=4, Mill=5.\n"
                 "+-2147483648, TID=-1, Evt=2, Prio=3, Dwell=-1, Mill=-2147483648.\n" +
                     kEof + completed(3)},
        ScanCase{"Evt1MovesDwellIntoStamp", RecordingBuilder().event({1, 1, 99, 3, 0xFFFFFFFFu, 5}),
                 "+-000001, TID=1, Evt=1, Prio=3, Dwell=0, Mill=5.\n" + kEof + completed(1)}),
    testing::caseName);

// A failed open writes only its two lines: no end-of-file line, no count, and no close.
TEST(RecordScan, FailedOpenWritesTheMessageAndThePlatformLineOnly) {
  MemoryFile script;
  script.failOpen = true;
  script.openError = 13;
  EXPECT_EQ(scan(script, kDumpOption | kStatisticsOption),
            "MNV0100E: Unable to open the requested file 'rec'.\n" + platformLine(13));
  EXPECT_EQ(script.closes, 0);
}

// The name is refused before openForReading is called, so opens stays 0 and the platform line
// carries fileNameTooLongError's code.
TEST(RecordScan, TooLongNameIsRefusedWithoutOpening) {
  MemoryFile script;
  const std::string name(300, 'n');
  CapturedOutput out;
  analyseRecording(name, kDumpOption, testing::memoryFileApi(script));
  EXPECT_EQ(out.text(), "MNV0100E: Unable to open the requested file '" + name + "'.\n" +
                            platformLine(platform::fileNameTooLongError()));
  EXPECT_EQ(script.opens, 0);
}

// A read that fails is reported with its code wherever it cuts the record:
// at a header, inside one or inside a body. Only a clean end, or a record cut
// by the end of the file, reads as the end of the file.
TEST(RecordScan, FailedReadEndsWithCoherenceLostWhereverItCuts) {
  const std::string coherenceLost =
      "MNV0106E: Failed to read the next record in the recording file, coherence lost.\n";
  // The second event's header starts at offset 32, so 36 fails inside that header and 40 at its
  // body. Every case ends the same way: the failure message, code 5, and a count of 1. SIZE_MAX
  // reads whole blocks; 3 cuts reads into small pieces.
  for (const std::uint64_t failAt : {32u, 36u, 40u}) {
    for (const std::size_t piece : {SIZE_MAX, std::size_t{3}}) {
      MemoryFile script{oneEvent().event({1, 2, 3, 4, 5, 6}).data()};
      script.failReadsFrom = failAt;
      script.readPiece = piece;
      EXPECT_EQ(scan(script), kOneEventLine + coherenceLost + platformLine(5) + completed(1))
          << "fails at " << failAt << ", pieces of " << piece;
      EXPECT_EQ(script.closes, 1);
    }
  }
}

// Record and skip ends on every side of a block boundary, with 64-byte blocks
// so that the boundary is easy to place: a foreign record of `lead` bytes at
// offset 0 puts what follows it `lead` bytes into the first block.
constexpr std::size_t kSmallBlock = 64;

struct BoundaryCase {
  const char* name;
  std::int32_t lead;  // length of the foreign record at offset 0
  // UINT64_MAX means reads never fail.
  std::uint64_t failReadsFrom = UINT64_MAX;
};

void PrintTo(const BoundaryCase& c, std::ostream* out) { *out << c.name; }

class BlockBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

// The foreign record sets where the first event starts. With lead 60 the header runs from 60 to
// 68, so 4 bytes fall in each block; with lead 44 the body runs from 52 to 76 and crosses offset
// 64.
TEST_P(BlockBoundaries, ReadAsWithWholeBlocks) {
  const BoundaryCase& c = GetParam();
  const Event first{7, 3, 1500, 12, 250, 40};
  const Event second{8, 4, 1600, 13, 260, 41};
  const RecordingBuilder recording = RecordingBuilder()
                                         .record(5, c.lead, static_cast<std::size_t>(c.lead) - 8)
                                         .event(first)
                                         .event(second);
  std::string expected =
      "MNV0103I: Skipping record 1 of type 5 and length " + std::to_string(c.lead) + ".\n";
  // On a failure only the skip has been counted, because the event whose read failed is not.
  if (c.failReadsFrom == UINT64_MAX) {
    expected +=
        "+0001500, TID=7, Evt=3, Prio=12, Dwell=250, Mill=40.\n"
        "+0001600, TID=8, Evt=4, Prio=13, Dwell=260, Mill=41.\n" +
        kEof + completed(3);
  } else {
    expected +=
        "MNV0106E: Failed to read the next record in the recording file, coherence lost.\n" +
        platformLine(5) + completed(1);
  }
  struct Source {
    const char* name;
    bool seekable;
    std::size_t readPiece;
  };
  // Every source and every read-ahead mode must give the same output as whole blocks read from a
  // file.
  for (const Source source : {Source{"file", true, SIZE_MAX}, Source{"pipe", false, SIZE_MAX},
                              Source{"pipe in pieces", false, 5}}) {
    for (const ReadAhead readAhead :
         {ReadAhead::automatic, ReadAhead::never, ReadAhead::inCaller, ReadAhead::onThread}) {
      MemoryFile script{recording.data()};
      script.seekable = source.seekable;
      script.readPiece = source.readPiece;
      script.failReadsFrom = c.failReadsFrom;
      CapturedOutput out;
      analyseRecording("rec", kDumpOption, testing::memoryFileApi(script),
                       ReadSettings{kSmallBlock, readAhead});
      EXPECT_EQ(out.text(), expected)
          << source.name << ", read-ahead " << static_cast<int>(readAhead);
    }
  }
}

// With lead 64 the event header starts exactly at the block end, which is also where
// ReadFailsAtHeaderOnBlockEnd makes the read fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockBoundaries,
    // A header split after 1 byte is also a skip that ends a byte before the block end.
    ::testing::Values(BoundaryCase{"HeaderSplitAfter1", 63}, BoundaryCase{"HeaderSplitAfter2", 62},
                      BoundaryCase{"HeaderSplitAfter3", 61}, BoundaryCase{"HeaderSplitAfter4", 60},
                      BoundaryCase{"HeaderSplitAfter5", 59}, BoundaryCase{"HeaderSplitAfter6", 58},
                      BoundaryCase{"HeaderSplitAfter7", 57}, BoundaryCase{"BodySplit", 44},
                      BoundaryCase{"SkipEndsAtBlockEnd", 64},
                      BoundaryCase{"SkipEndsAfterBlockEnd", 65},
                      BoundaryCase{"SkipPastTwoBlocks", 200},
                      BoundaryCase{"ReadFailsInsideSplitHeader", 60, 64},
                      BoundaryCase{"ReadFailsInsideSplitBody", 44, 64},
                      BoundaryCase{"ReadFailsAtHeaderOnBlockEnd", 64, 64}),
    testing::caseName);

// Length 0 gives a distance of 0 - 8, which is 0xFFFFFFF8 in 32 bits; the message shows it as a
// signed int32, -8. The failed skip is not counted, so the count is 1, and the 100000-byte record
// is never reached.
TEST(RecordScan, FailedSkipEndsWithCoherenceLost) {
  MemoryFile script{oneEvent().record(5, 0, 0).record(5, 100000, 0).data()};
  script.failSkipsPast = 0;
  EXPECT_EQ(scan(script), kOneEventLine + "MNV0103I: Skipping record 2 of type 5 and length 0.\n" +
                              "MNV0104E: Failed to advance the file pointer in the recording file "
                              "by -8 bytes, coherence lost.\n" +
                              platformLine(22) + completed(1));
}

// Without the statistics or chart options, nothing follows the dump lines except the end and the
// count.
TEST(RecordScan, DumpOnlyWritesNoAnalysis) {
  MemoryFile script{oneEvent().data()};
  EXPECT_EQ(scan(script, kDumpOption), kOneEventLine + kEof + completed(1));
}

// The code is printed with at least four hex digits, so 0 becomes 0x0000 while 0x10000 keeps all
// five. The system's text is checked exactly only off Windows.
TEST(PlatformError, CodeWithAtLeastFourHexDigitsAndTheSystemText) {
  char buffer[kMessageBufferSize];
  formatPlatformError(0x10000, buffer);
  EXPECT_EQ(std::string(buffer).rfind("Platform API Error: 0x10000 - ", 0), 0u) << buffer;
  formatPlatformError(0, buffer);
  EXPECT_EQ(std::string(buffer).rfind("Platform API Error: 0x0000 - ", 0), 0u) << buffer;
#if !defined(_WIN32)
  formatPlatformError(2, buffer);
  EXPECT_STREQ(buffer, "Platform API Error: 0x0002 - No such file or directory.");
#endif
}

}  // namespace
}  // namespace kumv
