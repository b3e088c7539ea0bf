#pragma once

#include <string>
#include <string_view>

#include "mail/TNetEncoder.h"

namespace tesk {

// Quoted-printable of RFC 2045, 6.7: CR and LF pass through, "=" and bytes outside printable
// ASCII are escaped, a space or tab before a line break is escaped, and a line longer than
// 71 characters gets a soft break ("=" at its end).
class TNetEncoderQuotedPrintable : public TNetEncoder {
 public:
  std::string EncodeStream(std::istream& source, std::int64_t count) override;
};

// Appends what the encoder makes of `line` followed by CR LF, without a stream: for the lines
// of a long body.
void AppendQuotedPrintableLine(std::string_view line, std::string& out);

}  // namespace tesk
