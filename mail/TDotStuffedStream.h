#pragma once

#include <string_view>

#include "net/TNetOutputStream.h"

namespace tesk {

// The mail as the DATA phase sends it: a full stop that begins a line gets a second one in
// front (RFC 5321, 4.5.2), so that no line of the mail can end it early. Whole pieces pass
// through unchanged where no line begins with a full stop.
class TDotStuffedStream : public TNetOutputStream {
 public:
  explicit TDotStuffedStream(TNetOutputStream& out) : out_(out) {}
  void Write(std::string_view bytes) override;

 private:
  TNetOutputStream& out_;
  bool atLineStart_ = true;
};

}  // namespace tesk
