#include "app/TLogFile.h"

#include <fcntl.h>
#include <string.h>  // memrchr
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tesk {
TLogFile::TLogFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  size_ = st.st_size;
  unread_ = size_;
}

TLogFile::~TLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

TLogFile::TStatus TLogFile::ReadBlock(std::string& block, std::size_t size) {
  block.clear();
  if (fd_ < 0 || failed_) return TStatus::Failed;
  block.swap(carry_);
  std::size_t searched = 0;  // bytes of block already known to hold no LF
  for (;;) {
    if (unread_ <= 0) return block.empty() ? TStatus::End : TStatus::Lines;
    const std::size_t before = block.size();
    if (!ReadInto(block, std::max(size, before))) {
      // The whole lines read before the error are still shown; the error comes next.
      failed_ = true;
      const void* lf = ::memrchr(block.data(), '\n', block.size());
      block.resize(lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1 : 0);
      return block.empty() ? TStatus::Failed : TStatus::Lines;
    }
    if (block.size() == before) return block.empty() ? TStatus::End : TStatus::Lines;  // the file shrank
    if (unread_ <= 0) return TStatus::Lines;
    const void* lf = ::memrchr(block.data() + searched, '\n', block.size() - searched);
    if (lf != nullptr) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - block.data()) + 1;
      carry_.assign(block, end);
      block.resize(end);
      return TStatus::Lines;
    }
    searched = block.size();  // one line longer than the block: read on
  }
}

bool TLogFile::ReadInto(std::string& block, std::size_t count) {
  const std::size_t start = block.size();
  const std::size_t room = std::min(count, static_cast<std::size_t>(unread_));
  block.resize(start + room);
  std::size_t filled = 0;
  while (filled < room) {
    const ssize_t n = ::read(fd_, block.data() + start + filled, room - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      unread_ -= n;
      continue;
    }
    if (n == 0) {
      unread_ = 0;  // the file is shorter than at opening
      break;
    }
    if (errno != EINTR) return false;
  }
  block.resize(start + filled);
  return true;
}

}  // namespace tesk
