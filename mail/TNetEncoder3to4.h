#pragma once

#include <string>
#include <string_view>

#include "mail/TNetEncoder.h"

namespace tesk {

// Base64 (platform/Base64.h) as a mail encoder: groups of 3 bytes as 4 characters, read from
// a stream or from memory.
class TNetEncoder3to4 : public TNetEncoder {
 public:
  // Throws "Uneven size in Encode." when `count` is neither kToEnd nor a multiple of 3, so
  // that fill characters can only appear at the very end.
  std::string EncodeStream(std::istream& source, std::int64_t count) override;
  // Encodes bytes held in memory; a last incomplete group is filled up.
  std::string EncodeBytes(std::string_view bytes) const;
  // Appends the encoding of `bytes` to `out` (used for large blocks without copies).
  void AppendEncoded(std::string_view bytes, std::string& out) const;

 protected:
  TNetEncoder3to4() = default;
};

// Base64 of RFC 2045, 6.8.
class TNetEncoderMIME : public TNetEncoder3to4 {};

}  // namespace tesk
