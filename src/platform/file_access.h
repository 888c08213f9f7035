// Reading a recording file through the operating system.
//
// The functions are reached through a table (FileApi) so that tests and the
// fuzzer can put failing or in-memory files in place of the real ones.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kumv::platform {

// The operating system's code for the last failed call (errno, GetLastError).
using ErrorCode = std::uint32_t;

// A file descriptor on POSIX, a HANDLE on Windows, or whatever a test API uses.
using FileHandle = std::intptr_t;

struct OpenResult {
  bool ok;
  FileHandle handle;
  ErrorCode error;  // valid when !ok
};

struct ReadResult {
  bool ok;
  std::size_t bytesRead;  // 0 with ok at the end of the file
  ErrorCode error;        // valid when !ok
};

enum class SkipOutcome {
  moved,        // the position is now `distance` bytes further on, maybe past the end
  failed,       // the move failed; see error
  notSeekable,  // the file cannot seek (pipe, FIFO, terminal): read and discard instead
};

struct SkipResult {
  SkipOutcome outcome;
  ErrorCode error;  // valid when outcome is failed
  // With moved: how far the new position lies past the end of the file; 0
  // where it is within the file or at its end.
  std::uint64_t pastEnd;
};

struct FileApi {
  // Opens an existing file for reading only. Directories are refused.
  OpenResult (*openForReading)(const char* path);
  // Reads up to `size` bytes; may return fewer before the end (pipes).
  ReadResult (*read)(FileHandle file, void* dest, std::size_t size);
  // Moves the position forward from the current one by a 64-bit distance.
  SkipResult (*skipForward)(FileHandle file, std::uint64_t distance);
  void (*close)(FileHandle file);
  // Hints that the file will be read once from start to end (read-ahead).
  void (*adviseSequential)(FileHandle file);
  // Whether the file is a regular one on a disk, which can be read ahead of
  // the reader; a pipe, FIFO, terminal or device is not.
  bool (*isRegularFile)(FileHandle file);
};

// The operating system's file access.
const FileApi& systemFileApi();

// The code the system uses for a file name that is too long.
ErrorCode fileNameTooLongError();

}  // namespace kumv::platform
