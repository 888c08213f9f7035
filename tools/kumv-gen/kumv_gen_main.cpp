// kumv-gen: writes Monivex recording files for trying and measuring KUMV.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "csv_events.h"
#include "event_generator.h"
#include "gen_options.h"
#include "recording_writer.h"

namespace {

constexpr int kExitInputOrOutput = 1;
constexpr int kExitUsage = 2;

// Written by its length: a name may hold any byte.
void report(const std::string& text) {
  const std::string line = "kumv-gen: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The help or the version, said to have failed when standard output
// cannot take it (a full disk, a closed pipe).
int writeOut(const std::string& text) {
  errno = 0;
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return 0;
  const int error = errno;
  report(std::string("cannot write to standard output") +
         (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  return kExitInputOrOutput;
}

int usageError(const std::string& problem) {
  report(problem);
  std::fputs("Try 'kumv-gen --help' for more information.\n", stderr);
  return kExitUsage;
}

bool cutFits(std::uint64_t cutBytes, std::uint64_t size, std::string& problem) {
  if (cutBytes <= size) return true;
  problem = "--cut " + std::to_string(cutBytes) + " is more than the whole recording of " +
            std::to_string(size) + " bytes";
  return false;
}

int finish(kumv::gen::RecordingWriter& writer) {
  if (writer.commit()) return 0;
  report(writer.errorText());
  return kExitInputOrOutput;
}

int generate(const kumv::gen::GenOptions& options) {
  const std::uint64_t size = kumv::gen::recordingSize(options.generator);
  std::string problem;
  if (!cutFits(options.cutBytes, size, problem)) return usageError(problem);
  kumv::gen::RecordingWriter writer;
  if (!writer.open(options.outputPath, size - options.cutBytes) ||
      !kumv::gen::generateRecording(options.generator, writer)) {
    report(writer.errorText());
    return kExitInputOrOutput;
  }
  return finish(writer);
}

// Keeps one event of a stream, encoded; false when memory runs out.
bool holdEvent(const kumv::gen::EventFields& fields, std::vector<std::uint8_t>& held) {
  std::uint8_t bytes[kumv::kEventRecordSize];
  kumv::gen::encodeEvent(fields, bytes);
  try {
    held.insert(held.end(), std::begin(bytes), std::end(bytes));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Every line is checked and the events counted before anything is written.
// A file on disk is then read a second time to write them; a stream (standard
// input, a pipe, a FIFO) can be read only once, so its events are kept in
// memory, 32 bytes each, until its end.
int convertCsv(const kumv::gen::GenOptions& options) {
  using Step = kumv::gen::CsvEventReader::Step;
  kumv::gen::CsvEventReader reader;
  kumv::gen::EventFields fields;
  if (!reader.open(options.csvPath)) {
    report(reader.errorText());
    return kExitInputOrOutput;
  }
  std::vector<std::uint8_t> held;
  std::uint64_t eventCount = 0;
  Step step = Step::kEvent;
  while ((step = reader.next(fields)) == Step::kEvent) {
    ++eventCount;
    if (reader.isStream() && !holdEvent(fields, held)) {
      report("not enough memory to hold the events of " + reader.displayName());
      return kExitInputOrOutput;
    }
  }
  if (step == Step::kError) {
    report(reader.errorText());
    return kExitInputOrOutput;
  }

  const std::uint64_t size = eventCount * kumv::kEventRecordSize;
  std::string problem;
  if (!cutFits(options.cutBytes, size, problem)) return usageError(problem);
  kumv::gen::RecordingWriter writer;
  if (!writer.open(options.outputPath, size - options.cutBytes)) {
    report(writer.errorText());
    return kExitInputOrOutput;
  }
  if (reader.isStream()) {
    if (!writer.append(held.data(), held.size())) {
      report(writer.errorText());
      return kExitInputOrOutput;
    }
    return finish(writer);
  }
  if (!reader.open(options.csvPath)) {
    report(reader.errorText());
    return kExitInputOrOutput;
  }
  std::uint8_t bytes[kumv::kEventRecordSize];
  std::uint64_t written = 0;
  while ((step = reader.next(fields)) == Step::kEvent) {
    kumv::gen::encodeEvent(fields, bytes);
    if (!writer.append(bytes, sizeof bytes)) {
      report(writer.errorText());
      return kExitInputOrOutput;
    }
    ++written;
  }
  if (step == Step::kError || written != eventCount) {
    report(step == Step::kError ? reader.errorText()
                                : "'" + options.csvPath + "' changed while it was read");
    return kExitInputOrOutput;
  }
  return finish(writer);
}

}  // namespace

int main(int argc, char** argv) {
  kumv::gen::GenOptions options;
  std::string problem;
  const std::span<const char* const> arguments(argv + 1, static_cast<std::size_t>(argc - 1));
  if (!kumv::gen::parseGenOptions(arguments, options, problem)) return usageError(problem);
  switch (options.mode) {
    case kumv::gen::GenMode::kHelp:
      return writeOut(kumv::gen::usageText());
    case kumv::gen::GenMode::kVersion:
      return writeOut("kumv-gen (KUMV) " KUMV_GEN_VERSION "\n");
    case kumv::gen::GenMode::kFromCsv:
      return convertCsv(options);
    case kumv::gen::GenMode::kGenerate:
      return generate(options);
  }
  return kExitUsage;
}
