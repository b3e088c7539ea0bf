#include "mail/TNetEncoder3to4.h"

#include <algorithm>

#include "net/NetExceptions.h"
#include "platform/Base64.h"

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

void TNetEncoder3to4::AppendEncoded(std::string_view bytes, std::string& out) const { AppendBase64(bytes, out); }

}  // namespace tesk
