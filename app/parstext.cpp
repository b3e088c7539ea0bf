/*
 * Splits a line into fields by moving the start of a view forward, without copying a byte.
 */
#include "app/parstext.h"

#include "app/ByteScan.h"

namespace tesk {

std::string_view TrimLeading(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 32) ++i;
  return text.substr(i);
}

std::string_view NextToken(std::string_view& rest, char delimiter) {
  rest = TrimLeading(rest);
  const std::size_t at = FindByte(rest, delimiter);
  const std::string_view token = rest.substr(0, at);
  // A last field without a delimiter leaves `rest` empty, just as a delimiter at the very end
  // does.
  rest = at == rest.size() ? std::string_view() : rest.substr(at + 1);
  return token;
}

}  // namespace tesk
