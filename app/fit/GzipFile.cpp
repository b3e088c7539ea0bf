#include "app/fit/GzipFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/PlatformErrors.h"

namespace tesk {
namespace {

constexpr int kLevel = 6;
constexpr int kGzipWindow = 15 + 16;  // the largest window, with the gzip header and trailer
constexpr std::size_t kBlock = 256 * 1024;

class TFd {
 public:
  explicit TFd(int fd) : fd_(fd) {}
  ~TFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int get() const { return fd_; }
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

void WriteAll(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EFWriteError(path, std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

TTemporaryFile::TTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && dir[0] == '/' ? dir : "/tmp") + "/tesk-sysmsg-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw EFWriteError(pattern, std::strerror(errno));
  ::close(fd);
  path_ = pattern;
}

TTemporaryFile::~TTemporaryFile() { ::unlink(path_.c_str()); }

std::uint64_t GzipFile(const std::string& source, std::uint64_t offset, std::uint64_t length,
                       const std::string& target) {
  TFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throw EFOpenError(source, std::strerror(errno));
  TFd out(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (out.get() < 0) throw EFWriteError(target, std::strerror(errno));

  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EFWriteError(target, "the compressor could not start");
  struct TEnd {
    z_stream& z;
    ~TEnd() { deflateEnd(&z); }
  } end{z};

  std::vector<unsigned char> input(kBlock);
  std::vector<unsigned char> output(kBlock);
  std::uint64_t written = 0;
  std::uint64_t position = offset;
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    const std::uint64_t want = std::min<std::uint64_t>(kBlock, length);
    ssize_t got = 0;
    if (want > 0) {
      do got = ::pread(in.get(), input.data(), static_cast<std::size_t>(want), static_cast<off_t>(position));
      while (got < 0 && errno == EINTR);
      if (got < 0) throw EFOpenError(source, std::strerror(errno));
    }
    position += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
    if (got == 0 || length == 0) flush = Z_FINISH;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(got);
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      deflate(&z, flush);  // cannot fail with these arguments (zlib.h)
      const std::size_t produced = output.size() - z.avail_out;
      WriteAll(out.get(), output.data(), produced, target);
      written += produced;
    } while (z.avail_out == 0);
  }
  if (!out.Close()) throw EFWriteError(target, std::strerror(errno));
  return written;
}

}  // namespace tesk
