#include "app/log/TLogFile.h"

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
  device_ = static_cast<std::int64_t>(st.st_dev);
  inode_ = static_cast<std::int64_t>(st.st_ino);
  unread_ = size_;
}

TLogFile::TLogFile(int fd, std::int64_t from, std::int64_t to) : fd_(fd), size_(to) { StartAt(from); }

void TLogFile::StartAt(std::int64_t offset) {
  offset_ = std::clamp<std::int64_t>(offset, 0, std::max<std::int64_t>(size_, 0));
  unread_ = size_ - offset_;
}

TLogFile::~TLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

TLogFile::TStatus TLogFile::ReadBlock(TLargeBlock& block, std::size_t size) {
  block.Clear();
  if (fd_ < 0 || failed_) return TStatus::Failed;
  blockOffset_ = offset_ - static_cast<std::int64_t>(carry_.size());
  blockWhole_ = true;
  block.Reserve(std::max(size, carry_.size()));
  block.Append(carry_);
  carry_.clear();
  std::size_t searched = 0;  // bytes of block already known to hold no LF
  std::size_t wanted = std::max(size, block.Size() + 1);
  for (;;) {
    if (unread_ <= 0) return EndOfFile(block);
    const std::size_t before = block.Size();
    if (!ReadInto(block, wanted - before)) {
      // The whole lines read before the error are still shown; the error comes next.
      failed_ = true;
      const std::string_view read = block.View();
      const std::size_t lf = read.rfind('\n');
      block.SetSize(lf == std::string_view::npos ? 0 : lf + 1);
      blockEnd_ = blockOffset_ + static_cast<std::int64_t>(block.Size());
      return block.Size() == 0 ? TStatus::Failed : TStatus::Lines;
    }
    if (block.Size() == before || unread_ <= 0) return EndOfFile(block);  // at the end, or the file shrank
    const std::string_view read = block.View();
    const void* lf = ::memrchr(read.data() + searched, '\n', read.size() - searched);
    if (lf != nullptr) {
      const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(lf) - read.data()) + 1;
      carry_.assign(read.substr(end));
      block.SetSize(end);
      blockEnd_ = blockOffset_ + static_cast<std::int64_t>(end);
      return TStatus::Lines;
    }
    if (block.Size() > kMaxLineBytes) {
      // One line longer than any the log holds by right: its start is shown, the rest skipped.
      // The rest is read on to its line end at once: a line whose end is not there yet is a last
      // line still being written, as any other.
      block.SetSize(kMaxLineBytes);
      block.Append('\n');
      blockWhole_ = SkipRestOfLine();
      if (blockWhole_) ++cutLines_;
      blockEnd_ = offset_ - static_cast<std::int64_t>(carry_.size());
      return TStatus::Lines;
    }
    searched = block.Size();  // one line longer than the block: read on, twice as much
    wanted = std::min(2 * block.Size(), kMaxLineBytes + 1);
  }
}

// A last line without its line end comes as a block of its own, after the whole lines: the
// host may still be writing it, and the reading leaves it to the run that reads it whole.
TLogFile::TStatus TLogFile::EndOfFile(TLargeBlock& block) {
  const std::string_view read = block.View();
  if (read.empty()) return TStatus::End;
  if (read.back() != '\n') {
    const std::size_t lf = read.rfind('\n');
    if (lf != std::string_view::npos) {
      carry_.assign(read.substr(lf + 1));
      block.SetSize(lf + 1);
    } else {
      blockWhole_ = false;
    }
  }
  blockEnd_ = blockOffset_ + static_cast<std::int64_t>(block.Size());
  return TStatus::Lines;
}

bool TLogFile::SkipRestOfLine() {
  constexpr std::size_t kPiece = 1 << 16;
  TLargeBlock scratch(kPiece);
  while (unread_ > 0) {
    scratch.Clear();
    if (!ReadInto(scratch, kPiece)) {
      failed_ = true;
      return false;
    }
    if (scratch.Size() == 0) break;  // the file shrank
    const std::string_view read = scratch.View();
    const std::size_t lf = read.find('\n');
    if (lf != std::string_view::npos) {
      carry_.assign(read.substr(lf + 1));
      return true;
    }
  }
  return false;
}

bool TLogFile::ReadInto(TLargeBlock& block, std::size_t count) {
  const std::size_t room = std::min(count, static_cast<std::size_t>(unread_));
  block.Reserve(block.Size() + room);
  std::size_t filled = 0;
  while (filled < room) {
    const ssize_t n = ::pread(fd_, block.Data() + block.Size() + filled, room - filled, offset_);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      offset_ += n;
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
