/*
 * Turns arbitrary bytes into valid UTF-8, and those into a quoted JSON string. JsonString cleans
 * its input with ValidUtf8 first. Its loop can then go byte by byte, as multi-byte sequences hold
 * no byte below 0x80.
 */
#include "push/JsonText.h"

#include <cstdio>

#include "platform/Utf8.h"

namespace tesk {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8SequenceLength(text.substr(i));
    if (length == 0) {
      valid.append(kReplacement);
      // Only one byte is skipped, so C3 41 gives U+FFFD and then "A".
      ++i;
    } else {
      valid.append(text.substr(i, length));
      i += length;
    }
  }
  return valid;
}

std::string JsonString(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string json = "\"";
  for (char c : valid) {
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and be
        // escaped here.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[7];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          json += escape;
        } else {
          json += c;
        }
    }
  }
  return json + "\"";
}

}  // namespace tesk
