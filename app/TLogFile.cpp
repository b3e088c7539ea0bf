#include "app/TLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tesk {
namespace {

// Large reads keep the system calls few on logs of a hundred megabytes.
constexpr std::size_t InitialBuffer = 1 << 20;

}  // namespace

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

TLogFile::TLine TLogFile::ReadLine() {
  if (fd_ < 0) return {TStatus::Failed, {}};
  for (;;) {
    const char* data = buffer_.data();
    const std::size_t unscanned = end_ - begin_ - scanned_;
    const void* lf = unscanned > 0 ? std::memchr(data + begin_ + scanned_, '\n', unscanned) : nullptr;
    if (lf != nullptr) {
      const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - data);
      std::string_view line(data + begin_, at - begin_);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      begin_ = at + 1;
      scanned_ = 0;
      return {TStatus::Line, line};
    }
    scanned_ = end_ - begin_;
    if (eof_) {
      if (begin_ == end_) return {TStatus::End, {}};
      std::string_view line(data + begin_, end_ - begin_);
      // A half-written CR LF: the CR belongs to the line end, not to the line.
      if (line.back() == '\r') line.remove_suffix(1);
      begin_ = end_;
      scanned_ = 0;
      return {TStatus::Line, line};
    }
    if (!Fill()) return {TStatus::Failed, {}};
  }
}

bool TLogFile::Fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (buffer_.empty()) buffer_.resize(InitialBuffer);
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a line longer than the buffer
  if (unread_ <= 0) {
    eof_ = true;
    return true;
  }
  const std::size_t room = std::min(buffer_.size() - end_, static_cast<std::size_t>(unread_));
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_.data() + end_, room);
    if (n > 0) {
      end_ += static_cast<std::size_t>(n);
      unread_ -= n;
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace tesk
