#pragma once

#include <cstdint>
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

IntegerText ParseInt32(std::string_view text);
IntegerText ParseInt64(std::string_view text);

}  // namespace tesk
