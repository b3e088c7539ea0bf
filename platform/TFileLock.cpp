#include "platform/TFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/MakeDirectories.h"
#include "platform/PlatformErrors.h"
#include "platform/UserName.h"

namespace tesk {
namespace {

using Clock = std::chrono::steady_clock;

// The pauses between tries grow to this, so that a long wait costs little and a short one
// ends soon after the holder lets go.
constexpr auto kLongestPause = std::chrono::milliseconds(50);

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// LOCK_EX, restarted after a signal; with LOCK_NB false when another holder has it.
bool Lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) throw EPlatformError(std::string("flock: ") + std::strerror(errno));
  }
  return true;
}

}  // namespace

TFileLock::TFileLock(std::string path) : path_(std::move(path)) {
  const int flags = O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  fd_ = ::open(path_.c_str(), flags, 0600);
  if (fd_ < 0 && errno == ENOENT && MakeDirectories(DirectoryOf(path_))) fd_ = ::open(path_.c_str(), flags, 0600);
  if (fd_ < 0) {
    // ELOOP, or EACCES where the kernel guards links in shared folders itself.
    const int error = errno;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw ELockFileRefused(path_, "is a link");
    if (::lstat(path_.c_str(), &st) == 0 && st.st_uid != ::geteuid() && st.st_uid != 0)
      throw ELockFileRefused(path_, "is owned by " + UserName(st.st_uid));
    throw EFOpenError(path_, std::strerror(error));
  }
  struct stat st {};
  std::string refused;
  if (::fstat(fd_, &st) != 0) {
    refused = std::string("cannot be checked: ") + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    refused = "is not a regular file";
  } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
    refused = "is owned by " + UserName(st.st_uid);
  }
  if (!refused.empty()) {
    ::close(fd_);
    fd_ = -1;
    throw ELockFileRefused(path_, refused);
  }
}

TFileLock TFileLock::OnOpenFile(int fd, std::string path) {
  // A description of its own, as a second open would give: F_DUPFD shares the first's, and
  // two TFileLocks on one folder in one process would then never wait for each other.
  const std::string anchor = "/proc/self/fd/" + std::to_string(fd);
  int own = ::open(anchor.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (own < 0) own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw EFOpenError(path, std::strerror(errno));
  return TFileLock(std::move(path), own);
}

TFileLock::~TFileLock() {
  if (fd_ >= 0) ::close(fd_);  // also lets the lock go
}

TFileLock::TFileLock(TFileLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), held_(std::exchange(other.held_, false)) {}

TFileLock& TFileLock::operator=(TFileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

bool TFileLock::Acquire(int timeoutMs, const std::function<void()>& onBusy) {
  if (held_) return true;
  if (!Lock(fd_, LOCK_EX | LOCK_NB)) {
    if (onBusy) onBusy();
    if (timeoutMs <= 0) {
      Lock(fd_, LOCK_EX);
    } else {
      // flock has no time limit of its own: try again after short pauses until the deadline.
      const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      auto pause = std::chrono::milliseconds(1);
      while (!Lock(fd_, LOCK_EX | LOCK_NB)) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
      }
    }
  }
  held_ = true;
  return true;
}

void TFileLock::Release() {
  if (!held_) return;
  ::flock(fd_, LOCK_UN);
  held_ = false;
}

}  // namespace tesk
