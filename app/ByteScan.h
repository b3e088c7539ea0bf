#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tesk {

// Byte searches over the short fields and message texts of log lines, where a library call
// per search costs more than the search itself.
//
// Texts are read in aligned 16-byte blocks: such a block never crosses a page, so one that
// holds a byte of the text can be read whole. The bytes outside the text are masked off (and
// are outside what the address sanitizer is told about).
namespace byte_scan {

constexpr std::size_t Block = 16;

inline const char* AlignDown(const char* p) { return p - (reinterpret_cast<std::uintptr_t>(p) & (Block - 1)); }

// The bytes equal to `a` or `b` among the 16 at `block` (aligned), one bit each, lowest first;
// `block` holds at least one byte of the text that ends at `end`, and bits from `end` on are
// cleared.
#if defined(__SSE2__)
__attribute__((no_sanitize_address)) inline std::uint32_t Matches(const char* block, const char* end, char a,
                                                                    char b) {
  const __m128i bytes = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(b)));
  const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
  const std::ptrdiff_t left = end - block;
  return left >= static_cast<std::ptrdiff_t>(Block) ? mask : mask & ((std::uint32_t{1} << left) - 1);
}
#else
inline std::uint32_t Matches(const char* block, const char* end, char a, char b) {
  // Only the text's own bytes are read here; the caller clears the bits before its start.
  std::uint32_t mask = 0;
  for (std::size_t i = 0; i < Block && block + i < end; ++i) {
    if (block[i] == a || block[i] == b) mask |= std::uint32_t{1} << i;
  }
  return mask;
}
#endif

}  // namespace byte_scan

// The position of the first byte equal to `a` or `b` at or after `from`, or text.size().
inline std::size_t FindEitherByte(std::string_view text, std::size_t from, char a, char b) {
  if (from >= text.size()) return text.size();
  const char* const start = text.data() + from;
  const char* const end = text.data() + text.size();
  const char* block = byte_scan::AlignDown(start);
#if !defined(__SSE2__)
  // Without aligned reads past the text, the first block starts at the text.
  block = start;
#endif
  std::uint32_t mask = byte_scan::Matches(block, end, a, b) & (~std::uint32_t{0} << (start - block));
  for (;;) {
    if (mask != 0) return static_cast<std::size_t>(block - text.data()) + static_cast<std::size_t>(std::countr_zero(mask));
    block += byte_scan::Block;
    if (block >= end) return text.size();
    mask = byte_scan::Matches(block, end, a, b);
  }
}

inline std::size_t FindByte(std::string_view text, char c) { return FindEitherByte(text, 0, c, c); }

}  // namespace tesk
