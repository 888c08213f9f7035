#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/file_identity.h"

namespace kumv::platform {
namespace {

// Only a file on a disk has an ID; a console, NUL or a pipe is written in
// turn by whoever holds it.
bool identityOf(HANDLE file, FileIdentity& identity) {
  if (::GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  if (!::GetFileInformationByHandle(file, &information)) return false;
  identity.device = information.dwVolumeSerialNumber;
  identity.index =
      (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  identity.characterDevice = false;
  return true;
}

}  // namespace

bool identifyFile(const char* path, FileIdentity& identity) {
  // No access asked for, only the right to read the file's attributes; the
  // flag lets a folder be opened too.
  const HANDLE file = ::CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = identityOf(file, identity);
  ::CloseHandle(file);
  return known;
}

bool identifyStandardStream(StandardStream stream, FileIdentity& identity) {
  const HANDLE file =
      ::GetStdHandle(stream == StandardStream::input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return false;
  return identityOf(file, identity);
}

}  // namespace kumv::platform
