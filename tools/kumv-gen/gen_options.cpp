#include "gen_options.h"

#include <optional>
#include <string_view>

namespace kumv::gen {
namespace {

// Options that take a value, in the order of the usage text.
enum class Option { kCount, kSeed, kDist, kScale, kSkipEvery, kSentinelEvery, kCut, kOutput, kCsv };

struct OptionName {
  std::string_view name;
  Option option;
};

constexpr OptionName kOptionNames[] = {
    {"-n", Option::kCount},
    {"--seed", Option::kSeed},
    {"--dist", Option::kDist},
    {"--scale", Option::kScale},
    {"--skip-every", Option::kSkipEvery},
    {"--sentinel-every", Option::kSentinelEvery},
    {"--cut", Option::kCut},
    {"-o", Option::kOutput},
    {"--from-csv", Option::kCsv},
};

std::optional<Option> optionFromName(std::string_view name) {
  for (const auto& entry : kOptionNames) {
    if (entry.name == name) return entry.option;
  }
  return std::nullopt;
}

// A plain unsigned decimal from `smallest` to `largest`.
bool parseCount(std::string_view name, std::string_view text, std::uint64_t smallest,
                std::uint64_t largest, std::uint64_t& value, std::string& problem) {
  std::uint64_t result = 0;
  bool tooLarge = false;
  bool isNumber = !text.empty();
  for (char c : text) {
    if (c < '0' || c > '9') {
      isNumber = false;
      break;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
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

}  // namespace

bool parseGenOptions(std::span<const char* const> arguments, GenOptions& options,
                     std::string& problem) {
  options = GenOptions{};
  bool seen[std::size(kOptionNames)] = {};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      options.mode = GenMode::kHelp;
      return true;
    }
    if (argument == "--version") {
      options.mode = GenMode::kVersion;
      return true;
    }
    // "--name=value" as well as "--name value".
    std::string_view name = argument;
    std::optional<std::string_view> value;
    if (argument.starts_with("--") && argument.find('=') != std::string_view::npos) {
      name = argument.substr(0, argument.find('='));
      value = argument.substr(argument.find('=') + 1);
    }
    const auto option = optionFromName(name);
    if (!option) {
      problem = argument.starts_with("-") && argument != "-"
                    ? "unknown option '" + std::string(argument) + "'"
                    : "unexpected argument '" + std::string(argument) + "'";
      return false;
    }
    if (!value) {
      if (i + 1 == arguments.size()) {
        problem = std::string(name) + ": a value is missing";
        return false;
      }
      value = arguments[++i];
    }
    auto& wasSeen = seen[static_cast<std::size_t>(*option)];
    if (wasSeen) {
      problem = std::string(name) + " is given twice";
      return false;
    }
    wasSeen = true;

    auto& generator = options.generator;
    std::uint64_t number = 0;
    switch (*option) {
      case Option::kCount:
        if (!parseCount(name, *value, 0, kMaxEventCount, generator.eventCount, problem)) {
          return false;
        }
        break;
      case Option::kSeed:
        if (!parseCount(name, *value, 0, UINT64_MAX, generator.seed, problem)) return false;
        break;
      case Option::kDist: {
        const auto kind = distributionFromName(*value);
        if (!kind) {
          problem = std::string(name) + ": unknown distribution '" + std::string(*value) +
                    "' (uniform, lognormal, bimodal, longtail, constant)";
          return false;
        }
        generator.distribution = *kind;
        break;
      }
      case Option::kScale:
        if (!parseCount(name, *value, 0, kLargestDrawnValue, number, problem)) return false;
        generator.scale = static_cast<std::uint32_t>(number);
        break;
      case Option::kSkipEvery:
        if (!parseCount(name, *value, 1, kMaxEventCount, generator.skipEvery, problem)) {
          return false;
        }
        break;
      case Option::kSentinelEvery:
        if (!parseCount(name, *value, 1, kMaxEventCount, generator.sentinelEvery, problem)) {
          return false;
        }
        break;
      case Option::kCut:
        if (!parseCount(name, *value, 0, UINT64_MAX, options.cutBytes, problem)) return false;
        break;
      case Option::kOutput:
        options.outputPath = std::string(*value);
        if (options.outputPath.empty()) {
          problem = "-o: the file name is empty";
          return false;
        }
        break;
      case Option::kCsv:
        options.csvPath = std::string(*value);
        if (options.csvPath.empty()) {
          problem = "--from-csv: the file name is empty";
          return false;
        }
        break;
    }
  }

  const auto given = [&](Option option) { return seen[static_cast<std::size_t>(option)]; };
  if (given(Option::kCsv)) {
    options.mode = GenMode::kFromCsv;
    for (const auto& entry : kOptionNames) {
      const bool generatorOnly = entry.option == Option::kCount || entry.option == Option::kSeed ||
                                 entry.option == Option::kDist || entry.option == Option::kScale ||
                                 entry.option == Option::kSkipEvery ||
                                 entry.option == Option::kSentinelEvery;
      if (generatorOnly && given(entry.option)) {
        problem = std::string(entry.name) + " cannot be used with --from-csv";
        return false;
      }
    }
  } else if (!given(Option::kCount)) {
    problem = "say what to write: -n N for random events or --from-csv FILE";
    return false;
  }
  if (!given(Option::kOutput)) {
    problem = "the output is missing: -o FILE (or -o - for standard output)";
    return false;
  }
  return true;
}

std::string usageText() {
  return "Usage: kumv-gen -n N [OPTIONS] -o FILE\n"
         "       kumv-gen --from-csv IN.csv [--cut BYTES] -o FILE\n"
         "Writes a Monivex recording file for KUMV: N random event records, or the\n"
         "events of a CSV file with lines TID,Evt,Stamp,Prio,Dwell,Mill.\n"
         "\n"
         "  -n N                 number of event records\n"
         "  --seed S             seed of the random numbers (default 1); the same seed\n"
         "                       gives the same file on every platform\n"
         "  --dist NAME          distribution of the dwell and mill times (default\n"
         "                       lognormal): uniform, lognormal, bimodal, longtail,\n"
         "                       constant\n"
         "  --scale U            typical dwell and mill time (default 1000)\n"
         "  --skip-every K       a non-event record (type 5) after every K-th event\n"
         "  --sentinel-every M   dwell time FF FF FF FF on every M-th event\n"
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
