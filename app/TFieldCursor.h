#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/ByteScan.h"

namespace tesk {

// Cuts a line into its fields, one after the other, as NextToken does: leading characters of
// codes 0 to 32 go first, and the field is the text in front of the next delimiter (or the
// rest of the line). Trimming never passes a delimiter (its code is above 32), so the fields
// end exactly at the line's delimiters, in order; these are found 16 bytes at a time, in the
// aligned blocks of ByteScan.h.
class TFieldCursor {
 public:
  TFieldCursor(std::string_view line, char delimiter)
      : begin_(line.data()), end_(line.data() + line.size()), at_(begin_), delimiter_(delimiter) {
    if (line.empty()) {
      block_ = end_;
      return;
    }
#if defined(__SSE2__)
    block_ = byte_scan::AlignDown(begin_);
#else
    block_ = begin_;
#endif
    mask_ = byte_scan::Matches(block_, end_, delimiter_, delimiter_) & (~std::uint32_t{0} << (begin_ - block_));
  }

  // Nothing left: the last field ended at the line's end or at a delimiter that ends it.
  bool AtEnd() const { return at_ == end_; }

  std::string_view Next() {
    const char* start = at_;
    while (start != end_ && static_cast<unsigned char>(*start) <= 32) ++start;
    const char* delimiter = NextDelimiter();
    at_ = delimiter == end_ ? end_ : delimiter + 1;
    return {start, static_cast<std::size_t>(delimiter - start)};
  }

 private:
  const char* NextDelimiter() {
    while (mask_ == 0) {
      if (end_ - block_ <= static_cast<std::ptrdiff_t>(byte_scan::Block)) return end_;
      block_ += byte_scan::Block;
      mask_ = byte_scan::Matches(block_, end_, delimiter_, delimiter_);
    }
    const char* found = block_ + __builtin_ctz(mask_);
    mask_ &= mask_ - 1;
    return found;
  }

  const char* begin_;
  const char* end_;
  const char* at_;            // where the next field starts
  const char* block_ = nullptr;
  std::uint32_t mask_ = 0;    // delimiters in [block_, block_ + 16) not handed out yet
  char delimiter_;
};

}  // namespace tesk
