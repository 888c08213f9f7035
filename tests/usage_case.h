// Command lines kumv-stats refuses with its usage, as tables of cases.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "text_lines.h"

namespace kumv::testing {

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string firstErrorLine;
};

inline void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.name; }

// Exits with 2, writes nothing, and says what is wrong, then the usage line.
inline void expectUsage(const UsageCase& c) {
  const RunResult result = runKumvStats(c.args);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_EQ(result.output, "");
  const auto lines = linesOf(result.errorOutput);
  ASSERT_GE(lines.size(), 2u) << result.errorOutput;
  EXPECT_EQ(lines[0], c.firstErrorLine);
  EXPECT_EQ(lines[1], "Usage: kumv-stats [OPTIONS] FILE...");
}

}  // namespace kumv::testing
