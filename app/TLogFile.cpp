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

TLogFile::TStatus TLogFile::ReadBlock(TLargeBlock& block, std::size_t size) {
  block.Clear();
  if (fd_ < 0 || failed_) return TStatus::Failed;
  if (skipping_ && !SkipRestOfLine(block)) {
    failed_ = true;
    return TStatus::Failed;
  }
  block.Reserve(std::max(size, carry_.size()));
  block.Append(carry_);
  carry_.clear();
  std::size_t searched = 0;  // bytes of block already known to hold no LF
  std::size_t wanted = std::max(size, block.Size() + 1);
  for (;;) {
    if (unread_ <= 0) return block.Size() == 0 ? TStatus::End : TStatus::Lines;
    const std::size_t before = block.Size();
    if (!ReadInto(block, wanted - before)) {
      // The whole lines read before the error are still shown; the error comes next.
      failed_ = true;
      const std::string_view read = block.View();
      const std::size_t lf = read.rfind('\n');
      block.SetSize(lf == std::string_view::npos ? 0 : lf + 1);
      return block.Size() == 0 ? TStatus::Failed : TStatus::Lines;
    }
    if (block.Size() == before) return block.Size() == 0 ? TStatus::End : TStatus::Lines;  // the file shrank
    if (unread_ <= 0) return TStatus::Lines;
    const std::string_view read = block.View();
    const void* lf = ::memrchr(read.data() + searched, '\n', read.size() - searched);
    if (lf != nullptr) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - read.data()) + 1;
      carry_.assign(read.substr(end));
      block.SetSize(end);
      return TStatus::Lines;
    }
    if (block.Size() > kMaxLineBytes) {
      // One line longer than any the log holds by right: its start is shown, the rest skipped.
      block.SetSize(kMaxLineBytes);
      block.Append('\n');
      ++cutLines_;
      skipping_ = true;
      return TStatus::Lines;
    }
    searched = block.Size();  // one line longer than the block: read on, twice as much
    wanted = std::min(2 * block.Size(), kMaxLineBytes + 1);
  }
}

bool TLogFile::SkipRestOfLine(TLargeBlock& scratch) {
  constexpr std::size_t kPiece = 1 << 16;
  while (unread_ > 0) {
    scratch.Clear();
    if (!ReadInto(scratch, kPiece)) return false;
    if (scratch.Size() == 0) break;  // the file shrank
    const std::string_view read = scratch.View();
    const std::size_t lf = read.find('\n');
    if (lf != std::string_view::npos) {
      carry_.assign(read.substr(lf + 1));
      break;
    }
  }
  scratch.Clear();
  skipping_ = false;
  return true;
}

bool TLogFile::ReadInto(TLargeBlock& block, std::size_t count) {
  const std::size_t room = std::min(count, static_cast<std::size_t>(unread_));
  block.Reserve(block.Size() + room);
  std::size_t filled = 0;
  while (filled < room) {
    const ssize_t n = ::read(fd_, block.Data() + block.Size() + filled, room - filled);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      unread_ -= n;
      continue;
    }
    if (n == 0) {
      unread_ = 0;  // the file is shorter than at opening
      break;
    }
    if (errno != EINTR) {
      block.SetSize(block.Size() + filled);
      return false;
    }
  }
  block.SetSize(block.Size() + filled);
  return true;
}

}  // namespace tesk
