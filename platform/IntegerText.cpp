#include "platform/IntegerText.h"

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
  std::uint64_t magnitude = 0;
  bool anyDigit = false;
  for (; i < s.size(); ++i) {
    const int d = DigitValue(s[i], hex);
    if (d < 0) break;
    if (magnitude > (limit - static_cast<std::uint64_t>(d)) / base) break;  // out of range
    magnitude = magnitude * base + static_cast<std::uint64_t>(d);
    anyDigit = true;
  }
  result.value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  result.ok = anyDigit && i == s.size();
  return result;
}

}  // namespace tesk::integer_text
