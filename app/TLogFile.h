#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesk {

// The message log opened for reading line by line. Lines end at LF; a CR just before the LF
// is not part of the line; lines may be of any length and hold any bytes. The host application
// may be writing the file meanwhile, so a last line without its line end is read as it stands.
// Only a regular file counts: a directory, FIFO or device is treated as a file that cannot be
// opened (a FIFO would block the run, /dev/zero would never end).
// Only the bytes the file held at opening are read: lines the host appends meanwhile wait for
// the next run, and a file that grows as fast as it is read cannot keep the run going.
class TLogFile {
 public:
  explicit TLogFile(const std::string& path);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  std::int64_t Size() const { return size_; }  // bytes at opening

  enum class TStatus { Line, End, Failed };
  struct TLine {
    TStatus Status;
    std::string_view Text;  // valid until the next ReadLine
  };
  TLine ReadLine();

 private:
  bool Fill();  // reads more bytes behind the buffered ones; false on a read error

  int fd_ = -1;
  std::int64_t size_ = -1;
  std::int64_t unread_ = 0;  // bytes of size_ not yet read
  std::vector<char> buffer_;
  std::size_t begin_ = 0;    // first byte of the next line
  std::size_t scanned_ = 0;  // bytes from begin_ already known to hold no LF
  std::size_t end_ = 0;      // end of the buffered bytes
  bool eof_ = false;
};

}  // namespace tesk
