/*
 * Answers two questions about a text by scanning it until the first hit; empty text gives false
 * for both.
 */
#include "mail/Utf8Text.h"

#include <cstdint>
#include <cstring>

#include "platform/Utf8.h"

namespace tesk {
namespace {

bool IsCjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) ||  // radicals, kana, CJK symbols, unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||  // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||  // compatibility ideographs
         (c >= 0xFF00 && c <= 0xFFEF) ||  // half- and full-width forms
         (c >= 0x20000 && c <= 0x3FFFF);  // supplementary ideographs
}

}  // namespace

bool HasEightBitByte(std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // memcpy reads eight bytes at any alignment; the mask tests the top bit of each, so byte order
    // does not matter.
    std::memcpy(&word, text.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0) return true;
  }
  for (; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  return false;
}

bool HoldsCjkCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    const std::size_t length = Utf8SequenceLength(text.substr(i), code);
    if (length > 0 && IsCjk(code)) return true;
    // At a length of 0 nothing was decoded; stepping over one byte keeps the loop moving and lets
    // it pick up the next character.
    i += length > 0 ? length : 1;
  }
  return false;
}

}  // namespace tesk
