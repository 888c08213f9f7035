// Stops the fuzzer on a broken property, so that libFuzzer keeps the input
// as a crash and the corpus replay test fails on it.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kumv::fuzz {

[[noreturn]] inline void fail(std::string_view what) {
  const std::string report = "property broken: " + std::string(what) + '\n';
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

inline void check(bool holds, std::string_view what) {
  if (!holds) fail(what);
}

// Shows where two outputs part, then stops.
[[noreturn]] inline void failOutput(std::string_view what, std::string_view expected,
                                    std::string_view actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  const std::size_t lineStart = expected.substr(0, at).rfind('\n');
  const std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
  const auto show = [from](std::string_view text) {
    const std::string_view rest = text.substr(std::min(from, text.size()));
    return rest.substr(0, std::min<std::size_t>(rest.size(), 400));
  };
  std::string report = "outputs part at byte " + std::to_string(at) + " of " +
                       std::to_string(expected.size()) + " (actual " +
                       std::to_string(actual.size()) + ")\n--- expected:\n";
  report += show(expected);
  report += "\n--- actual:\n";
  report += show(actual);
  report += '\n';
  std::fputs(report.c_str(), stderr);
  fail(what);
}

inline void checkOutput(std::string_view what, std::string_view expected, std::string_view actual) {
  if (expected != actual) failOutput(what, expected, actual);
}

}  // namespace kumv::fuzz
