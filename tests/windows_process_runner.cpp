// Windows side of process_runner.h: KUMV.exe as a child process whose
// standard output is a pipe, a handle that refuses writes, or nothing.
#include <windows.h>

#include <cstdlib>
#include <thread>

#include "process_runner.h"

namespace kumv::testing {
namespace {

// One argument as the child's C runtime splits its command line again.
std::string quoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      quoted.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    quoted.push_back(c);
  }
  quoted.append(backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

// A new temporary file's name.
std::string temporaryName() {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  if (::GetTempPathA(sizeof folder, folder) == 0 ||
      ::GetTempFileNameA(folder, "kmv", 0, name) == 0) {
    return {};
  }
  return name;
}

std::string readAll(const std::string& path) {
  std::string text;
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char block[4096];
  DWORD got = 0;
  while (::ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) text.append(block, got);
  ::CloseHandle(file);
  return text;
}

}  // namespace

std::string kumvStatsBinary() {
  // Beside KUMV.exe, with the same kind of path (a Z: path under Wine).
  std::string path = kumvBinary();
  const std::size_t slash = path.find_last_of("/\\");
  path.erase(slash == std::string::npos ? 0 : slash + 1);
  return path + "kumv-stats.exe";
}

RunResult runKumvStats(const std::vector<std::string>& args, const std::string& input) {
  RunOptions options;
  options.binary = kumvStatsBinary();
  options.standardInput = input;
  return runKumv(args, options);
}

std::string kumvBinary() {
  const char* path = std::getenv("KUMV_BINARY");
  return path != nullptr ? path : "KUMV.exe";
}

// `unprivileged` has no meaning here: Windows has no set-user step for a
// child, and Wine does not enforce file ACLs.
RunResult runKumv(const std::vector<std::string>& args, const RunOptions& options) {
  RunResult result{-1, "", ""};
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Standard input from a file that holds what the caller gave, standard
  // error into another, read back at the end.
  const std::string inputPath = temporaryName();
  const std::string errorPath = temporaryName();
  if (inputPath.empty() || errorPath.empty()) return result;
  {
    const HANDLE file = ::CreateFileA(inputPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool ok =
        file != INVALID_HANDLE_VALUE &&
        (options.standardInput.empty() ||
         ::WriteFile(file, options.standardInput.data(),
                     static_cast<DWORD>(options.standardInput.size()), &written, nullptr));
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!ok) return result;
  }
  const HANDLE childInput =
      ::CreateFileA(inputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE childError =
      ::CreateFileA(errorPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE outputRead = nullptr;
  HANDLE childOutput = nullptr;
  switch (options.output) {
    case StandardOutput::captured:
    case StandardOutput::nonBlockingPipeSlowReader:  // no non-blocking anonymous pipes here
    case StandardOutput::pipeClosedEarly:
      if (!::CreatePipe(&outputRead, &childOutput, &inheritable, 0)) return result;
      ::SetHandleInformation(outputRead, HANDLE_FLAG_INHERIT, 0);
      break;
    case StandardOutput::deviceFull:
      // Windows has no /dev/full; a handle opened for reading only refuses
      // every write in the same way.
      childOutput = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      break;
    case StandardOutput::closed:
      break;
  }

  std::string commandLine = quoteArgument(options.binary.empty() ? kumvBinary() : options.binary);
  for (const std::string& a : args) {
    commandLine += ' ';
    commandLine += quoteArgument(a);
  }
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput;
  startup.hStdOutput = childOutput;
  startup.hStdError = childError;
  PROCESS_INFORMATION process{};
  const BOOL created = ::CreateProcessA(
      nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
      options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str(), &startup,
      &process);
  // Only the child may hold the write end, or the pipe never reports its end.
  if (childOutput != nullptr) ::CloseHandle(childOutput);
  ::CloseHandle(childInput);
  ::CloseHandle(childError);
  if (!created) {
    ::DeleteFileA(inputPath.c_str());
    ::DeleteFileA(errorPath.c_str());
    if (outputRead != nullptr) ::CloseHandle(outputRead);
    return result;
  }

  std::thread collector([&] {
    if (outputRead == nullptr) return;
    const bool firstLineOnly = options.output == StandardOutput::pipeClosedEarly;
    char block[4096];
    DWORD got = 0;
    bool lineDone = false;
    while (!lineDone &&
           ::ReadFile(outputRead, block, firstLineOnly ? 1 : sizeof block, &got, nullptr) &&
           got > 0) {
      result.output.append(block, got);
      lineDone = firstLineOnly && block[0] == '\n';
    }
    ::CloseHandle(outputRead);
  });
  if (options.whileRunning) options.whileRunning();
  collector.join();
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.hProcess, &exitCode);
  // A crash ends the process with an NTSTATUS code such as 0xC0000005.
  if (exitCode < 0xC0000000u) result.exitStatus = static_cast<int>(exitCode);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  result.errorOutput = readAll(errorPath);
  ::DeleteFileA(inputPath.c_str());
  ::DeleteFileA(errorPath.c_str());
  return result;
}

}  // namespace kumv::testing
