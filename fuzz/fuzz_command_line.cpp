// The whole program over arbitrary argument vectors, very long arguments
// included. The exit status is 0 or 16 and the output is one of the three
// ends: the usage text (after any switch messages), the missing-name error, or
// a run framed by the banners whose middle is the analysis of the named file
// with the switches given.
//
// Input: the arguments after the program's name, each ended by a zero byte.
// Byte 1 followed by n repeats the argument's last character n more times,
// byte 2 followed by n repeats it 256 * n more times, so that a short input
// can make arguments of any length.
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "kumv/analyse_recording.h"
#include "kumv/messages.h"
#include "kumv/run_driver.h"
#include "kumv/run_settings.h"
#include "kumv/write_line.h"
#include "memory_file.h"

namespace kumv::fuzz {
namespace {

constexpr const char* kKnownName = "worked.kmv";
constexpr std::size_t kMaxArgumentsSize = 1 << 20;

// Four records: an event, a skipped type 5, a type 1 of the wrong length and
// an event 1, 116 bytes in all.
constexpr std::uint8_t kKnownRecording[] = {
    1,  0, 0, 0, 32,   0, 0, 0, 7,  0, 0, 0, 3, 0, 0, 0, 0xDC, 5, 0, 0,
    12, 0, 0, 0, 0xFA, 0, 0, 0, 40, 0, 0, 0,  //
    5,  0, 0, 0, 12,   0, 0, 0, 0,  0, 0, 0,  //
    1,  0, 0, 0, 40,   0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0,
    0,  0, 0, 0, 0,    0, 0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0,  //
    1,  0, 0, 0, 32,   0, 0, 0, 7,  0, 0, 0, 1, 0, 0, 0, 0,    0, 0, 0,
    12, 0, 0, 0, 0x80, 2, 0, 0, 40, 0, 0, 0};
static_assert(sizeof kKnownRecording == 116);

std::vector<std::string> splitArguments(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> arguments;
  if (bytes.empty()) return arguments;
  arguments.emplace_back();
  std::size_t total = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string& argument = arguments.back();
    const std::uint8_t byte = bytes[i];
    if (byte == 0) {
      arguments.emplace_back();
    } else if ((byte == 1 || byte == 2) && i + 1 < bytes.size()) {
      const std::size_t times = byte == 1 ? bytes[i + 1] : std::size_t{256} * bytes[i + 1];
      ++i;
      if (total + times > kMaxArgumentsSize) continue;
      argument.append(times, argument.empty() ? 'x' : argument.back());
      total += times;
    } else {
      argument.push_back(static_cast<char>(byte));
      ++total;
    }
  }
  return arguments;
}

std::string usageText() {
  const CapturedOutput output;
  printUsage();
  return output.text();
}

std::string invalidSwitchLine(std::string_view argument) {
  std::string line = "MNV0002E: Invalid program switch '";
  line += argument;
  line += "' has been ignored.";
  // The message buffer holds 511 characters.
  if (line.size() > kMessageBufferSize - 1) line.resize(kMessageBufferSize - 1);
  return line + '\n';
}

struct Outcome {
  int status;
  std::string output;
};

// What the command line must lead to.
Outcome expectedOutcome(const std::vector<std::string>& arguments, const platform::FileApi& files) {
  if (arguments.empty()) return {kExitSuccess, usageText()};
  const std::string& first = arguments.front();
  if (!first.empty() && first[0] == '-') {
    if (first.size() > 1 && first[1] == '?') return {kExitSuccess, usageText()};
    return {kExitMissingFileName, std::string(kMissingFileName) + '\n' + usageText() +
                                      std::string(kUnableToStart) + '\n'};
  }
  std::string messages;
  OptionMask mask = 0;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || argument[0] != '-') continue;
    // A switch argument longer than the work buffer is refused whatever its letter.
    if (argument.size() > kMaxArgumentLength) {
      messages += invalidSwitchLine(argument);
      continue;
    }
    switch (argument.size() > 1 ? argument[1] : '\0') {
      case '?':
        return {kExitSuccess, messages + usageText()};
      case 'D':
      case 'd':
        mask |= kDumpOption;
        break;
      case 'S':
      case 's':
        mask |= kStatisticsOption;
        break;
      case 'C':
      case 'c':
        mask |= kChartOption;
        break;
      default:
        messages += invalidSwitchLine(argument);
        break;
    }
  }
  if (mask == 0) mask = kStatisticsOption;
  std::string analysis;
  {
    const CapturedOutput output;
    analyseRecording(first, mask, files);
    analysis = output.text();
  }
  const std::string banner = "Kuvo Monivex Analyser (KUMNV) Version: 1.0.1 build: 03";
  return {kExitSuccess, messages + banner + " analysing: " + first + "\n\n\n" + analysis + "\n\n" +
                            banner + " analysis completed.\n"};
}

void testOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> arguments =
      splitArguments(std::span<const std::uint8_t>(data, size));
  std::vector<const char*> argv{"KUMV"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size() - 1);

  testing::MemoryFile recording;
  recording.content.assign(std::begin(kKnownRecording), std::end(kKnownRecording));
  recording.onlyName = kKnownName;
  recording.regularFile = false;
  const platform::FileApi& files = testing::memoryFileApi(recording);
  const Outcome expected = expectedOutcome(arguments, files);

  int status = -1;
  std::string output;
  {
    const CapturedOutput captured;
    status = runProgram(argc, argv.data(), files);
    output = captured.text();
  }
  check(status == kExitSuccess || status == kExitMissingFileName, "the exit status is 0 or 16");
  check(status == expected.status, "the exit status of this end");
  checkOutput("the output of this end", expected.output, output);
  check(recording.closes == 0 || recording.closes == recording.opens,
        "every file opened is closed");
  check(recording.callsOnAClosedHandle == 0, "no file call on a handle that is not open");
}

}  // namespace
}  // namespace kumv::fuzz

// The entry that libFuzzer names.
extern "C" int LLVMFuzzerTestOneInput(  // NOLINT(readability-identifier-naming)
    const std::uint8_t* data, std::size_t size) {
  kumv::fuzz::testOneInput(data, size);
  return 0;
}
