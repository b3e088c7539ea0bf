#pragma once

#include <string_view>

namespace tesk {

// Whether any byte of `text` has its high bit set.
bool HasEightBitByte(std::string_view text);

// Whether UTF-8 `text` holds a character of the Chinese, Japanese or Korean scripts, whose
// encoded words are shorter in Base64 than in the Q encoding (RFC 2047, 4).
bool HoldsCjkCharacter(std::string_view text);

}  // namespace tesk
