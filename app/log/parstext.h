#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace tesk {

// Inline: the log reader calls these for every field of every line.

// The text without its leading characters of codes 0 to 32 (blanks and control characters).
inline std::string_view TrimLeading(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  return text.substr(i);
}

// Cuts the next field off `rest`: leading characters of codes 0 to 32 go first; the token is
// the text in front of the first delimiter (the rest continues behind it), or the whole rest
// when there is none. The token keeps its trailing blanks. Both views point into the line.
inline std::string_view NextToken(std::string_view& rest, char delimiter) {
  rest = TrimLeading(rest);
  const std::size_t at = rest.find(delimiter);
  if (at == std::string_view::npos) return std::exchange(rest, std::string_view());
  const std::string_view token = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return token;
}

}  // namespace tesk
