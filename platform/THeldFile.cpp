/*
 * Wraps an owned descriptor in positioned reads clamped to the size given at construction,
 * retrying interrupted calls and throwing on other errors.
 */
#include "platform/THeldFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/PlatformErrors.h"

namespace tesk {

THeldFile::THeldFile(int fd, std::uint64_t size, std::string name) : fd_(fd), size_(size), name_(std::move(name)) {}

THeldFile::~THeldFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t THeldFile::ReadAt(std::uint64_t offset, char* buffer, std::size_t length) const {
  if (offset >= size_) return 0;
  // With size_ 100, offset 90 and length 64 this asks for 10 bytes; the check above keeps the
  // subtraction from wrapping.
  length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size_ - offset));
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    throw EPlatformError("Cannot read file \"" + name_ + "\". " + std::strerror(errno));
  }
}

std::shared_ptr<const THeldFile> THeldFile::Duplicate(int fd, std::uint64_t size, std::string name) {
  // The caller still owns and closes `fd`; the new object closes only this copy.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  return std::make_shared<const THeldFile>(copy, size, std::move(name));
}

}  // namespace tesk
