/*
 * Encodes bytes in groups of three, each giving four table characters of 6 bits. EncodeStream
 * reads the whole run into memory and passes it through EncodeBytes to AppendEncoded, which does
 * the actual work. Only the last group of a call may be incomplete and filled up.
 */
#include "mail/TNetEncoder3to4.h"

#include <algorithm>

#include "net/NetExceptions.h"

namespace tesk {

std::string TNetEncoder3to4::EncodeStream(std::istream& source, std::int64_t count) {
  // kToEnd is not itself a multiple of 3, so it has to be exempted.
  if (count != kToEnd && count % 3 != 0) throw ENetException("Uneven size in Encode.");
  const std::int64_t n = std::min(count, BytesLeft(source));
  if (n <= 0) return {};
  std::string bytes(static_cast<std::size_t>(n), '\0');
  source.read(bytes.data(), n);
  bytes.resize(static_cast<std::size_t>(source.gcount()));
  return EncodeBytes(bytes);
}

std::string TNetEncoder3to4::EncodeBytes(std::string_view bytes) const {
  std::string out;
  AppendEncoded(bytes, out);
  return out;
}

void TNetEncoder3to4::AppendEncoded(std::string_view bytes, std::string& out) const {
  // Written through a pointer into space made once: a push per character would test the
  // capacity four times a group, and attachments run to millions of groups.
  const std::size_t start = out.size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. `bytes` must not point
  // into `out`, whose storage may move here.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  const char* const table = Table.data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, o += 4) {
    const unsigned group = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
    o[0] = table[group >> 18];
    o[1] = table[(group >> 12) & 63];
    o[2] = table[(group >> 6) & 63];
    o[3] = table[group & 63];
  }
  // A single byte left, say 77, gives indexes 19 and 16 and two fills: "TQ==" in the MIME table.
  if (left > 0) {
    const unsigned b1 = in[0];
    const unsigned b2 = left > 1 ? in[1] : 0;
    o[0] = table[b1 >> 2];
    o[1] = table[((b1 & 3) << 4) | (b2 >> 4)];
    o[2] = left > 1 ? table[(b2 & 15) << 2] : Fill;
    o[3] = Fill;
  }
}

}  // namespace tesk
