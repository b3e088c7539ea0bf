#include "platform/TAtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/PlatformErrors.h"
#include "platform/WipeString.h"

namespace tesk {
namespace {

// Big enough that a stream of short lines costs few system calls, small enough that a
// message of any size needs no more memory than this.
constexpr std::size_t kBufferSize = 64 * 1024;

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

TAtomicFile::TAtomicFile(std::string directory, std::string_view tempPrefix) : directory_(std::move(directory)) {
  std::string pattern = directory_ + "/" + std::string(tempPrefix) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) Fail(pattern);
  tempPath_ = name.data();
  buffer_.reserve(kBufferSize);
}

TAtomicFile::~TAtomicFile() {
  // The text written may hold a secret (a settings file's password); the buffer, made once at
  // its full size, never moved, so this is its only copy.
  WipeString(buffer_);
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

void TAtomicFile::Fail(const std::string& path) const { throw EFWriteError(path, std::strerror(errno)); }

void TAtomicFile::Flush() {
  if (!WriteAll(fd_, buffer_)) Fail(tempPath_);
  buffer_.clear();
}

void TAtomicFile::Write(std::string_view bytes) {
  size_ += bytes.size();
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.append(bytes);
    return;
  }
  Flush();
  if (bytes.size() >= kBufferSize) {
    if (!WriteAll(fd_, bytes)) Fail(tempPath_);
  } else {
    buffer_.append(bytes);
  }
}

bool TAtomicFile::SetMode(mode_t mode) { return ::fchmod(fd_, mode) == 0; }

void TAtomicFile::TrySetOwner(uid_t uid, gid_t gid) {
  if (uid != ::geteuid() || gid != ::getegid()) (void)!::fchown(fd_, uid, gid);
}

void TAtomicFile::Commit(const std::string& name) {
  Flush();
  if (::fsync(fd_) != 0) Fail(tempPath_);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) Fail(tempPath_);
  const std::string target = directory_ + "/" + name;
  if (::rename(tempPath_.c_str(), target.c_str()) != 0) Fail(target);
  committed_ = true;
  SyncDirectory(directory_);
}

void SyncDirectory(const std::string& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace tesk
