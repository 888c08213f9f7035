// Whether two names, or a name and a standard stream, are one file.
#pragma once

#include <cstdint>

namespace kumv::platform {

// A file whatever it is called: a relative or absolute name, a symbolic or a
// hard link all lead to the same identity.
struct FileIdentity {
  std::uint64_t device = 0;  // the device, or the volume on Windows
  std::uint64_t index = 0;   // the inode, or the file ID on Windows
  // A terminal or /dev/null: written in turn, not replaced.
  bool characterDevice = false;
};

inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.index == b.index;
}

// The identity of the file `path` leads to, links followed; false when it
// leads nowhere or cannot be looked at.
bool identifyFile(const char* path, FileIdentity& identity);

enum class StandardStream { input, output };

// The identity of what a standard stream is connected to; false when it is
// closed or the system cannot tell.
bool identifyStandardStream(StandardStream stream, FileIdentity& identity);

}  // namespace kumv::platform
