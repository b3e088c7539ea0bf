#include "platform/IntegerText.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace tesk {
namespace {

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Eight ASCII digits, the first in the lowest byte, as their value; `word` holds digits only.
std::uint64_t EightDigits(std::uint64_t word) {
  constexpr std::uint64_t mask = 0x000000FF000000FFULL;
  constexpr std::uint64_t mul1 = 100 + (1000000ULL << 32);
  constexpr std::uint64_t mul2 = 1 + (10000ULL << 32);
  word -= 0x3030303030303030ULL;
  word = word * 10 + (word >> 8);  // pairs of digits
  return (((word & mask) * mul1) + (((word >> 16) & mask) * mul2)) >> 32;
}

bool AllDigits(std::uint64_t word) {
  constexpr std::uint64_t highNibbles = 0xF0F0F0F0F0F0F0F0ULL;
  constexpr std::uint64_t zeros = 0x3030303030303030ULL;
  return (word & highNibbles) == zeros && ((word + 0x0606060606060606ULL) & highNibbles) == zeros;
}

// Plain digits that cannot overflow, the common case (priorities and millisecond times), eight
// at a time. False when the text is anything else: the general parse decides then.
bool ParsePlainDigits(std::string_view s, std::size_t maxDigits, std::uint64_t& value) {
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

// Magnitudes are accumulated as unsigned so that the most negative value of the target
// type (whose magnitude is one more than the largest positive value) still fits.
IntegerText Parse(std::string_view s, std::uint64_t positiveLimit) {
  IntegerText result;
  // 9 decimal digits stay below the 32-bit limit and 18 below the 64-bit one.
  const std::size_t safeDigits = positiveLimit > 999999999999999999ULL ? 18 : 9;
  if (std::uint64_t plain = 0; ParsePlainDigits(s, safeDigits, plain)) {
    result.value = static_cast<std::int64_t>(plain);
    result.ok = true;
    return result;
  }
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  const std::uint64_t limit = negative ? positiveLimit + 1 : positiveLimit;
  const std::uint64_t base = hex ? 16 : 10;
  // Below `safe` no digit can overflow, so the exact test (a division) runs only near the limit.
  const std::uint64_t safe = hex ? (limit - 15) / 16 : (limit - 9) / 10;
  std::uint64_t magnitude = 0;
  bool anyDigit = false;
  if (!hex) {
    // No range test for the first safeDigits digits; the loop below goes on with any further.
    const std::size_t quick = std::min(s.size(), i + safeDigits);
    for (; i < quick; ++i) {
      const unsigned d = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
      if (d > 9) break;
      magnitude = magnitude * 10 + d;
      anyDigit = true;
    }
  }
  for (; i < s.size(); ++i) {
    // Decimal digits, by far the most common, without the letter tests.
    const unsigned decimal = static_cast<unsigned char>(s[i]) - static_cast<unsigned>('0');
    const int d = decimal <= 9 ? static_cast<int>(decimal) : DigitValue(s[i], hex);
    if (d < 0) break;
    if (magnitude > safe && magnitude > (limit - static_cast<std::uint64_t>(d)) / base) break;  // out of range
    magnitude = magnitude * base + static_cast<std::uint64_t>(d);
    anyDigit = true;
  }
  result.value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  result.ok = anyDigit && i == s.size();
  return result;
}

}  // namespace

IntegerText ParseInt32(std::string_view text) {
  return Parse(text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
}

IntegerText ParseInt64(std::string_view text) {
  return Parse(text, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace tesk
