/*
 * Runs a built program as a child process for end-to-end tests, with standard input fed from a
 * temporary file, standard error captured into another, and standard output sent where the chosen
 * mode says. runKumv creates the temporary files and any pipe, forks, and in the child wires the
 * descriptors, changes directory, optionally drops to nobody, adds environment settings and
 * resource limits, then execs. The parent drives any pipe reading, waits for the child, reads the
 * files back and unlinks them. kumvBinary and kumvStatsBinary locate the two programs, and
 * runKumvStats is shorthand for running kumv-stats on given input.
 */
#include "process_runner.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kumv::testing {

std::string kumvBinary() {
  // When KUMV_BINARY is unset, the relative name "KUMV" is resolved against the current directory.
  const char* path = std::getenv("KUMV_BINARY");
  // Absolute, since a test may run the binary in another directory.
  return std::filesystem::absolute(path != nullptr ? path : "KUMV").string();
}

std::string kumvStatsBinary() {
  // kumv-stats is expected in the same directory as the KUMV binary.
  return (std::filesystem::path(kumvBinary()).parent_path() / "kumv-stats").string();
}

RunResult runKumvStats(const std::vector<std::string>& args, const std::string& input) {
  RunOptions options;
  options.binary = kumvStatsBinary();
  options.standardInput = input;
  return runKumv(args, options);
}

RunResult runKumv(const std::vector<std::string>& args, const RunOptions& options) {
  const StandardOutput mode = options.output;
  const std::string& workingDirectory = options.workingDirectory;
  char outputPath[] = "/tmp/kumv-e2e-XXXXXX";
  const int outputFile = ::mkstemp(outputPath);
  int pipeEnds[2] = {-1, -1};
  // Only the two pipe modes create a pipe; every other mode leaves pipeEnds at -1.
  const bool piped =
      mode == StandardOutput::pipeClosedEarly || mode == StandardOutput::nonBlockingPipeSlowReader;
  // A setup failure returns exit status -1 with empty outputs, as the other early returns below
  // do.
  if (piped && ::pipe(pipeEnds) != 0) return {-1, "", ""};
  // The flag lives on the pipe's open file, so the child's copy has it too.
  if (mode == StandardOutput::nonBlockingPipeSlowReader &&
      ::fcntl(pipeEnds[1], F_SETFL, ::fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK) != 0) {
    return {-1, "", ""};
  }

  const std::string binary = options.binary.empty() ? kumvBinary() : options.binary;
  char errorPath[] = "/tmp/kumv-e2e-err-XXXXXX";
  const int errorFile = ::mkstemp(errorPath);
  char inputPath[] = "/tmp/kumv-e2e-in-XXXXXX";
  const int inputFile = ::mkstemp(inputPath);
  // The write leaves the file offset at the end, which is why the child rewinds inputFile before
  // making it standard input.
  if (errorFile < 0 || inputFile < 0 ||
      ::write(inputFile, options.standardInput.data(), options.standardInput.size()) !=
          static_cast<ssize_t>(options.standardInput.size())) {
    return {-1, "", ""};
  }
  // Run as nobody, the program must be reachable by nobody, and a build tree
  // under root's home (mode 700) is not: a copy in a folder of its own under
  // /tmp is run instead, under the same name in argv[0].
  std::string program = binary;
  std::string programFolder;
  // The copy is made only when unprivileged is asked for and the tests run as root; otherwise the
  // binary path is executed directly.
  if (options.unprivileged && ::geteuid() == 0) {
    char folder[] = "/tmp/kumv-e2e-bin-XXXXXX";
    if (::mkdtemp(folder) == nullptr || ::chmod(folder, 0755) != 0) return {-1, "", ""};
    programFolder = folder;
    program = (std::filesystem::path(folder) / std::filesystem::path(binary).filename()).string();
    std::error_code error;
    std::filesystem::copy_file(binary, program, error);
    if (error || ::chmod(program.c_str(), 0755) != 0) {
      std::filesystem::remove_all(programFolder, error);
      return {-1, "", ""};
    }
  }
  std::vector<char*> argv;
  // argv[0] keeps the original binary path even when the copy under /tmp is the program executed.
  argv.push_back(const_cast<char*>(binary.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    ::lseek(inputFile, 0, SEEK_SET);
    ::dup2(inputFile, STDIN_FILENO);
    ::dup2(errorFile, STDERR_FILENO);
    switch (mode) {
      case StandardOutput::captured:
        ::dup2(outputFile, STDOUT_FILENO);
        break;
      case StandardOutput::deviceFull: {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, STDOUT_FILENO);
        break;
      }
      case StandardOutput::closed:
        ::close(STDOUT_FILENO);
        break;
      case StandardOutput::pipeClosedEarly:
      case StandardOutput::nonBlockingPipeSlowReader:
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        break;
    }
    // Each failing child setup step exits with its own status: 126 for the directory, 125 for the
    // user switch, 124 for a limit, 127 for execv.
    if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    if (options.unprivileged && ::geteuid() == 0) {
      const gid_t nobodyGroup = 65534;
      // Supplementary groups and the group are dropped before the user id, since after setuid the
      // process may no longer change them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(65534) != 0) {
        ::_exit(125);
      }
    }
    // putenv keeps the pointer rather than a copy; the strings in options stay alive until execv
    // replaces the process.
    for (const std::string& setting : options.environment) {
      ::putenv(const_cast<char*>(setting.c_str()));
    }
    for (const ResourceLimit& limit : options.limits) {
      // Soft and hard values are equal, and they are set after the user switch, so they bind the
      // user the program runs as.
      const rlimit value{static_cast<rlim_t>(limit.value), static_cast<rlim_t>(limit.value)};
      if (::setrlimit(limit.resource, &value) != 0) ::_exit(124);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }

  RunResult result{-1, "", ""};
  // whileRunning runs before any pipe reading and before waitpid, so it can feed something the
  // child reads.
  if (options.whileRunning) options.whileRunning();
  if (mode == StandardOutput::pipeClosedEarly) {
    ::close(pipeEnds[1]);
    // Read up to the first line end, then go away like `head -1`.
    char c = 0;
    while (::read(pipeEnds[0], &c, 1) == 1) {
      result.output.push_back(c);
      if (c == '\n') break;
    }
    ::close(pipeEnds[0]);
  } else if (mode == StandardOutput::nonBlockingPipeSlowReader) {
    ::close(pipeEnds[1]);
    // The pause lets the child fill the non-blocking pipe so its writes meet a full pipe before
    // anything drains it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      // Zero means every write end is closed; any error other than EINTR also ends the read.
      if (got <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal leaves exitStatus at -1.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (!programFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(programFolder, ignored);
  }
  // The output file is read only after waitpid, so it holds everything the child wrote.
  if (mode == StandardOutput::captured) {
    std::ifstream in(outputPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.output = text.str();
  }
  ::close(outputFile);
  ::unlink(outputPath);
  {
    std::ifstream in(errorPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    result.errorOutput = text.str();
  }
  ::close(errorFile);
  ::unlink(errorPath);
  ::close(inputFile);
  ::unlink(inputPath);
  return result;
}

}  // namespace kumv::testing
