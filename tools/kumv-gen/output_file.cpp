#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <poll.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <csignal>
#endif

namespace kumv::gen {
namespace {

// Everything before the last name of `path`, with its separator; "" for a
// bare name.
std::string folderOf(const std::string& path) {
#ifdef _WIN32
  const std::size_t separator = path.find_last_of("/\\");
#else
  const std::size_t separator = path.rfind('/');
#endif
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Short, so that a target name of the system's full length still leaves room
// for it: the temporary file is a sibling, not a longer form of the name.
std::string temporaryName(int attempt) {
#ifdef _WIN32
  const int process = _getpid();
#else
  const int process = static_cast<int>(::getpid());
#endif
  return ".kumv-gen-" + std::to_string(process) + "-" + std::to_string(attempt);
}

#ifdef _WIN32

int createNewFile(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int closeFile(int descriptor) { return _close(descriptor); }

// Windows cannot remove a file that is still open, so there is nothing for a
// signal handler to do.
struct StopSignalsHeld {};
bool armRemoval(const std::string&) { return true; }
void disarmRemoval() {}

#else

int createNewFile(const std::string& path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

int closeFile(int descriptor) {
  // After EINTR the descriptor is closed all the same on Linux; retrying
  // could close one that another part of the program just opened.
  const int result = ::close(descriptor);
  return result != 0 && errno == EINTR ? 0 : result;
}

// The signals that stop the program while it writes; on each the temporary
// file is removed before the program ends the way the signal means.
constexpr std::array<int, 4> kStopSignals{SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// One temporary file at a time: its name is copied here while the stop
// signals are held, so that the handler only has to unlink it.
char pendingRemoval[PATH_MAX];
volatile std::sig_atomic_t removalArmed = 0;
std::array<struct sigaction, kStopSignals.size()> previousActions{};

void removeTemporaryAndStop(int signal) {
  if (removalArmed != 0) ::unlink(pendingRemoval);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  // Still blocked inside the handler: it takes effect, with the default
  // action, as soon as the handler returns.
  ::raise(signal);
}

sigset_t stopSignalSet() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : kStopSignals) ::sigaddset(&set, signal);
  return set;
}

// Holds the stop signals back while the temporary file and the handler's
// copy of its name change together.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    const sigset_t set = stopSignalSet();
    ::sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~StopSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

bool armRemoval(const std::string& path) {
  if (path.size() >= sizeof pendingRemoval) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(pendingRemoval, path.c_str(), path.size() + 1);
  removalArmed = 1;
  struct sigaction action {};
  action.sa_handler = removeTemporaryAndStop;
  action.sa_mask = stopSignalSet();
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], nullptr, &previousActions[i]);
    // A signal ignored by whoever started us (nohup, a background job of a
    // shell without job control) stays ignored.
    const bool ignored =
        (previousActions[i].sa_flags & SA_SIGINFO) == 0 && previousActions[i].sa_handler == SIG_IGN;
    if (!ignored) ::sigaction(kStopSignals[i], &action, nullptr);
  }
  return true;
}

void disarmRemoval() {
  if (removalArmed == 0) return;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    ::sigaction(kStopSignals[i], &previousActions[i], nullptr);
  }
  removalArmed = 0;
}

enum class Naming { kFound, kUnnamed, kFailed };

// The name to replace for `path`: symbolic links are followed, to a target
// that may not exist yet. `existing` is what stat() says `path` leads to, or
// null when it leads nowhere. A regular file that no link text names (the
// /proc link behind /dev/stdout to a deleted file) is kUnnamed.
Naming nameToReplace(const std::string& path, const struct stat* existing, std::string& name) {
  constexpr int kMaxLinkHops = 40;  // Linux's own limit
  name = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat entry {};
    if (::lstat(name.c_str(), &entry) != 0) {
      if (existing != nullptr) return Naming::kUnnamed;
      // A dangling link: its target is the file to create.
      return errno == ENOENT ? Naming::kFound : Naming::kFailed;
    }
    if (!S_ISLNK(entry.st_mode)) {
      const bool same = existing == nullptr ||
                        (entry.st_dev == existing->st_dev && entry.st_ino == existing->st_ino);
      return same ? Naming::kFound : Naming::kUnnamed;
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlink(name.c_str(), text.data(), text.size());
    if (length < 0) return Naming::kFailed;
    if (static_cast<std::size_t>(length) == text.size()) {
      errno = ENAMETOOLONG;
      return Naming::kFailed;
    }
    text.resize(static_cast<std::size_t>(length));
    if (!text.starts_with('/')) text.insert(0, folderOf(name));
    name = std::move(text);
  }
  errno = ELOOP;
  return Naming::kFailed;
}

// Waits until a non-blocking output can take more; false if it cannot say.
bool waitUntilWritable(int descriptor) {
  pollfd entry{descriptor, POLLOUT, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

#endif

}  // namespace

bool OutputFile::fail(const std::string& what) { return failWith(what, std::strerror(errno)); }

bool OutputFile::failWith(const std::string& what, const std::string& reason) {
  errorText_ = what + ": " + reason;
  return false;
}

bool OutputFile::open(const std::string& path) {
  abandon();
  path_ = path;
  targetPath_.clear();
  errorText_.clear();
  if (path == "-") {
#ifdef _WIN32
    descriptor_ = _fileno(stdout);
    _setmode(descriptor_, _O_BINARY);
#else
    descriptor_ = STDOUT_FILENO;
#endif
    route_ = Route::kStandardOutput;
    return true;
  }
#ifdef _WIN32
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    return failWith("cannot create '" + path + "'", "it is a directory");
  }
  // A device (NUL, CON) or a named pipe is written directly; only a file on
  // disk goes through a replacement.
  const int descriptor = _open(path.c_str(), _O_WRONLY | _O_BINARY);
  if (descriptor >= 0) {
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK) {
      descriptor_ = descriptor;
      route_ = Route::kDirect;
      return true;
    }
    _close(descriptor);
  }
  return openReplacement(path, nullptr);
#else
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return fail("cannot create '" + path + "'");
  if (exists && S_ISDIR(existing.st_mode)) {
    return failWith("cannot create '" + path + "'", "it is a directory");
  }
  if (exists && !S_ISREG(existing.st_mode)) return openDirectly(false);
  std::string target;
  switch (nameToReplace(path, exists ? &existing : nullptr, target)) {
    case Naming::kFound:
      break;
    case Naming::kUnnamed:
      return openDirectly(true);
    case Naming::kFailed:
      return fail("cannot create '" + path + "'");
  }
  if (!exists) return openReplacement(target, nullptr);
  const Kept kept{static_cast<std::uint32_t>(existing.st_mode & 07777),
                  static_cast<std::uint32_t>(existing.st_uid),
                  static_cast<std::uint32_t>(existing.st_gid)};
  return openReplacement(target, &kept);
#endif
}

#ifndef _WIN32
bool OutputFile::openDirectly(bool truncate) {
  int descriptor = -1;
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  do {
    descriptor = ::open(path_.c_str(), flags);  // a FIFO waits here for its reader
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return fail("cannot open '" + path_ + "'");
  descriptor_ = descriptor;
  route_ = Route::kDirect;
  return true;
}
#endif

bool OutputFile::openReplacement(const std::string& target, const Kept* kept) {
  targetPath_ = target;
  const std::string folder = folderOf(target);
  [[maybe_unused]] StopSignalsHeld held;
  int descriptor = -1;
  std::string candidate;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    candidate = folder + temporaryName(attempt);
    descriptor = createNewFile(candidate);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) return fail("cannot create '" + path_ + "'");
  if (!armRemoval(candidate)) {
    const int error = errno;
    closeFile(descriptor);
    std::remove(candidate.c_str());
    errno = error;
    return fail("cannot create '" + path_ + "'");
  }
  descriptor_ = descriptor;
  temporaryPath_ = candidate;
  route_ = Route::kReplace;
#ifdef _WIN32
  (void)kept;
#else
  if (kept != nullptr) {
    // Only root may give a file to someone else: for anyone else the new
    // file is theirs. The permission bits must be kept, lest a private
    // recording become readable to all.
    const bool otherOwner = kept->owner != ::geteuid() || kept->group != ::getegid();
    if ((otherOwner && ::fchown(descriptor, kept->owner, kept->group) != 0 && errno != EPERM) ||
        ::fchmod(descriptor, static_cast<mode_t>(kept->mode)) != 0) {
      fail("cannot keep the permissions of '" + path_ + "'");
      abandon();
      return false;
    }
  }
#endif
  return true;
}

bool OutputFile::write(const std::uint8_t* bytes, std::size_t size) {
  const auto failed = [&] {
    return fail(route_ == Route::kStandardOutput ? std::string("cannot write to standard output")
                                                 : "cannot write '" + path_ + "'");
  };
  while (size > 0) {
#ifdef _WIN32
    const auto part = static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30));
    const int written = _write(descriptor_, bytes, part);
    if (written <= 0) return failed();
#else
    const ssize_t written =
        ::write(descriptor_, bytes, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(descriptor_)) continue;
      return failed();
    }
    if (written == 0) {
      errno = EIO;
      return failed();
    }
#endif
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool OutputFile::commit() {
  const Route route = route_;
  if (route == Route::kNone) return false;
  if (route == Route::kStandardOutput) {
    route_ = Route::kNone;
    descriptor_ = -1;
    return true;
  }
  const int descriptor = descriptor_;
  descriptor_ = -1;
  if (closeFile(descriptor) != 0) {
    fail("cannot write '" + path_ + "'");
    abandon();
    return false;
  }
  if (route == Route::kDirect) {
    route_ = Route::kNone;
    return true;
  }
  [[maybe_unused]] StopSignalsHeld held;
  std::error_code error;
  std::filesystem::rename(temporaryPath_, targetPath_, error);
  if (error) {
    failWith("cannot replace '" + path_ + "'", error.message());
    abandon();
    return false;
  }
  temporaryPath_.clear();
  disarmRemoval();
  route_ = Route::kNone;
  return true;
}

void OutputFile::abandon() {
  if (descriptor_ >= 0 && route_ != Route::kStandardOutput) closeFile(descriptor_);
  descriptor_ = -1;
  if (!temporaryPath_.empty()) {
    [[maybe_unused]] StopSignalsHeld held;
    std::remove(temporaryPath_.c_str());
    temporaryPath_.clear();
    disarmRemoval();
  }
  route_ = Route::kNone;
}

}  // namespace kumv::gen
