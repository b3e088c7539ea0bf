/*
 * Reads a file through one descriptor, so the type, size and mode taken from fstat belong to the
 * same file as the bytes. The status steers the flow: it starts as Read, and the read loop and the
 * later trust check run only while it stays so. Once the file is open, each outcome passes through
 * the close, and data is wiped unless the status is still Read.
 */
#include "platform/ReadRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/WipeString.h"

namespace tesk {
namespace {

// Room for `more` bytes behind the data; a larger buffer takes the data over, and the old one
// is wiped before it is freed.
void MakeRoom(std::string& data, std::size_t more) {
  if (data.capacity() - data.size() >= more) return;
  std::string larger;
  larger.reserve(std::max(data.capacity() * 2, data.size() + more));
  larger = data;
  WipeString(data);
  data.swap(larger);
}

}  // namespace

TFileContents ReadRegularFile(const std::string& path, std::size_t maxBytes, bool followLink, bool judge) {
  TFileContents contents;
  const TFileTrust before = judge ? CheckFileTrust(path) : TFileTrust{};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    contents.status = TFileContents::Status::CannotOpen;
    contents.error = errno;
    return contents;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    contents.status = TFileContents::Status::ReadFailed;
    contents.error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    contents.status = TFileContents::Status::NotRegular;
  } else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
    contents.status = TFileContents::Status::TooLarge;
  } else {
    contents.mode = st.st_mode;
    contents.data.reserve(static_cast<std::size_t>(st.st_size) + 1);  // + 1: the read that finds the end
  }
  constexpr std::size_t kPiece = 65536;
  while (contents.status == TFileContents::Status::Read) {
    const std::size_t room = contents.data.capacity() - contents.data.size();
    // While room is left, asking for 1 byte changes nothing; only a full buffer grows, by at least
    // kPiece.
    MakeRoom(contents.data, room > 0 ? 1 : kPiece);
    const std::size_t size = contents.data.size();
    // At least 1 here, since a read of 0 bytes would look like the end of the file. Staying within
    // the capacity keeps resize from moving the data and leaving an unwiped copy.
    const std::size_t want = std::min(contents.data.capacity() - size, kPiece);
    contents.data.resize(size + want);
    const ssize_t n = ::read(fd, contents.data.data() + size, want);
    contents.data.resize(size + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n > 0) {
      if (contents.data.size() > maxBytes) contents.status = TFileContents::Status::TooLarge;  // grew while read
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      contents.status = TFileContents::Status::ReadFailed;
      contents.error = errno;
    }
  }
  if (judge && contents.status == TFileContents::Status::Read) {
    // An unfavourable first judgement stands; otherwise the descriptor is judged, which must
    // happen before it is closed.
    contents.trust = before.trusted ? CheckOpenFileTrust(fd, path) : before;
  }
  ::close(fd);
  if (contents.status != TFileContents::Status::Read) WipeString(contents.data);
  return contents;
}

}  // namespace tesk
