#include <climits>

#include <windows.h>

#include "platform/file_access.h"

namespace kumv::platform {
namespace {

HANDLE toHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

OpenResult openForReading(const char* path) {
  // Read access only: the tool never writes the file, so a read-only file
  // must open. Sharing delete as well lets the writer rotate or delete the
  // recording while it is read, as on POSIX. The file is read once from
  // start to end, so the system is told at open to read ahead. A directory
  // fails here with access denied, since it would need
  // FILE_FLAG_BACKUP_SEMANTICS.
  const HANDLE file = ::CreateFileA(
      path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {false, -1, ::GetLastError()};
  return {true, reinterpret_cast<FileHandle>(file), 0};
}

ReadResult readSome(FileHandle file, void* dest, std::size_t size) {
  const auto want = static_cast<DWORD>(size > MAXDWORD ? MAXDWORD : size);
  DWORD got = 0;
  if (::ReadFile(toHandle(file), dest, want, &got, nullptr)) return {true, got, 0};
  const DWORD error = ::GetLastError();
  // The writer of a pipe has closed its end, or the server of a named pipe
  // has disconnected it: either is the end of the file.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return {true, 0, 0};
  return {false, 0, error};
}

SkipResult skipForward(FileHandle file, std::uint64_t distance) {
  // SetFilePointerEx is undefined on pipes and character devices.
  if (::GetFileType(toHandle(file)) != FILE_TYPE_DISK) return {SkipOutcome::notSeekable, 0, 0};
  if (distance > static_cast<std::uint64_t>(LLONG_MAX)) {
    return {SkipOutcome::failed, ERROR_ARITHMETIC_OVERFLOW, 0};
  }
  LARGE_INTEGER move{};
  move.QuadPart = static_cast<LONGLONG>(distance);
  // Moving past the end is allowed; the next read then meets the end, and
  // the size tells how far past it the move went.
  LARGE_INTEGER position{};
  if (::SetFilePointerEx(toHandle(file), move, &position, FILE_CURRENT)) {
    LARGE_INTEGER size{};
    const bool beyond =
        ::GetFileSizeEx(toHandle(file), &size) != 0 && position.QuadPart > size.QuadPart;
    return {SkipOutcome::moved, 0,
            beyond ? static_cast<std::uint64_t>(position.QuadPart - size.QuadPart) : 0};
  }
  return {SkipOutcome::failed, ::GetLastError(), 0};
}

void closeFile(FileHandle file) { ::CloseHandle(toHandle(file)); }

// Windows takes the read-ahead hint only when the file is opened, and
// openForReading gives it (FILE_FLAG_SEQUENTIAL_SCAN).
void adviseSequential(FileHandle) {}

bool isRegularFile(FileHandle file) { return ::GetFileType(toHandle(file)) == FILE_TYPE_DISK; }

constexpr FileApi kSystemFileApi{openForReading, readSome,         skipForward,
                                 closeFile,      adviseSequential, isRegularFile};

}  // namespace

const FileApi& systemFileApi() { return kSystemFileApi; }

ErrorCode fileNameTooLongError() { return ERROR_FILENAME_EXCED_RANGE; }

}  // namespace kumv::platform
