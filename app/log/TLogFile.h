#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/TLargeBlock.h"

namespace tesk {

// The message log opened for reading in blocks of whole lines. Lines end at LF; a CR just before the LF
// is not part of the line; lines may be of any length and hold any bytes. The host application
// may be writing the file meanwhile, so a last line without its line end comes as a block of its
// own, which is not whole (BlockWhole): the readings leave it to the run that reads it whole.
// Only a regular file counts: a directory, FIFO or device is treated as a file that cannot be
// opened (a FIFO would block the run, /dev/zero would never end).
// Only the bytes the file held at opening are read: lines the host appends meanwhile wait for
// the next run, and a file that grows as fast as it is read cannot keep the run going.
class TLogFile {
 public:
  // A line is cut here: a file of zeros or a line without end must not grow the memory
  // without bound. The rest of such a line is skipped up to its LF.
  static constexpr std::size_t kMaxLineBytes = 1 << 20;

  explicit TLogFile(const std::string& path);
  // A descriptor of a log opened before (see Descriptor), taken over, read from `from` up to
  // `to`: the same file read again, however the name's file changed meanwhile.
  TLogFile(int fd, std::int64_t from, std::int64_t to);
  ~TLogFile();
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Lines longer than kMaxLineBytes that no block could hold whole, cut so far.
  std::size_t CutLines() const { return cutLines_; }
  std::int64_t Size() const { return size_; }  // bytes at opening
  // The open file itself, not the name's: what a later reading of the same run compares with.
  int Descriptor() const { return fd_; }
  std::int64_t Device() const { return device_; }
  std::int64_t Inode() const { return inode_; }
  // Reads from this offset on rather than from the start; before the first ReadBlock.
  void StartAt(std::int64_t offset);
  // Of the block the last ReadBlock gave: the file offset of its first byte; whether its lines
  // are whole in the file, each with its line end (a line cut short counts when the rest of it
  // and its line end are there; a last line still being written comes as a block of its own,
  // which is not whole, and so is a cut line whose end could not be found); and the file offset
  // just past its last line's line end, where the next block starts.
  std::int64_t BlockOffset() const { return blockOffset_; }
  bool BlockWhole() const { return blockWhole_; }
  std::int64_t BlockEnd() const { return blockEnd_; }
  // A read failed: the next ReadBlock gives Failed.
  bool Failed() const { return failed_; }

  enum class TStatus { Lines, End, Failed };
  // Replaces `block` with the next whole lines, each ended by LF, about `size` bytes of them
  // (more when one line is longer); at the end of the file, with the rest, whose last line may
  // have no line end. End: nothing was left. Failed: a read error, with no whole line read
  // before it; `block` holds nothing.
  // Lines are left as they stand: taking off the CR of a CR LF is the caller's part.
  TStatus ReadBlock(TLargeBlock& block, std::size_t size);

  // Calls f(std::string_view line) for each line of a block: the CR of a CR LF is dropped,
  // also from a last line without its LF (its line end half written).
  template <typename F>
  static void ForEachLine(std::string_view block, F&& f) {
    const char* at = block.data();
    const char* const end = at + block.size();
    while (at < end) {
      const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* const lineEnd = lf != nullptr ? lf : end;
      std::string_view line(at, static_cast<std::size_t>(lineEnd - at));
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      f(line);
      at = lineEnd + (lf != nullptr ? 1 : 0);
    }
  }

 private:
  TStatus EndOfFile(TLargeBlock& block);
  // Appends up to `count` more bytes of the file to `block`; false on a read error.
  bool ReadInto(TLargeBlock& block, std::size_t count);
  // Reads on past the rest of a line that was cut, up to and with its LF; what follows goes to
  // carry_. Returns whether the LF was found; a read error also sets failed_.
  bool SkipRestOfLine();

  int fd_ = -1;
  std::int64_t size_ = -1;
  std::int64_t device_ = 0;
  std::int64_t inode_ = 0;
  std::int64_t offset_ = 0;  // of the next byte to read
  std::int64_t unread_ = 0;  // bytes of size_ not yet read
  std::int64_t blockOffset_ = 0;
  bool blockWhole_ = false;
  std::int64_t blockEnd_ = 0;
  std::string carry_;  // the start of a line that the last block cut off
  bool failed_ = false;
  std::size_t cutLines_ = 0;
};

}  // namespace tesk
