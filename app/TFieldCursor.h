#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tesk {

// Cuts a line into its fields, one after the other, as NextToken does: leading characters of
// codes 0 to 32 go first, and the field is the text in front of the next delimiter (or the
// rest of the line). Trimming never passes a delimiter (its code is above 32), so the fields
// end exactly at the line's delimiters, in order; these are found 64 bytes at a time.
//
// The line is read in aligned 16-byte blocks: such a block never crosses a page, so one
// that holds a byte of the line can be read whole. The bytes around the line are masked off.
class TFieldCursor {
 public:
  TFieldCursor(std::string_view line, char delimiter)
      : begin_(line.data()), end_(line.data() + line.size()), at_(begin_), delimiter_(delimiter) {
    if (line.empty()) {
      window_ = end_;
      return;
    }
    window_ = AlignDown(begin_);
    mask_ = Scan(window_) & (~std::uint64_t{0} << (begin_ - window_));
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
  static constexpr std::size_t Window = 64;

  static const char* AlignDown(const char* p) {
    return p - (reinterpret_cast<std::uintptr_t>(p) & 15);
  }

  const char* NextDelimiter() {
    while (mask_ == 0) {
      if (end_ - window_ <= static_cast<std::ptrdiff_t>(Window)) return end_;
      window_ += Window;
      mask_ = Scan(window_);
    }
    const char* found = window_ + __builtin_ctzll(mask_);
    mask_ &= mask_ - 1;
    return found;
  }

  // The delimiters in [window, window + 64) that lie before the line's end, one bit each.
#if defined(__SSE2__)
  __attribute__((no_sanitize_address)) std::uint64_t Scan(const char* window) const {
    const __m128i wanted = _mm_set1_epi8(delimiter_);
    std::uint64_t mask = 0;
    for (std::size_t k = 0; k < Window && window + k < end_; k += 16) {
      const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(window + k));
      mask |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted))))
              << k;
    }
    const std::ptrdiff_t left = end_ - window;
    return left >= static_cast<std::ptrdiff_t>(Window) ? mask : mask & ((std::uint64_t{1} << left) - 1);
  }
#else
  std::uint64_t Scan(const char* window) const {
    std::uint64_t mask = 0;
    const char* from = window < begin_ ? begin_ : window;
    for (const char* p = from; p < end_ && p < window + Window; ++p) {
      if (*p == delimiter_) mask |= std::uint64_t{1} << (p - window);
    }
    return mask;
  }
#endif

  const char* begin_;
  const char* end_;
  const char* at_;           // where the next field starts
  const char* window_ = nullptr;
  std::uint64_t mask_ = 0;   // delimiters in [window_, window_ + 64) not handed out yet
  char delimiter_;
};

}  // namespace tesk
