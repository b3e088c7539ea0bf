#pragma once

#include <cstddef>
#include <string_view>

namespace tesk {

// The length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629, 4: no overlong
// form, no surrogate, nothing above U+10FFFF, none cut short): 1 for an ASCII byte, 0 when
// `s` is empty or starts with a byte that begins no such sequence.
std::size_t Utf8SequenceLength(std::string_view s);

// The same, with the sequence's code point in `code` (left as it was when 0 is returned).
std::size_t Utf8SequenceLength(std::string_view s, char32_t& code);

// Whether all of `text` is such sequences.
bool IsValidUtf8(std::string_view text);

}  // namespace tesk
