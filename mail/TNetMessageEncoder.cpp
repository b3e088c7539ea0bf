/*
 * Turns a stream or file into Base64 lines on an output stream, and works out the encoded size
 * beforehand with the same line arithmetic. EncodeFile opens the file and leaves reading, limiting
 * and writing to the virtual EncodeMessageStream.
 */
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

}  // namespace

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
