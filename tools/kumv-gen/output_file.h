// The place a recording is written to, chosen by what its name stands for:
//   "-"                    standard output;
//   a regular file or a    a temporary file in the same folder, which replaces
//   name not yet in use    the file only once it is complete (a symbolic link
//                          is followed and its target replaced, keeping the
//                          target's permission bits);
//   anything else          written directly, in order: a device, a FIFO, a
//                          terminal, /dev/stdout over a pipe.
// On POSIX systems the temporary file is removed when SIGINT, SIGTERM, SIGHUP
// or SIGXFSZ stops the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kumv::gen {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { abandon(); }

  // False with errorText() set when the place cannot be opened or created.
  bool open(const std::string& path);

  // Writes all of `bytes`, waiting while a non-blocking output is full.
  bool write(const std::uint8_t* bytes, std::size_t size);

  // Closes the output and puts a temporary file in place.
  bool commit();

  // Closes the output and drops the temporary file, if any.
  void abandon();

  const std::string& errorText() const { return errorText_; }

 private:
  enum class Route { kNone, kStandardOutput, kDirect, kReplace };

  // What a replaced file passes on to the file that replaces it.
  struct Kept {
    std::uint32_t mode = 0;  // permission bits
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
  };

#ifndef _WIN32
  bool openDirectly(bool truncate);
#endif
  bool openReplacement(const std::string& target, const Kept* kept);
  bool fail(const std::string& what);
  bool failWith(const std::string& what, const std::string& reason);

  Route route_ = Route::kNone;
  int descriptor_ = -1;
  std::string path_;           // as given, for messages
  std::string targetPath_;     // the name the temporary file replaces
  std::string temporaryPath_;  // non-empty while the temporary file exists
  std::string errorText_;
};

}  // namespace kumv::gen
