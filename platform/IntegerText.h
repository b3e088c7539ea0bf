#pragma once

#include <cstddef>
#include <cstdint>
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

// Plain digits that cannot overflow (at most `maxDigits` of them), the common case: priorities
// and millisecond times. False when the text is anything else: the full rules decide then.
inline bool ParsePlainDigits(std::string_view s, std::size_t maxDigits, std::uint64_t& value) {
  if (s.empty() || s.size() > maxDigits) return false;
  value = 0;
  for (const char c : s) {
    const unsigned d = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (d > 9) return false;
    value = value * 10 + d;
  }
  return true;
}

IntegerText Parse(std::string_view text, std::uint64_t positiveLimit);

}  // namespace integer_text

// Plain digits are read here, inline and without a range test: the log reader reads three
// numbers a record. 9 decimal digits stay below the 32-bit limit and 18 below the 64-bit one.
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
