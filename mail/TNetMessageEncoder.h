#pragma once

#include <istream>
#include <string>

#include "net/TNetOutputStream.h"

namespace tesk {

// Turns a whole attachment into encoded lines written to a destination stream.
class TNetMessageEncoder {
 public:
  std::string Filename;      // the name shown to the recipient (UUE-style encodings only)
  int PermissionCode = 660;  // likewise

  virtual ~TNetMessageEncoder() = default;

  virtual void EncodeMessageStream(std::istream& source, TNetOutputStream& destination) = 0;

  // Encodes the file at `path`; throws EFOpenError when it cannot be opened. The file is
  // read block by block, so memory use does not depend on its size.
  void EncodeFile(const std::string& path, TNetOutputStream& destination);
};

// Base64 lines of 76 characters (57 bytes) plus CR LF, the last one shorter
// (RFC 2045, 6.8); an empty source gives nothing.
class TNetMessageEncoderMIME : public TNetMessageEncoder {
 public:
  void EncodeMessageStream(std::istream& source, TNetOutputStream& destination) override;
};

}  // namespace tesk
