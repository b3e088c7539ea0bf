#pragma once

#include <string_view>

namespace tesk {

// The text without its leading characters of codes 0 to 32 (blanks and control characters).
std::string_view TrimLeading(std::string_view text);

// Cuts the next field off `rest`: leading characters of codes 0 to 32 go first; the token is
// the text in front of the first delimiter (the rest continues behind it), or the whole rest
// when there is none. The token keeps its trailing blanks. Both views point into the line.
std::string_view NextToken(std::string_view& rest, char delimiter);

}  // namespace tesk
