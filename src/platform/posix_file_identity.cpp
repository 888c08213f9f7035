/*
 * Builds a FileIdentity from stat for a path, with links followed, or from fstat for standard
 * input or output. It keeps the device and inode numbers and whether the file is a character
 * device.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_identity.h"

namespace kumv::platform {
namespace {

FileIdentity identityOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          S_ISCHR(info.st_mode)};
}

}  // namespace

bool identifyFile(const char* path, FileIdentity& identity) {
  struct stat info {};
  if (::stat(path, &info) != 0) return false;
  identity = identityOf(info);
  return true;
}

bool identifyStandardStream(StandardStream stream, FileIdentity& identity) {
  struct stat info {};
  // Any stream other than input means standard output.
  if (::fstat(stream == StandardStream::input ? STDIN_FILENO : STDOUT_FILENO, &info) != 0) {
    return false;
  }
  identity = identityOf(info);
  return true;
}

}  // namespace kumv::platform
