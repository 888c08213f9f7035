/*
 * Turns the kumv-gen arguments into a GenOptions value, or into a one-line problem. The option
 * table drives CLI11: each name is registered to collect its raw text, so CLI11 only splits the
 * arguments into names and values. The arguments first pass through argumentsForCli11. After the
 * parse, parseGenOptions rejects leftover arguments and repeated options, converts each value with
 * the parse helpers through applyValue, and then checks how the options combine. Help and version
 * end the parse at once with their mode set and no further checks.
 */
#include "gen_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <string_view>
#include <vector>

namespace kumv::gen {
namespace {

// Options that take a value, in the order of the usage text.
enum class Option {
  // Each enumerator's value is also its index in kOptionNames and in the arrays of
  // parseGenOptions, so isGiven relies on the two orders matching.
  kCount,
  kSeed,
  kShape,
  kDist,
  kScale,
  kThreads,
  kEventCodes,
  kSkipEvery,
  kSentinelEvery,
  kSlowDown,
  kCut,
  kCsv,
  kOutput
};

struct OptionName {
  std::string_view name;
  Option option;
  bool randomOnly;   // shapes random events, so it has no place beside --from-csv
  bool fixedByWide;  // the wide shape fixes what it would set
};

// Both flags are read only after every value has been converted, so a value that is allowed alone
// but clashes with another option fails with the clash message, not a value message.
constexpr OptionName kOptionNames[] = {
    {"-n", Option::kCount, true, false},
    {"--seed", Option::kSeed, true, false},
    {"--shape", Option::kShape, true, false},
    {"--dist", Option::kDist, true, true},
    {"--scale", Option::kScale, true, true},
    {"--threads", Option::kThreads, true, true},
    {"--event-codes", Option::kEventCodes, true, true},
    {"--skip-every", Option::kSkipEvery, true, true},
    {"--sentinel-every", Option::kSentinelEvery, true, true},
    {"--slow-down", Option::kSlowDown, true, true},
    {"--cut", Option::kCut, false, false},
    {"--from-csv", Option::kCsv, false, false},
    {"-o", Option::kOutput, false, false},
};

// A plain unsigned decimal from `smallest` to `largest`. CLI11's own number
// conversion follows C's prefixes (010 would be eight), so values reach us
// as text.
bool parseCount(std::string_view name, std::string_view text, std::uint64_t smallest,
                std::uint64_t largest, std::uint64_t& value, std::string& problem) {
  // The digits are read by hand so that only 0-9 count: a sign, a space, a point or an empty text
  // is not a number, and "010" is ten.
  std::uint64_t result = 0;
  bool tooLarge = false;
  bool isNumber = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') {
      isNumber = false;
      break;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // This tests result * 10 + digit > largest without computing it. For largest 100 and text
    // "101", result is 10 when the last 1 arrives and (100 - 1) / 10 is 9, so the text is too
    // large. For "100" the bound is 10 and result 10 passes. After that the loop keeps scanning,
    // so "99999999999999999999x" is still reported as not a number.
    if (result > (largest - digit) / 10) tooLarge = true;
    if (!tooLarge) result = result * 10 + digit;
  }
  if (!isNumber) {
    problem = std::string(name) + ": expected a number, not '" + std::string(text) + "'";
    return false;
  }
  if (tooLarge || result < smallest) {
    problem = std::string(name) + ": " + std::string(text) + " is out of range (" +
              std::to_string(smallest) + " to " + std::to_string(largest) + ")";
    return false;
  }
  value = result;
  return true;
}

bool parse32(std::string_view name, std::string_view text, std::uint32_t smallest,
             std::uint32_t largest, std::uint32_t& value, std::string& problem) {
  std::uint64_t wide = 0;
  // The result fits in 32 bits only because every caller passes a 32-bit largest, which parseCount
  // enforces.
  if (!parseCount(name, text, smallest, largest, wide, problem)) return false;
  value = static_cast<std::uint32_t>(wide);
  return true;
}

// A plain decimal, 2 or 1.5: digits with at most one point between them.
bool parseDecimal(std::string_view text, double& value) {
  const std::size_t point = text.find('.');
  const auto digits = [](std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // substr(0, npos) is the whole text when there is no point. A second point lands in the fraction
  // part and fails digits(), so "1.2.3", ".5", "5." and "1e3" are all refused before from_chars.
  if (text.size() > 30 || !digits(text.substr(0, point)) ||
      (point != std::string_view::npos && !digits(text.substr(point + 1)))) {
    return false;
  }
  // from_chars reads the same on every platform, in no locale.
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  return error == std::errc() && end == text.data() + text.size();
}

// C:P:F, the event code, the percentage of its events and the factor.
bool parseSlowDown(std::string_view name, const std::string& text, SlowDown& slowDown,
                   std::string& problem) {
  // A missing first colon makes second npos too, so the single test below covers both missing
  // colons. For a third colon, as in "3:2:20:1", the factor part is "20:1" and it fails
  // parseDecimal.
  const std::size_t first = text.find(':');
  const std::size_t second = first == std::string::npos ? first : text.find(':', first + 1);
  double percent = 0;
  std::uint64_t code = 0;
  std::string ignored;
  const std::string_view parts{text};
  // parseCount writes its own message to `ignored`, so the caller always gets the one
  // CODE:PERCENT:FACTOR message whichever part failed. Event codes start at 2 here, matching the
  // lowest Evt the generator writes.
  if (second == std::string::npos ||
      !parseCount(name, parts.substr(0, first), 2, 0x7FFFFFFF, code, ignored) ||
      !parseDecimal(parts.substr(first + 1, second - first - 1), percent) ||
      !parseDecimal(parts.substr(second + 1), slowDown.factor) || percent <= 0 || percent > 100 ||
      slowDown.factor <= 0) {
    problem = std::string(name) + ": '" + text +
              "' is not CODE:PERCENT:FACTOR (an event code from 2, a percentage above 0 up to "
              "100, a factor above 0), as 3:2:20";
    return false;
  }
  slowDown.eventCode = static_cast<std::uint32_t>(code);
  // The percentage is stored as a fraction: "3:2:20" gives eventCode 3, share 0.02 and factor 20.
  slowDown.share = percent / 100;
  return true;
}

// The arguments as CLI11 takes them: last first. CLI11 reads an empty
// "--option=" as no value at all and would take the next argument instead;
// here it stays an empty value, the same as "--option ''".
std::vector<std::string> argumentsForCli11(std::span<const char* const> arguments) {
  std::vector<std::string> prepared;
  for (const std::string_view argument : arguments) {
    // The size test needs a name before the '='. "--seed=" (size 7) becomes "--seed" followed by
    // "", while "--=" stays as one argument.
    if (argument.starts_with("--") && argument.size() > 3 &&
        argument.find('=') == argument.size() - 1) {
      prepared.emplace_back(argument.substr(0, argument.size() - 1));
      prepared.emplace_back();
    } else {
      prepared.emplace_back(argument);
    }
  }
  std::reverse(prepared.begin(), prepared.end());
  return prepared;
}

// Sets the one value that `option` stands for.
bool applyValue(Option option, std::string_view name, const std::string& value, GenOptions& options,
                std::string& problem) {
  auto& generator = options.generator;
  switch (option) {
    case Option::kCount:
      return parseCount(name, value, 0, kMaxEventCount, generator.eventCount, problem);
    case Option::kSeed:
      return parseCount(name, value, 0, UINT64_MAX, generator.seed, problem);
    case Option::kShape:
      if (value == "default" || value == "wide") {
        generator.shape = value == "wide" ? RecordingShape::kWide : RecordingShape::kDefault;
        return true;
      }
      problem = std::string(name) + ": unknown shape '" + value + "' (default, wide)";
      return false;
    case Option::kDist: {
      const auto kind = distributionFromName(value);
      if (!kind) {
        problem = std::string(name) + ": unknown distribution '" + value +
                  "' (uniform, lognormal, bimodal, longtail, constant)";
        return false;
      }
      generator.distribution = *kind;
      return true;
    }
    case Option::kScale:
      return parse32(name, value, 0, kLargestDrawnValue, generator.scale, problem);
    case Option::kThreads:
      return parse32(name, value, 1, kMaxThreadCount, generator.threadCount, problem);
    case Option::kEventCodes:
      return parse32(name, value, 1, kMaxEventCodeCount, generator.eventCodeCount, problem);
    case Option::kSkipEvery:
      return parseCount(name, value, 1, kMaxEventCount, generator.skipEvery, problem);
    case Option::kSentinelEvery:
      return parseCount(name, value, 1, kMaxEventCount, generator.sentinelEvery, problem);
    case Option::kSlowDown:
      return parseSlowDown(name, value, generator.slowDown, problem);
    case Option::kCut:
      return parseCount(name, value, 0, UINT64_MAX, options.cutBytes, problem);
    case Option::kCsv:
      options.csvPath = value;
      if (value.empty()) problem = "--from-csv: the file name is empty";
      return !value.empty();
    case Option::kOutput:
      options.outputPath = value;
      if (value.empty()) problem = "-o: the file name is empty";
      return !value.empty();
  }
  return false;
}

}  // namespace

bool parseGenOptions(std::span<const char* const> arguments, GenOptions& options,
                     std::string& problem) {
  // The options are reset first, so nothing from an earlier call or a caller's defaults survives.
  options = GenOptions{};
  CLI::App app("kumv-gen");
  // Arguments that name no option are left for us to report in our words.
  app.allow_extras();
  // CLI11's -h, --help (there by default) and --version stop the parse; the
  // texts they show are ours.
  app.set_version_flag("--version");
  // values[i] receives the text of the last use of kOptionNames[i], and given[i] counts all of its
  // uses.
  std::array<std::string, std::size(kOptionNames)> values;
  std::array<CLI::Option*, std::size(kOptionNames)> given{};
  for (std::size_t i = 0; i < std::size(kOptionNames); ++i) {
    // Every use is kept, so that one given twice can be told.
    given[i] = app.add_option(std::string(kOptionNames[i].name), values[i])
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }

  std::vector<std::string> cliArguments = argumentsForCli11(arguments);
  try {
    app.parse(cliArguments);
  } catch (const CLI::CallForHelp&) {
    options.mode = GenMode::kHelp;
    return true;
  } catch (const CLI::CallForVersion&) {
    options.mode = GenMode::kVersion;
    return true;
  } catch (const CLI::ArgumentMismatch&) {
    // CLI11 runs short of a value only at the end: the last argument is the
    // option that lacks it.
    std::string_view last = arguments.back();
    // With "-n 5 --seed" this reports "--seed: a value is missing". The '=' is cut so that a whole
    // "--seed=..." argument is not echoed.
    problem = std::string(last.substr(0, last.find('='))) + ": a value is missing";
    return false;
  } catch (const CLI::ParseError& error) {
    problem = error.what();
    return false;
  }

  const std::vector<std::string> extras = app.remaining();
  if (!extras.empty()) {
    const std::string& first = extras.front();
    // A lone "-" names standard input or output elsewhere, so here it counts as a stray argument,
    // not an unknown option.
    problem = first.starts_with('-') && first != "-" ? "unknown option '" + first + "'"
                                                     : "unexpected argument '" + first + "'";
    return false;
  }
  for (std::size_t i = 0; i < std::size(kOptionNames); ++i) {
    // Repeats are refused before any value is converted, so "--seed 1 --seed x" reports the
    // repeat, not the bad number.
    if (given[i]->count() > 1) {
      problem = std::string(kOptionNames[i].name) + " is given twice";
      return false;
    }
  }
  // Values are converted in table order, not command-line order. With both "--seed x" and "-n y",
  // the problem reported is the one about -n.
  for (std::size_t i = 0; i < std::size(kOptionNames); ++i) {
    if (given[i]->count() == 1 &&
        !applyValue(kOptionNames[i].option, kOptionNames[i].name, values[i], options, problem)) {
      return false;
    }
  }

  const auto isGiven = [&](Option option) {
    return given[static_cast<std::size_t>(option)]->count() > 0;
  };
  // With --from-csv the mode becomes kFromCsv and -n is refused as random-only. Without it the
  // mode stays kGenerate from the GenOptions default, and -n is required.
  if (isGiven(Option::kCsv)) {
    options.mode = GenMode::kFromCsv;
    for (std::size_t i = 0; i < std::size(kOptionNames); ++i) {
      if (kOptionNames[i].randomOnly && given[i]->count() > 0) {
        problem = std::string(kOptionNames[i].name) + " cannot be used with --from-csv";
        return false;
      }
    }
  } else if (!isGiven(Option::kCount)) {
    problem = "say what to write: -n N for random events or --from-csv FILE";
    return false;
  }
  // shape can only be wide when --from-csv is absent, because --shape is itself random-only.
  if (options.generator.shape == RecordingShape::kWide) {
    for (std::size_t i = 0; i < std::size(kOptionNames); ++i) {
      if (kOptionNames[i].fixedByWide && given[i]->count() > 0) {
        problem = std::string(kOptionNames[i].name) + " cannot be used with --shape wide";
        return false;
      }
    }
  }
  const SlowDown& slow = options.generator.slowDown;
  // The codes written run from 2 to eventCodeCount + 1. With --event-codes 8 that is 2 to 9, so
  // "--slow-down 10:5:2" is refused here; codes below 2 were already refused by parseSlowDown.
  if (slow.eventCode > options.generator.eventCodeCount + 1) {
    problem = "--slow-down: event code " + std::to_string(slow.eventCode) +
              " is not among those written (2 to " +
              std::to_string(options.generator.eventCodeCount + 1) + ")";
    return false;
  }
  // The output is checked last, so every other problem is reported before a missing -o.
  if (!isGiven(Option::kOutput)) {
    problem = "the output is missing: -o FILE (or -o - for standard output)";
    return false;
  }
  return true;
}

// The help text is written by hand, not built from kOptionNames, so its option list and the table
// are kept in step only by editing both. Besides the table's options it lists CLI11's own -h,
// --help and the --version flag set above.
std::string usageText() {
  return "Usage: kumv-gen -n N [OPTIONS] -o FILE\n"
         "       kumv-gen --from-csv IN.csv [--cut BYTES] -o FILE\n"
         "Writes a Monivex recording file for KUMV: N random event records, or the\n"
         "events of a CSV file with lines TID,Evt,Stamp,Prio,Dwell,Mill.\n"
         "\n"
         "  -n N                 number of event records\n"
         "  --seed S             seed of the random numbers (default 1); the same seed\n"
         "                       gives the same file on every platform\n"
         "  --shape NAME         default, or wide: TID 0-63, Evt 2-21, Prio 0-7, dwell\n"
         "                       lognormal around 200, mill even over 0-4999 and one\n"
         "                       event in 1,000 raised by 1,000,000, a 16-byte record\n"
         "                       of type 7 after every 1,000th event; takes only -n,\n"
         "                       --seed, --cut and -o\n"
         "  --dist NAME          distribution of the dwell and mill times (default\n"
         "                       lognormal): uniform, lognormal, bimodal, longtail,\n"
         "                       constant\n"
         "  --scale U            typical dwell and mill time (default 1000)\n"
         "  --threads T          TIDs drawn evenly from 1 to T (default 8)\n"
         "  --event-codes C      Evt drawn evenly from 2 to C+1 (default 8)\n"
         "  --skip-every K       a non-event record (type 5) after every K-th event\n"
         "  --sentinel-every M   dwell time FF FF FF FF on every M-th event\n"
         "  --slow-down C:P:F    multiply the dwell time of P percent of the events of\n"
         "                       code C by F (a regression: 3:2:20), drawn by the seed\n"
         "  --cut BYTES          leave off the last BYTES bytes, ending mid-record\n"
         "  --from-csv IN.csv    convert the events of a CSV file (header optional);\n"
         "                       - for standard input\n"
         "  -o FILE              the recording to write; - for standard output\n"
         "  -h, --help           show this help and exit\n"
         "  --version            show the version and exit\n"
         "A long option also takes its value as --option=VALUE.\n"
         "\n"
         "A regular FILE is replaced only once the recording is complete; a device,\n"
         "FIFO or terminal is written directly.\n"
         "Exit status: 0 on success, 1 for a bad CSV file or an I/O error,\n"
         "2 for a bad command line.\n";
}

}  // namespace kumv::gen
