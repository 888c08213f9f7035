// Runs the built KUMV binary as a real process, for end-to-end tests.
#pragma once

#include <string>
#include <vector>

namespace kumv::testing {

enum class StandardOutput {
  captured,         // into a file, read back whole
  deviceFull,       // /dev/full: every write fails
  closed,           // no standard output at all
  pipeClosedEarly,  // a pipe whose reader goes away after the first line
};

struct RunResult {
  int exitStatus;  // -1 when the process did not exit normally
  std::string output;
};

// The KUMV binary under test (from the KUMV_BINARY environment variable).
std::string kumvBinary();

struct RunOptions {
  StandardOutput output = StandardOutput::captured;
  std::string workingDirectory;
  // Run as an ordinary user (nobody) when the tests run as root, so that
  // file permissions apply.
  bool unprivileged = false;
};

RunResult runKumv(const std::vector<std::string>& args, const RunOptions& options = {});

}  // namespace kumv::testing
