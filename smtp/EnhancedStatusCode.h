#pragma once

#include <string_view>

namespace tesk {

// The enhanced status code at the start of a reply's text (RFC 3463, 2; RFC 2034, 4):
// class "." subject "." detail. Class 0 when the text starts with none.
struct TEnhancedStatusCode {
  int Class = 0;
  int Subject = -1;
  int Detail = -1;

  // Subject and detail as given, whatever the class: RFC 3463, 3 defines them for both
  // 4.X.X and 5.X.X.
  bool Is(int subject, int detail) const { return Class != 0 && Subject == subject && Detail == detail; }
};

// Only classes 2, 4 and 5 count, subject and detail of up to three digits each, and the code
// must end the text or be followed by a blank or a line end.
TEnhancedStatusCode EnhancedStatusCodeOf(std::string_view text);

}  // namespace tesk
