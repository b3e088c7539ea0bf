/*
 * Packs a byte range of an open log into a temporary file as gzip, one block at a time. GzipFile
 * empties the target and writes from its start, so one TTemporaryFile can be filled again at each
 * attempt. Held comes after the fill and takes the size GzipFile returned; a later fill changes
 * the bytes under what it gave out.
 */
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

// Goes on after a short write or a signal. `at` ends just past the last byte, so across calls it
// adds up to the compressed size.
void WriteAll(int fd, const unsigned char* data, std::size_t size, std::uint64_t& at, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EFWriteError(path, std::strerror(errno));
    data += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

TTemporaryFile::TTemporaryFile() {
  const char* dir = std::getenv("TMPDIR");
  // mkostemp puts the chosen name into `pattern` itself, which then becomes the path. A relative
  // TMPDIR counts as unset.
  std::string pattern = std::string(dir != nullptr && dir[0] == '/' ? dir : "/tmp") + "/tesk-sysmsg-XXXXXX";
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) throw EFWriteError(pattern, std::strerror(errno));
  path_ = pattern;
}

TTemporaryFile::~TTemporaryFile() {
  ::unlink(path_.c_str());
  ::close(fd_);
}

std::shared_ptr<const THeldFile> TTemporaryFile::Held(std::uint64_t size) const {
  std::shared_ptr<const THeldFile> held = THeldFile::Duplicate(fd_, size, path_);
  if (!held) throw EFOpenError(path_, std::strerror(errno));
  return held;
}

std::uint64_t GzipFile(const THeldFile& source, std::uint64_t offset, std::uint64_t length,
                       const TTemporaryFile& target) {
  const std::string& path = target.Path();
  // A shorter result would otherwise keep the tail of a longer one before it.
  if (::ftruncate(target.Descriptor(), 0) != 0) throw EFWriteError(path, std::strerror(errno));

  z_stream z{};
  if (deflateInit2(&z, kLevel, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw EFWriteError(path, "the compressor could not start");
  // Frees the compressor's state also when a read or write below throws.
  struct TEnd {
    z_stream& z;
    ~TEnd() { deflateEnd(&z); }
  } end{z};

  std::vector<unsigned char> input(kBlock);
  std::vector<unsigned char> output(kBlock);
  std::uint64_t written = 0;
  std::uint64_t position = offset;
  int flush = Z_NO_FLUSH;
  // 600 KiB go in as 256, 256 and 88; the third read brings `length` to 0 and finishes the stream.
  // An empty range finishes at once, with a valid gzip file of no content.
  while (flush != Z_FINISH) {
    const std::uint64_t want = std::min<std::uint64_t>(kBlock, length);
    std::size_t got = 0;
    if (want > 0) got = source.ReadAt(position, reinterpret_cast<char*>(input.data()), static_cast<std::size_t>(want));
    position += static_cast<std::uint64_t>(got);
    length -= static_cast<std::uint64_t>(got);
    if (got == 0 || length == 0) flush = Z_FINISH;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(got);
    // A full output block may mean more is pending. Once one stays partly empty, the input is used
    // up and its buffer can be refilled.
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      deflate(&z, flush);  // cannot fail with these arguments (zlib.h)
      const std::size_t produced = output.size() - z.avail_out;
      WriteAll(target.Descriptor(), output.data(), produced, written, path);
    } while (z.avail_out == 0);
  }
  return written;
}

}  // namespace tesk
