#include "platform/ReadRegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tesk {

TFileContents ReadRegularFile(const std::string& path, std::size_t maxBytes, bool followLink) {
  TFileContents contents;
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
  }
  char buffer[65536];
  while (contents.status == TFileContents::Status::Read) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      contents.data.append(buffer, static_cast<std::size_t>(n));
      if (contents.data.size() > maxBytes) contents.status = TFileContents::Status::TooLarge;  // grew while read
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      contents.status = TFileContents::Status::ReadFailed;
      contents.error = errno;
    }
  }
  ::close(fd);
  if (contents.status != TFileContents::Status::Read) contents.data.clear();
  return contents;
}

}  // namespace tesk
