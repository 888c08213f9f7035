/*
 * Writes output on Windows in one of three ways: to standard output, in place to a device or named
 * pipe, or into a temporary file beside the target that replaces it on commit. open resets the
 * failure state and picks the route, write sends bytes through handle_, and commit closes the
 * handle and moves the temporary file over the target. abandon closes whatever is open and deletes
 * a leftover temporary file. replaceWholeFile runs open, write and commit in that order.
 */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "platform/output_file.h"

namespace kumv::platform {
namespace {

HANDLE asHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }
FileHandle fromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

// Everything before the last name of `path`, with its separator; "" for a
// bare name.
std::string folderOf(const std::string& path) {
  // Either slash kind separates folders here, so `a\b/c.txt` gives `a\b/`.
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The process ID and attempt number keep names apart: ID 1234 on attempt 2 gives the prefix
// followed by "1234-2".
std::string temporaryName(const char* prefix, int attempt) {
  return prefix + std::to_string(static_cast<unsigned long>(::GetCurrentProcessId())) + "-" +
         std::to_string(attempt);
}

}  // namespace

bool OutputFile::fail(OutputStep step, ErrorCode error) {
  failedStep_ = step;
  error_ = error;
  return false;
}

// Windows cannot remove a file that is still open, so a stopped program
// leaves its temporary file; the target is whole all the same.
bool OutputFile::open(const std::string& path) {
  // Anything left from an earlier open is closed and its temporary file is deleted first.
  abandon();
  targetPath_.clear();
  failedStep_ = OutputStep::none;
  error_ = 0;
  if (path == "-") {
    handle_ = fromHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
    route_ = Route::standardOutput;
    return true;
  }
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(OutputStep::isDirectory, ERROR_DIRECTORY);
  }
  // A name that leads nowhere takes the replacement route. If its folder is missing, creating the
  // temporary file fails there instead.
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    // A device name (NUL, CON) has no attributes on older systems.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return openReplacement(path, nullptr);
    }
  }
  // The existing file must be one the caller may write, as '>' asks; a
  // device or a named pipe is then written directly.
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return openReplacement(path, nullptr);
    }
    return fail(OutputStep::open, error);
  }
  // A device or pipe keeps this handle and is written in place; a disk file is closed again and
  // replaced.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    handle_ = fromHandle(file);
    route_ = Route::direct;
    return true;
  }
  ::CloseHandle(file);
  return openReplacement(path, nullptr);
}

bool OutputFile::openDirectly(const std::string&, bool) { return false; }

// The kept owner and mode are not applied here; the new file gets normal attributes.
bool OutputFile::openReplacement(const std::string& target, const Kept*) {
  targetPath_ = target;
  const std::string folder = folderOf(target);
  HANDLE file = INVALID_HANDLE_VALUE;
  std::string candidate;
  // At most 100 names are tried. Only a name clash moves on to the next one; any other error ends
  // the loop and is reported.
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    candidate = folder + temporaryName(temporaryPrefix_, attempt);
    // Readers may look at the file while it is written; nobody else writes it.
    file = ::CreateFileA(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return fail(OutputStep::create, ::GetLastError());
  handle_ = fromHandle(file);
  temporaryPath_ = candidate;
  route_ = Route::replace;
  return true;
}

bool OutputFile::write(const void* bytes, std::size_t size) {
  const auto* next = static_cast<const char*>(bytes);
  while (size > 0) {
    // Each call writes at most 1 GiB so that the count fits a DWORD, so 3 GiB takes at least three
    // calls.
    const auto part = static_cast<DWORD>(std::min<std::size_t>(size, std::size_t{1} << 30));
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_), next, part, &written, nullptr)) {
      return fail(OutputStep::write, ::GetLastError());
    }
    // A successful write of zero bytes would loop forever, so it counts as a failure.
    if (written == 0) return fail(OutputStep::write, ERROR_WRITE_FAULT);
    next += written;
    size -= written;
  }
  return true;
}

bool OutputFile::commit() {
  const Route route = route_;
  if (route == Route::none) return false;
  if (route == Route::standardOutput) {
    route_ = Route::none;
    handle_ = -1;
    return true;
  }
  const HANDLE file = asHandle(handle_);
  // The handle is cleared before closing so that abandon cannot close it a second time.
  handle_ = -1;
  if (!::CloseHandle(file)) {
    fail(OutputStep::write, ::GetLastError());
    abandon();
    return false;
  }
  if (route == Route::direct) {
    route_ = Route::none;
    return true;
  }
  // The target is replaced only after the temporary file is fully closed; write-through waits
  // until the move reaches the disk.
  if (!::MoveFileExA(temporaryPath_.c_str(), targetPath_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail(OutputStep::replace, ::GetLastError());
    abandon();
    return false;
  }
  temporaryPath_.clear();
  route_ = Route::none;
  return true;
}

void OutputFile::abandon() {
  if (handle_ != -1 && route_ != Route::standardOutput) ::CloseHandle(asHandle(handle_));
  handle_ = -1;
  // The delete comes after the close above, since Windows cannot remove an open file.
  if (!temporaryPath_.empty()) {
    ::DeleteFileA(temporaryPath_.c_str());
    temporaryPath_.clear();
  }
  route_ = Route::none;
}

// The first step that fails stops the chain, and its step and code are returned.
WholeFileResult replaceWholeFile(const std::string& path, const void* bytes, std::size_t size,
                                 const char* temporaryPrefix) {
  OutputFile output(temporaryPrefix);
  if (output.open(path) && output.write(bytes, size) && output.commit()) {
    return {true, OutputStep::none, 0};
  }
  return {false, output.failedStep(), output.error()};
}

}  // namespace kumv::platform
