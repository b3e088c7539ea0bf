#include "platform/TFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/MakeDirectories.h"
#include "platform/PlatformErrors.h"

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
  const int flags = O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  fd_ = ::open(path_.c_str(), flags, 0600);
  if (fd_ < 0 && errno == ENOENT && MakeDirectories(DirectoryOf(path_))) fd_ = ::open(path_.c_str(), flags, 0600);
  if (fd_ < 0) throw EFOpenError(path_, std::strerror(errno));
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
