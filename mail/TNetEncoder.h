#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

namespace tesk {

// Turns a run of bytes into one mail-safe text.
class TNetEncoder {
 public:
  // A count meaning "everything up to the end of the stream".
  static constexpr std::int64_t kToEnd = 2147483647;

  virtual ~TNetEncoder() = default;

  // Encodes at most `count` bytes from the stream's current position.
  virtual std::string EncodeStream(std::istream& source, std::int64_t count) = 0;

  // Encodes all of `text` (read in place, not copied).
  std::string EncodeText(std::string_view text);
};

// Encodes `text` with a fresh encoder of class E. The stream reads it into a copy that is not
// wiped: a password is encoded with TNetEncoder3to4::EncodeBytes(), which reads it in place.
template <class E>
std::string EncodeTextOnce(std::string_view text) {
  E encoder;
  return encoder.EncodeText(text);
}

// The bytes left between the stream's position and its end.
std::int64_t BytesLeft(std::istream& source);

}  // namespace tesk
