#include "platform/Base64.h"

namespace tesk {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kFill = '=';

}  // namespace

std::string Base64Encoded(std::string_view bytes) {
  // One buffer, made at once: one that grew would leave parts of a login behind.
  std::string out;
  AppendBase64(bytes, out);
  return out;
}

void AppendBase64(std::string_view bytes, std::string& out) {
  // Written through a pointer into space made once: a push per character would test the
  // capacity four times a group, and attachments run to millions of groups.
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* o = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t left = bytes.size();
  for (; left >= 3; left -= 3, in += 3, o += 4) {
    const unsigned group = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
    o[0] = kAlphabet[group >> 18];
    o[1] = kAlphabet[(group >> 12) & 63];
    o[2] = kAlphabet[(group >> 6) & 63];
    o[3] = kAlphabet[group & 63];
  }
  if (left > 0) {
    const unsigned b1 = in[0];
    const unsigned b2 = left > 1 ? in[1] : 0;
    o[0] = kAlphabet[b1 >> 2];
    o[1] = kAlphabet[((b1 & 3) << 4) | (b2 >> 4)];
    o[2] = left > 1 ? kAlphabet[(b2 & 15) << 2] : kFill;
    o[3] = kFill;
  }
}

}  // namespace tesk
