#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

namespace tesk {

// The run-time library's text-to-integer conversion, used for priorities, time fields,
// thresholds and settings values: spaces in front are skipped, an optional '+' or '-'
// follows, then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
// Any other character (trailing blanks included), an empty text and a value outside the
// target range fail; on failure `value` still holds what was read before the failing
// character (0 when nothing was).
struct IntegerText {
  std::int64_t value = 0;
  bool ok = false;
};

namespace integer_text {

// Eight ASCII digits, the first in the lowest byte, as their value; `word` holds digits only.
inline std::uint64_t EightDigits(std::uint64_t word) {
  constexpr std::uint64_t mask = 0x000000FF000000FFULL;
  constexpr std::uint64_t mul1 = 100 + (1000000ULL << 32);
  constexpr std::uint64_t mul2 = 1 + (10000ULL << 32);
  word -= 0x3030303030303030ULL;
  word = word * 10 + (word >> 8);  // pairs of digits
  return (((word & mask) * mul1) + (((word >> 16) & mask) * mul2)) >> 32;
}

inline bool AllDigits(std::uint64_t word) {
  constexpr std::uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr std::uint64_t zeros = 0x3030303030303030ULL;
  return (word & highNibbles) == zeros && ((word + 0x0606060606060606ULL) & highNibbles) == zeros;
}

// Plain digits that cannot overflow, the common case (priorities and millisecond times), eight
// at a time. False when the text is anything else: the full rules decide then.
inline bool ParsePlainDigits(std::string_view s, std::size_t maxDigits, std::uint64_t& value) {
  if (s.empty() || s.size() > maxDigits) return false;
  const std::size_t n = s.size();
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8 && n <= 16) {
      // The last eight digits, and the first n - 8 shifted up behind leading '0's: two words
      // read from inside the text.
      std::uint64_t low;
      std::uint64_t high;
      std::memcpy(&low, s.data() + n - 8, 8);
      std::memcpy(&high, s.data(), 8);
      const std::size_t leading = n - 8;  // digits in `high`, 0 to 8
      if (leading < 8) {
        high = leading == 0 ? 0x3030303030303030ULL
                            : (high << (8 * (8 - leading))) | (0x3030303030303030ULL >> (8 * leading));
      }
      if (!AllDigits(low) || !AllDigits(high)) return false;
      value = EightDigits(high) * 100000000 + EightDigits(low);
      return true;
    }
  }
  value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned d = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
    if (d > 9) return false;
    value = value * 10 + d;
  }
  return true;
}

IntegerText Parse(std::string_view text, std::uint64_t positiveLimit);

}  // namespace integer_text

// Plain digits are read here, inline: the log reader reads three numbers a record. 9 decimal
// digits stay below the 32-bit limit and 18 below the 64-bit one.
inline IntegerText ParseInt32(std::string_view text) {
  if (std::uint64_t plain = 0; integer_text::ParsePlainDigits(text, 9, plain))
    return {static_cast<std::int64_t>(plain), true};
  return integer_text::Parse(text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
}

inline IntegerText ParseInt64(std::string_view text) {
  if (std::uint64_t plain = 0; integer_text::ParsePlainDigits(text, 18, plain))
    return {static_cast<std::int64_t>(plain), true};
  return integer_text::Parse(text, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace tesk
