/*
 * Encodes bytes as padded Base64 by packing three at a time into 24 bits and cutting these into
 * four 6-bit indexes into the alphabet; empty input gives an empty string.
 */
#include "tests/support/Base64.h"

namespace tesk::test {

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts stop a byte of 0x80 or more from being sign-extended over its neighbours.
    const unsigned bits = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                          static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[bits >> shift & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const unsigned bits =
        static_cast<unsigned char>(bytes[i]) << 16 | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
    out += kAlphabet[bits >> 18 & 63];
    out += kAlphabet[bits >> 12 & 63];
    out += two ? kAlphabet[bits >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace tesk::test
