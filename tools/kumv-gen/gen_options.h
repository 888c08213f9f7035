// The command line of kumv-gen.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "event_generator.h"

namespace kumv::gen {

enum class GenMode { kGenerate, kFromCsv, kHelp, kVersion };

struct GenOptions {
  GenMode mode = GenMode::kGenerate;
  GeneratorSettings generator;
  std::string csvPath;
  std::string outputPath;
  std::uint64_t cutBytes = 0;
};

// Fills `options` from the arguments after the program name; false with a
// one-line `problem` when they do not make a valid request.
bool parseGenOptions(std::span<const char* const> arguments, GenOptions& options,
                     std::string& problem);

// The text of --help.
std::string usageText();

}  // namespace kumv::gen
