/*
 * Converts text between the model's bytes and the window's QString. ToDisplayText walks the bytes
 * once: ASCII is copied directly, anything else goes to SequenceLength, whose 0 means one byte is
 * shown by its own value. ToModelText always encodes UTF-8, so a lone byte E9 that was shown comes
 * back as C3 A9.
 */
#include "gui/LocaleText.h"

#include <QByteArray>

namespace tesk {
namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 (RFC 3629, 4: no
// overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t SequenceLength(std::string_view s, char32_t& code) {
  // Needs a non-empty view, as the lead is read before any size check; code has meaning only when
  // the result is not 0.
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    // These limits bind the second byte only: E0 80 would be overlong and ED A0 a surrogate. The
    // loop then widens them again.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < low || next > high) return 0;
    low = 0x80;
    high = 0xBF;
    // E2 82 AC: 2, then 0x82, then 0x20AC.
    code = (code << 6) | (next & 0x3F);
  }
  return length;
}

}  // namespace

QString ToDisplayText(std::string_view bytes) {
  QString text(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  char16_t* const begin = out;
  while (!bytes.empty()) {
    const unsigned char lead = static_cast<unsigned char>(bytes.front());
    if (lead < 0x80) {
      *out++ = lead;
      bytes.remove_prefix(1);
      continue;
    }
    char32_t code = 0;
    const std::size_t length = SequenceLength(bytes, code);
    if (length == 0) {
      *out++ = lead;  // Latin-1
      // Only the lead is dropped, so the next byte gets its own try: C3 41 shows two characters.
      bytes.remove_prefix(1);
    } else if (code < 0x10000) {
      *out++ = static_cast<char16_t>(code);
      bytes.remove_prefix(length);
    } else {
      // A four-byte sequence becomes a surrogate pair: never more units than bytes.
      code -= 0x10000;
      *out++ = static_cast<char16_t>(0xD800 + (code >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
      bytes.remove_prefix(length);
    }
  }
  // Cuts off the uninitialized units left over by multi-byte sequences.
  text.truncate(out - begin);
  return text;
}

std::string ToModelText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace tesk
