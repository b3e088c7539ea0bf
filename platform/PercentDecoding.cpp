/*
 * Decodes percent escapes in one pass, each byte either copied or built from two digits, and gives
 * up at the first bad escape.
 */
#include "platform/PercentDecoding.h"

namespace tesk {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool PercentDecode(std::string_view text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(text.size());  // never shorter than what it decodes to
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" passes with i + 2 = 2 below 3, "%4" is refused.
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      bytes.clear();
      return false;
    }
    bytes += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
    i += 2;
  }
  return true;
}

}  // namespace tesk
