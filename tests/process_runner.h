// Runs the built KUMV binary as a real process, for end-to-end tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kumv::testing {

enum class StandardOutput {
  captured,         // into a file, read back whole
  deviceFull,       // /dev/full: every write fails
  closed,           // no standard output at all
  pipeClosedEarly,  // a pipe whose reader goes away after the first line
  // A pipe left non-blocking, as a parent sharing it may leave it, read whole
  // by a reader that starts only after a pause, so the pipe fills up first.
  nonBlockingPipeSlowReader,
};

struct RunResult {
  int exitStatus;  // -1 when the process did not exit normally
  std::string output;
  std::string errorOutput;  // standard error, read back whole
};

// A limit the process starts under (setrlimit; POSIX only): both its soft
// and its hard value.
struct ResourceLimit {
  int resource;  // RLIMIT_NOFILE, RLIMIT_NPROC, ...
  std::uint64_t value;
};

struct RunOptions {
  StandardOutput output = StandardOutput::captured;
  std::string workingDirectory;
  // Run as an ordinary user (nobody) when the tests run as root, so that
  // file permissions apply.
  bool unprivileged = false;
  // Called on the test's thread once the process has started, while its
  // output is collected (to feed a pipe that the process reads, say).
  std::function<void()> whileRunning;
  // The program to run: KUMV when empty.
  std::string binary;
  // What the program reads on standard input (from a file), empty by default.
  std::string standardInput;
  // Set once the process runs as the user it runs as.
  std::vector<ResourceLimit> limits;
  // NAME=value settings added to the environment it inherits (POSIX only).
  std::vector<std::string> environment;
};

// The options that differ from the defaults, one at a time.
inline RunOptions outputTo(StandardOutput output) {
  RunOptions options;
  options.output = output;
  return options;
}
inline RunOptions inDirectory(const std::string& directory) {
  RunOptions options;
  options.workingDirectory = directory;
  return options;
}
inline RunOptions asUnprivileged() {
  RunOptions options;
  options.unprivileged = true;
  return options;
}

// The KUMV binary under test (from the KUMV_BINARY environment variable).
std::string kumvBinary();
// The kumv-stats binary under test, beside KUMV.
std::string kumvStatsBinary();

RunResult runKumv(const std::vector<std::string>& args, const RunOptions& options = {});

// kumv-stats with `args`, standard input from `input`.
RunResult runKumvStats(const std::vector<std::string>& args, const std::string& input = {});

}  // namespace kumv::testing
