#include "mail/TNetEncoder3to4.h"

#include <algorithm>

#include "net/NetExceptions.h"

namespace tesk {

std::string TNetEncoder3to4::EncodeStream(std::istream& source, std::int64_t count) {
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
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const unsigned b1 = static_cast<unsigned char>(bytes[i]);
    const unsigned b2 = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0;
    const unsigned b3 = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0;
    out += Table[b1 >> 2];
    out += Table[((b1 & 3) << 4) | (b2 >> 4)];
    out += left > 1 ? Table[((b2 & 15) << 2) | (b3 >> 6)] : Fill;
    out += left > 2 ? Table[b3 & 63] : Fill;
  }
}

}  // namespace tesk
