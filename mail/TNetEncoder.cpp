/*
 * Lets encoders that read streams work on text in memory, by wrapping the bytes in a buffer whose
 * seeking also allows the remaining length to be measured.
 */
#include "mail/TNetEncoder.h"

#include <streambuf>

namespace tesk {

namespace {

// A read-only stream buffer over bytes owned elsewhere, seekable so BytesLeft works.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view bytes) {
    // setg wants char*, but no put area is set, so nothing is written through this pointer.
    char* begin = const_cast<char*>(bytes.data());
    setg(begin, begin, begin + bytes.size());
  }

 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
    return seekpos(pos_type(base + off), std::ios_base::in);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    const off_type p = pos;
    // The end itself is a valid position, because BytesLeft seeks there.
    if (p < 0 || p > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + p, egptr());
    return pos;
  }
};

}  // namespace

std::string TNetEncoder::EncodeText(std::string_view text) {
  ViewBuffer buffer(text);
  std::istream stream(&buffer);
  return EncodeStream(stream, kToEnd);
}

std::int64_t BytesLeft(std::istream& source) {
  const std::istream::pos_type here = source.tellg();
  // A stream that cannot tell its position counts as having nothing left.
  if (here == std::istream::pos_type(-1)) return 0;
  source.seekg(0, std::ios_base::end);
  const std::istream::pos_type end = source.tellg();
  // Going back keeps the measuring from moving the caller's read position.
  source.seekg(here);
  return end == std::istream::pos_type(-1) ? 0 : static_cast<std::int64_t>(end - here);
}

}  // namespace tesk
