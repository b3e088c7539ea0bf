#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/THeldFile.h"

namespace tesk {

// A file of the program's own that is removed when it goes: mode 0600, created with a name
// nobody else can have taken (mkstemp) in $TMPDIR or /tmp.
class TTemporaryFile {
 public:
  TTemporaryFile();  // throws EFWriteError
  ~TTemporaryFile();
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  const std::string& Path() const { return path_; }
  int Descriptor() const { return fd_; }
  // Its first `size` bytes, read through its descriptor (an attachment).
  std::shared_ptr<const THeldFile> Held(std::uint64_t size) const;

 private:
  std::string path_;
  int fd_ = -1;
};

// Compresses `length` bytes of `source` from `offset` on (fewer when the file ends first) into
// the gzip format (RFC 1952) in `target`, replacing its content, at level 6: most of the gain,
// at a fraction of the time of the highest level. Returns the compressed size. Reads and writes
// in blocks, whatever the size. Throws EFOpenError for the source, EFWriteError for the target.
std::uint64_t GzipFile(const THeldFile& source, std::uint64_t offset, std::uint64_t length,
                       const TTemporaryFile& target);

}  // namespace tesk
