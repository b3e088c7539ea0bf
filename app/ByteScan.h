#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tesk {

// Searches for one of two bytes eight bytes at a time. The fields and message texts of a log
// line are short: a library search call per field costs more than the search itself.
// Returns the position of the first byte equal to `a` or `b` at or after `from`, or
// text.size().
inline std::size_t FindEitherByte(std::string_view text, std::size_t from, char a, char b) {
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const std::uint64_t patternA = ones * static_cast<unsigned char>(a);
    const std::uint64_t patternB = ones * static_cast<unsigned char>(b);
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      const std::uint64_t x = word ^ patternA;
      const std::uint64_t y = word ^ patternB;
      // Marks every zero byte of x or y; exact for the lowest one (the first in memory),
      // while bytes above it may be marked falsely by the borrow but are not looked at.
      const std::uint64_t marks = ((x - ones) & ~x & highs) | ((y - ones) & ~y & highs);
      if (marks != 0) return i + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
  }
  while (i < text.size() && text[i] != a && text[i] != b) ++i;
  return i;
}

inline std::size_t FindByte(std::string_view text, char c) { return FindEitherByte(text, 0, c, c); }

}  // namespace tesk
