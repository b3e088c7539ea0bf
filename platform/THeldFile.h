#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tesk {

// A file the program opened once and reads through that descriptor only, never by its name
// again: whoever can write the folder may have put something else there since (a link to
// another user's file, a FIFO that blocks every open). Reads the first Size() bytes at their
// offsets (pread), so that readers share it without a file position; the descriptor closes
// with the last holder.
class THeldFile {
 public:
  // Takes `fd`; `name` is what errors call it.
  THeldFile(int fd, std::uint64_t size, std::string name);
  ~THeldFile();
  THeldFile(const THeldFile&) = delete;
  THeldFile& operator=(const THeldFile&) = delete;

  std::uint64_t Size() const { return size_; }
  const std::string& Name() const { return name_; }
  // Up to `length` bytes from `offset`, none past Size(); 0 at the end, which comes sooner for a
  // file cut shorter since it was opened (a log truncated in place by its rotation): an alert
  // then goes with what is left rather than not at all. Throws EPlatformError when the file
  // cannot be read (EIO).
  std::size_t ReadAt(std::uint64_t offset, char* buffer, std::size_t length) const;

  // A copy of the descriptor of `fd` held as such a file; null when it cannot be copied.
  static std::shared_ptr<const THeldFile> Duplicate(int fd, std::uint64_t size, std::string name);

 private:
  int fd_;
  std::uint64_t size_;
  std::string name_;
};

}  // namespace tesk
