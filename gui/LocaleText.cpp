/*
 * Converts between the model's bytes and Qt's UTF-16 strings, decoding by hand for display so that
 * malformed bytes survive.
 */
#include "gui/LocaleText.h"

#include <QByteArray>

#include "platform/Utf8.h"

namespace tesk {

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
    const std::size_t length = Utf8SequenceLength(bytes, code);
    // Just the one bad byte is used up, so E9 41 gives U+00E9 and then A.
    if (length == 0) {
      *out++ = lead;  // Latin-1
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
  // The bytes C3 A9 41 reserve three units but fill two.
  text.truncate(out - begin);
  return text;
}

// Not an exact inverse: a lone byte E9, shown as U+00E9, comes back as C3 A9.
std::string ToModelText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace tesk
