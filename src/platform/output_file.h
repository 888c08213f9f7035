// Writing a file so that a failed or stopped run leaves the old one whole.
//
// The place written to is chosen by what its name stands for:
//   "-"                    standard output;
//   a regular file or a    a temporary file in the same folder, which replaces
//   name not yet in use    the file only once it is complete (a symbolic link
//                          is followed and its target replaced, keeping the
//                          target's permission bits and, for root, its owner);
//   anything else          written directly, in order: a device, a FIFO, a
//                          terminal, /dev/stdout over a pipe.
// An existing file is replaced only if the caller may write it, as the
// shell's '>' would: the rename itself needs only the folder's permission.
// On POSIX systems the temporary file is removed when SIGINT, SIGTERM, SIGHUP
// or SIGXFSZ stops the program; one output file is open at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file_access.h"

namespace kumv::platform {

// The step at which an output failed, for the caller's message.
enum class OutputStep {
  none,
  isDirectory,      // the name is a folder
  create,           // the temporary file or the target's name
  open,             // the existing file: not writable by the caller, or a device
  keepPermissions,  // the replaced file's mode or owner
  write,
  replace,  // the rename over the target
};

class OutputFile {
 public:
  // `temporaryPrefix` starts the names of the temporary files (".kumv-gen-").
  explicit OutputFile(const char* temporaryPrefix) : temporaryPrefix_(temporaryPrefix) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abandon(); }

  // False with failedStep() and error() set when the place cannot be opened
  // or created.
  bool open(const std::string& path);

  // Writes all of `bytes`, waiting while a non-blocking output is full.
  bool write(const void* bytes, std::size_t size);

  // Closes the output and puts a temporary file in place.
  bool commit();

  // Closes the output and drops the temporary file, if any.
  void abandon();

  bool toStandardOutput() const { return route_ == Route::standardOutput; }
  OutputStep failedStep() const { return failedStep_; }
  ErrorCode error() const { return error_; }

 private:
  enum class Route { none, standardOutput, direct, replace };

  // What a replaced file passes on to the file that replaces it.
  struct Kept {
    std::uint32_t mode = 0;  // permission bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
  };

  bool fail(OutputStep step, ErrorCode error);
  bool openDirectly(const std::string& path, bool truncate);
  bool openReplacement(const std::string& target, const Kept* kept);

  const char* temporaryPrefix_;
  Route route_ = Route::none;
  FileHandle handle_ = -1;
  std::string targetPath_;     // the name the temporary file replaces
  std::string temporaryPath_;  // non-empty while the temporary file exists
  OutputStep failedStep_ = OutputStep::none;
  ErrorCode error_ = 0;
};

// Writes `bytes` to `path` through an OutputFile; false with the step and
// error set when it fails, leaving what was at `path` as it was.
struct WholeFileResult {
  bool ok;
  OutputStep step;
  ErrorCode error;
};
WholeFileResult replaceWholeFile(const std::string& path, const void* bytes, std::size_t size,
                                 const char* temporaryPrefix);

}  // namespace kumv::platform
