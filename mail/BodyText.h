#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tesk {

class TNetMessage;

// Cuts text that arrives in pieces into lines at CR LF, a lone CR or a lone LF, as
// TNetMessage::SetBodyText does; a break at the very end adds no empty line. A line that
// spans pieces is gathered; a line within a piece is passed on where it lies.
class TLineSplitter {
 public:
  explicit TLineSplitter(const std::function<void(std::string_view)>& line) : line_(line) {}
  void Feed(std::string_view piece);
  // Passes on a last line that has no break.
  void Finish();

 private:
  void Emit(std::string_view tail);

  const std::function<void(std::string_view)>& line_;
  std::string partial_;
  bool afterCr_ = false;
};

// The body's lines, from Body or, when set, from BodyPieces.
void ForEachBodyLine(const TNetMessage& message, const std::function<void(std::string_view)>& line);

// What one pass over a body finds: how it must be declared and encoded.
struct TBodyScan {
  std::size_t Lines = 0;
  bool EightBit = false;      // a byte with its high bit set
  bool Utf8 = true;           // every line is well-formed UTF-8
  bool LongLine = false;      // a line longer than 998 bytes (RFC 5322, 2.1.1)
  bool BoundaryLike = false;  // a line that begins like a boundary delimiter ("--=_")
  bool Nul = false;           // a NUL byte, which mail text must not hold (RFC 5322, 2.3)
};
TBodyScan ScanBody(const TNetMessage& message);

}  // namespace tesk
