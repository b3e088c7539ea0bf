#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesk {

// Character-set helpers of the address parser and the header fold. Positions are 1-based,
// 0 meaning "none". The search is byte-wise: in UTF-8 a byte of a multi-byte character is
// never an ASCII delimiter, so no character-aware search is needed.

// Smallest position in `s` of any character of `set`.
std::size_t FirstOfChars(std::string_view set, std::string_view s);
// First position in `s` of a character not in `set`; 0 if `s` is empty or all of it is in `set`.
std::size_t FirstOutsideChars(std::string_view set, std::string_view s);
// `s` without its leading and trailing characters that are in `set`.
std::string StripChars(std::string_view set, std::string_view s);

// Removal of leading and/or trailing characters with codes 0 to 32.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);

}  // namespace tesk
