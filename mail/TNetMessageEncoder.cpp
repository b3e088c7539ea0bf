#include "mail/TNetMessageEncoder.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "mail/TNetEncoder3to4.h"
#include "platform/PlatformErrors.h"

namespace tesk {

namespace {

// A multiple of 3, so padding can occur only in the last line: 57 / 3 * 4 = 76 characters.
constexpr std::size_t kBytesPerLine = 57;
// Read and send this many lines at a time: the wire lines are the same as line by line,
// with far fewer writes and a fixed, small buffer.
constexpr std::size_t kLinesPerBlock = 1024;

// A held file as a stream, read at its own offset: the descriptor's position is never used,
// so that several readers may share it.
class THeldFileBuffer : public std::streambuf {
 public:
  explicit THeldFileBuffer(const THeldFile& file) : file_(file) {}

 protected:
  int_type underflow() override {
    const std::size_t got = file_.ReadAt(offset_, block_, sizeof block_);
    if (got == 0) return traits_type::eof();
    offset_ += got;
    setg(block_, block_, block_ + got);
    return traits_type::to_int_type(block_[0]);
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir != std::ios_base::beg || off < 0) return pos_type(off_type(-1));
    return seekpos(pos_type(off), std::ios_base::in);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    offset_ = static_cast<std::uint64_t>(off_type(pos));
    setg(block_, block_, block_);
    return pos;
  }

 private:
  const THeldFile& file_;
  std::uint64_t offset_ = 0;
  char block_[65536];
};

}  // namespace

void TNetMessageEncoder::EncodeHeldFile(const THeldFile& file, TNetOutputStream& destination, std::uint64_t byteLimit) {
  THeldFileBuffer buffer(file);
  std::istream stream(&buffer);
  // A read error of the held file passes to the caller as it was thrown.
  stream.exceptions(std::ios::badbit);
  EncodeMessageStream(stream, destination, byteLimit);
}

void TNetMessageEncoder::EncodeFile(const std::string& path, TNetOutputStream& destination, std::uint64_t byteLimit) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // Saved first, because building the absolute path may change errno.
    const int error = errno;
    throw EFOpenError(std::filesystem::absolute(path).string(), std::strerror(error));
  }
  EncodeMessageStream(file, destination, byteLimit);
}

void TNetMessageEncoderMIME::EncodeMessageStream(std::istream& source, TNetOutputStream& destination,
                                                 std::uint64_t byteLimit) {
  // A failed state left by earlier reading would make seekg fail.
  source.clear();
  source.seekg(0);
  const TNetEncoderMIME encoder;
  std::string block(kBytesPerLine * kLinesPerBlock, '\0');
  std::string out;
  while (byteLimit > 0) {
    if (byteLimit < block.size()) block.resize(static_cast<std::size_t>(byteLimit));
    source.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::size_t got = static_cast<std::size_t>(source.gcount());
    if (got == 0) break;
    out.clear();
    for (std::size_t i = 0; i < got; i += kBytesPerLine) {
      encoder.AppendEncoded(std::string_view(block).substr(i, std::min(kBytesPerLine, got - i)), out);
      out += "\r\n";
    }
    destination.Write(out);
    byteLimit -= got;
    if (got < block.size()) break;
  }
}

std::uint64_t TNetMessageEncoderMIME::EncodedSize(std::uint64_t bytes) const {
  const std::uint64_t lastLine = bytes % kBytesPerLine;
  // For 58 bytes: one full line of 78, then (1 + 2) / 3 * 4 + 2 = 6, giving 84.
  return bytes / kBytesPerLine * (76 + 2) + (lastLine == 0 ? 0 : (lastLine + 2) / 3 * 4 + 2);
}

}  // namespace tesk
