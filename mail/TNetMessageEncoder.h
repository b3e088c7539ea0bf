#pragma once

#include <cstdint>
#include <istream>
#include <limits>
#include <string>

#include "net/TNetOutputStream.h"
#include "platform/THeldFile.h"

namespace tesk {

// Turns a whole attachment into encoded lines written to a destination stream.
class TNetMessageEncoder {
 public:
  static constexpr std::uint64_t kWhole = std::numeric_limits<std::uint64_t>::max();

  std::string Filename;      // the name shown to the recipient (UUE-style encodings only)
  int PermissionCode = 660;  // likewise

  virtual ~TNetMessageEncoder() = default;

  // Encodes the source from its start, at most `byteLimit` bytes of it.
  virtual void EncodeMessageStream(std::istream& source, TNetOutputStream& destination,
                                   std::uint64_t byteLimit = kWhole) = 0;
  // The bytes the encoding of `bytes` bytes of input takes, line ends included.
  virtual std::uint64_t EncodedSize(std::uint64_t bytes) const = 0;

  // Encodes the file at `path`, at most `byteLimit` bytes of it (a log that grows while it is
  // sent goes out as long as it was measured); throws EFOpenError when it cannot be opened.
  // The file is read block by block, so memory use does not depend on its size.
  void EncodeFile(const std::string& path, TNetOutputStream& destination, std::uint64_t byteLimit = kWhole);
  // The same for a file held open, through its descriptor.
  void EncodeHeldFile(const THeldFile& file, TNetOutputStream& destination, std::uint64_t byteLimit = kWhole);
};

// Base64 lines of 76 characters (57 bytes) plus CR LF, the last one shorter
// (RFC 2045, 6.8); an empty source gives nothing.
class TNetMessageEncoderMIME : public TNetMessageEncoder {
 public:
  void EncodeMessageStream(std::istream& source, TNetOutputStream& destination,
                           std::uint64_t byteLimit = kWhole) override;
  std::uint64_t EncodedSize(std::uint64_t bytes) const override;
};

}  // namespace tesk
