#include "smtp/EnhancedStatusCode.h"

namespace tesk {
namespace {

int ReadNumber(std::string_view& text, int maxDigits) {
  int value = 0;
  int digits = 0;
  while (!text.empty() && digits < maxDigits && text.front() >= '0' && text.front() <= '9') {
    value = value * 10 + (text.front() - '0');
    text.remove_prefix(1);
    ++digits;
  }
  return digits == 0 ? -1 : value;
}

}  // namespace

TEnhancedStatusCode EnhancedStatusCodeOf(std::string_view text) {
  std::string_view rest = text;
  const int cls = ReadNumber(rest, 1);
  if ((cls != 2 && cls != 4 && cls != 5) || rest.empty() || rest.front() != '.') return {};
  rest.remove_prefix(1);
  const int subject = ReadNumber(rest, 3);
  if (subject < 0 || rest.empty() || rest.front() != '.') return {};
  rest.remove_prefix(1);
  const int detail = ReadNumber(rest, 3);
  if (detail < 0 || (!rest.empty() && rest.front() != ' ' && rest.front() != '\r' && rest.front() != '\n')) return {};
  return {cls, subject, detail};
}

}  // namespace tesk
