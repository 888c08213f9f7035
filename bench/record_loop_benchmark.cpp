// The record loop of each program over a recording held in memory, on one
// core: events per second of the scan and the analysis alone, without the
// cost of reading the file. The recording (2^19 events, 16 MiB, so that a
// field passes the 65,536 values after which kumv-stats tallies it) is
// walked in place.
//   shape:0  events only, dwell and mill log-normal, 8 TIDs and 8 codes;
//   shape:1  wide: dwell log-normal around 200, mill uniform 0-4,999 with one
//            in 1,000 raised by 1,000,000, TID 0-63, Evt 2-21, Prio 0-7 and a
//            16-byte record of another type after every 1,000 events.
// scanWithStatistics reads 128 MiB of the first shape through the file table
// instead, block by block into the ring as a file is read: most of its time
// is the copy out of memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "kumv/analyse_recording.h"
#include "kumv/write_line.h"
#include "kumv_stats/input/summarise_recording.h"
#include "memory_file.h"
#include "recording/block_reader.h"
#include "recording/record_format.h"

namespace {

constexpr std::size_t kEvents = std::size_t{1} << 19;  // 16 MiB of events

void appendEvent(std::vector<std::uint8_t>& out, const std::uint32_t (&fields)[6]) {
  const std::size_t at = out.size();
  out.resize(at + kumv::kEventRecordSize);
  kumv::storeLittleEndian32(1, &out[at]);
  kumv::storeLittleEndian32(32, &out[at + 4]);
  for (int f = 0; f < 6; ++f) kumv::storeLittleEndian32(fields[f], &out[at + 8 + 4 * f]);
}

std::vector<std::uint8_t> makeRecording(int shape) {
  std::mt19937_64 random(1);
  std::vector<std::uint8_t> out;
  out.reserve(kEvents * kumv::kEventRecordSize + kEvents / 1000 * 16);
  if (shape == 0) {
    std::lognormal_distribution<double> latency(7.0, 0.5);
    for (std::size_t i = 0; i < kEvents; ++i) {
      const std::uint32_t fields[6] = {static_cast<std::uint32_t>(1 + i % 8),
                                       static_cast<std::uint32_t>(2 + (i / 8) % 8),
                                       static_cast<std::uint32_t>(i),
                                       7,
                                       static_cast<std::uint32_t>(latency(random)),
                                       static_cast<std::uint32_t>(latency(random) / 3)};
      appendEvent(out, fields);
    }
    return out;
  }
  std::lognormal_distribution<double> dwell(std::log(200.0), 0.5);
  std::uniform_int_distribution<std::uint32_t> mill(0, 4999);
  for (std::size_t i = 0; i < kEvents; ++i) {
    const auto bits = random();
    const std::uint32_t fields[6] = {static_cast<std::uint32_t>(bits & 63),
                                     static_cast<std::uint32_t>(2 + (bits >> 6) % 20),
                                     static_cast<std::uint32_t>(i),
                                     static_cast<std::uint32_t>((bits >> 16) & 7),
                                     static_cast<std::uint32_t>(dwell(random)),
                                     mill(random) + (i % 1000 == 999 ? 1000000u : 0u)};
    appendEvent(out, fields);
    if (i % 1000 == 999) {
      const std::size_t at = out.size();
      out.resize(at + 16);
      kumv::storeLittleEndian32(7, &out[at]);
      kumv::storeLittleEndian32(16, &out[at + 4]);
    }
  }
  return out;
}

const std::vector<std::uint8_t>& recording(int shape) {
  static const std::vector<std::uint8_t> shapes[2] = {makeRecording(0), makeRecording(1)};
  return shapes[shape];
}

void countEvents(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kEvents));
  state.SetBytesProcessed(
      state.iterations() *
      static_cast<std::int64_t>(recording(static_cast<int>(state.range(0))).size()));
}

// KUMV -S (mask 2) or -S -C (mask 6).
void kumvLoop(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = recording(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    kumv::CapturedOutput output;
    kumv::BlockReader reader{std::span<const std::uint8_t>(bytes)};
    kumv::analyseReader(reader, static_cast<kumv::OptionMask>(state.range(1)));
    benchmark::DoNotOptimize(output.text().size());
  }
  countEvents(state);
}

// kumv-stats without a grouping (by:0), --by evt (1) or --by tid (2).
void statsLoop(benchmark::State& state) {
  const std::vector<std::uint8_t>& bytes = recording(static_cast<int>(state.range(0)));
  kumv::stats::ScanSettings settings;
  if (state.range(1) == 1) settings.grouping = {kumv::stats::GroupField::evt};
  if (state.range(1) == 2) settings.grouping = {kumv::stats::GroupField::tid};
  for (auto _ : state) {
    kumv::BlockReader reader{std::span<const std::uint8_t>(bytes)};
    const kumv::stats::Summary summary = kumv::stats::summariseReader("memory", settings, reader);
    benchmark::DoNotOptimize(summary.groups.size());
  }
  countEvents(state);
}

kumv::testing::MemoryFile memoryFile;

void scanWithStatistics(benchmark::State& state) {
  if (memoryFile.content.empty()) {
    // 128 MiB: eight copies of the 16 MiB recording.
    for (int i = 0; i < 8; ++i) {
      memoryFile.content.insert(memoryFile.content.end(), recording(0).begin(), recording(0).end());
    }
  }
  for (auto _ : state) {
    kumv::CapturedOutput output;
    const kumv::ReadSettings reading{kumv::ReadSettings::kBlockSize, state.range(1) != 0
                                                                         ? kumv::ReadAhead::onThread
                                                                         : kumv::ReadAhead::never};
    kumv::analyseRecording("memory", static_cast<kumv::OptionMask>(state.range(0)),
                           kumv::testing::memoryFileApi(memoryFile), reading);
    benchmark::DoNotOptimize(output.text().size());
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(memoryFile.content.size()));
}

}  // namespace

BENCHMARK(kumvLoop)
    ->ArgsProduct({{0, 1}, {2, 6}})
    ->ArgNames({"shape", "mask"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(statsLoop)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"shape", "by"})
    ->Unit(benchmark::kMillisecond);
// Wall time: the processor time of the benchmark's thread leaves out the
// reader thread's reads, and so would flatter reading ahead.
BENCHMARK(scanWithStatistics)
    ->ArgsProduct({{2, 6}, {0, 1}})
    ->ArgNames({"mask", "thread"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
