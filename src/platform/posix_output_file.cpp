#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/output_file.h"

namespace kumv::platform {
namespace {

ErrorCode lastError() { return static_cast<ErrorCode>(errno); }

// Everything before the last name of `path`, with its separator; "" for a
// bare name.
std::string folderOf(const std::string& path) {
  const std::size_t separator = path.rfind('/');
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Short, so that a target name of the system's full length still leaves room
// for it: the temporary file is a sibling, not a longer form of the name.
std::string temporaryName(const char* prefix, int attempt) {
  return prefix + std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(attempt);
}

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

// Whether the caller may write the existing file at `path`, asked the way the
// shell's '>' asks: by opening it for writing (without emptying it). The
// system's answer covers owner, mode, access lists and root's rights alike.
bool mayWrite(const std::string& path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return false;
  closeFile(descriptor);
  return true;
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
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~StopSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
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

enum class Naming { found, unnamed, failed };

// The name to replace for `path`: symbolic links are followed, to a target
// that may not exist yet. `existing` is what stat() says `path` leads to, or
// null when it leads nowhere. A regular file that no link text names (the
// /proc link behind /dev/stdout to a deleted file) is unnamed.
Naming nameToReplace(const std::string& path, const struct stat* existing, std::string& name) {
  constexpr int kMaxLinkHops = 40;  // Linux's own limit
  name = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat entry {};
    if (::lstat(name.c_str(), &entry) != 0) {
      if (existing != nullptr) return Naming::unnamed;
      // A dangling link: its target is the file to create.
      return errno == ENOENT ? Naming::found : Naming::failed;
    }
    if (!S_ISLNK(entry.st_mode)) {
      const bool same = existing == nullptr ||
                        (entry.st_dev == existing->st_dev && entry.st_ino == existing->st_ino);
      return same ? Naming::found : Naming::unnamed;
    }
    std::string text(PATH_MAX, '\0');
    const ssize_t length = ::readlink(name.c_str(), text.data(), text.size());
    if (length < 0) return Naming::failed;
    if (static_cast<std::size_t>(length) == text.size()) {
      errno = ENAMETOOLONG;
      return Naming::failed;
    }
    text.resize(static_cast<std::size_t>(length));
    if (!text.starts_with('/')) text.insert(0, folderOf(name));
    name = std::move(text);
  }
  errno = ELOOP;
  return Naming::failed;
}

// Waits until a non-blocking output can take more; false if it cannot say.
bool waitUntilWritable(int descriptor) {
  pollfd entry{descriptor, POLLOUT, 0};
  for (;;) {
    if (::poll(&entry, 1, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool OutputFile::fail(OutputStep step, ErrorCode error) {
  failedStep_ = step;
  error_ = error;
  return false;
}

bool OutputFile::open(const std::string& path) {
  abandon();
  targetPath_.clear();
  failedStep_ = OutputStep::none;
  error_ = 0;
  if (path == "-") {
    handle_ = STDOUT_FILENO;
    route_ = Route::standardOutput;
    return true;
  }
  struct stat existing {};
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) return fail(OutputStep::create, lastError());
  if (exists && S_ISDIR(existing.st_mode)) return fail(OutputStep::isDirectory, EISDIR);
  if (exists && !S_ISREG(existing.st_mode)) return openDirectly(path, false);
  std::string target;
  switch (nameToReplace(path, exists ? &existing : nullptr, target)) {
    case Naming::found:
      break;
    case Naming::unnamed:
      return openDirectly(path, true);
    case Naming::failed:
      return fail(OutputStep::create, lastError());
  }
  if (!exists) return openReplacement(target, nullptr);
  if (!mayWrite(target)) return fail(OutputStep::open, lastError());
  const Kept kept{static_cast<std::uint32_t>(existing.st_mode & 07777),
                  static_cast<std::uint32_t>(existing.st_uid),
                  static_cast<std::uint32_t>(existing.st_gid)};
  return openReplacement(target, &kept);
}

bool OutputFile::openDirectly(const std::string& path, bool truncate) {
  int descriptor = -1;
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  do {
    descriptor = ::open(path.c_str(), flags);  // a FIFO waits here for its reader
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return fail(OutputStep::open, lastError());
  handle_ = descriptor;
  route_ = Route::direct;
  return true;
}

bool OutputFile::openReplacement(const std::string& target, const Kept* kept) {
  targetPath_ = target;
  const std::string folder = folderOf(target);
  [[maybe_unused]] StopSignalsHeld held;
  int descriptor = -1;
  std::string candidate;
  for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
    candidate = folder + temporaryName(temporaryPrefix_, attempt);
    descriptor = createNewFile(candidate);
    if (descriptor < 0 && errno != EEXIST) break;
  }
  if (descriptor < 0) return fail(OutputStep::create, lastError());
  if (!armRemoval(candidate)) {
    const ErrorCode error = lastError();
    closeFile(descriptor);
    std::remove(candidate.c_str());
    return fail(OutputStep::create, error);
  }
  handle_ = descriptor;
  temporaryPath_ = candidate;
  route_ = Route::replace;
  if (kept != nullptr) {
    // Only root may give a file to someone else: for anyone else the new
    // file is theirs. The permission bits must be kept, lest a private
    // file become readable to all.
    const bool otherOwner = kept->owner != ::geteuid() || kept->group != ::getegid();
    if ((otherOwner && ::fchown(descriptor, kept->owner, kept->group) != 0 && errno != EPERM) ||
        ::fchmod(descriptor, static_cast<mode_t>(kept->mode)) != 0) {
      fail(OutputStep::keepPermissions, lastError());
      abandon();
      return false;
    }
  }
  return true;
}

bool OutputFile::write(const void* bytes, std::size_t size) {
  const auto* next = static_cast<const char*>(bytes);
  const int descriptor = static_cast<int>(handle_);
  while (size > 0) {
    const ssize_t written =
        ::write(descriptor, next, std::min<std::size_t>(size, std::size_t{1} << 30));
    if (written < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitUntilWritable(descriptor)) continue;
      return fail(OutputStep::write, lastError());
    }
    if (written == 0) return fail(OutputStep::write, EIO);
    next += written;
    size -= static_cast<std::size_t>(written);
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
  const int descriptor = static_cast<int>(handle_);
  handle_ = -1;
  // Some file systems report a failed write only when the file is closed.
  if (closeFile(descriptor) != 0) {
    fail(OutputStep::write, lastError());
    abandon();
    return false;
  }
  if (route == Route::direct) {
    route_ = Route::none;
    return true;
  }
  [[maybe_unused]] StopSignalsHeld held;
  if (::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
    fail(OutputStep::replace, lastError());
    abandon();
    return false;
  }
  temporaryPath_.clear();
  disarmRemoval();
  route_ = Route::none;
  return true;
}

void OutputFile::abandon() {
  if (handle_ >= 0 && route_ != Route::standardOutput) closeFile(static_cast<int>(handle_));
  handle_ = -1;
  if (!temporaryPath_.empty()) {
    [[maybe_unused]] StopSignalsHeld held;
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    disarmRemoval();
  }
  route_ = Route::none;
}

WholeFileResult replaceWholeFile(const std::string& path, const void* bytes, std::size_t size,
                                 const char* temporaryPrefix) {
  OutputFile output(temporaryPrefix);
  if (output.open(path) && output.write(bytes, size) && output.commit()) {
    return {true, OutputStep::none, 0};
  }
  return {false, output.failedStep(), output.error()};
}

}  // namespace kumv::platform
