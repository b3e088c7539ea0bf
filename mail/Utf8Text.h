#pragma once

#include <string_view>

namespace tesk {

// Whether `text` is well-formed UTF-8 (RFC 3629, 4): no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool IsValidUtf8(std::string_view text);

// Whether any byte of `text` has its high bit set.
bool HasEightBitByte(std::string_view text);

// Whether UTF-8 `text` holds a character of the Chinese, Japanese or Korean scripts, whose
// encoded words are shorter in Base64 than in the Q encoding (RFC 2047, 4).
bool HoldsCjkCharacter(std::string_view text);

}  // namespace tesk
