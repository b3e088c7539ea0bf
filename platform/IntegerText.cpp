#include "platform/IntegerText.h"

#include <algorithm>

namespace tesk::integer_text {
namespace {

int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Magnitudes are accumulated as unsigned so that the most negative value of the target
// type (whose magnitude is one more than the largest positive value) still fits.
IntegerText Parse(std::string_view s, std::uint64_t positiveLimit) {
  IntegerText result;
  const std::size_t safeDigits = positiveLimit > 999999999999999999ULL ? 18 : 9;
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

}  // namespace tesk::integer_text
