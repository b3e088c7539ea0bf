#include "app/run/TerminalText.h"

#include <algorithm>
#include <array>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tesk {
namespace {

// "^@^A...^_" for the 32 C0 controls, then "^?" for DEL.
constexpr std::array<char, 66> kCarets = [] {
  std::array<char, 66> carets{};
  for (std::size_t i = 0; i < 32; ++i) {
    carets[2 * i] = '^';
    carets[2 * i + 1] = static_cast<char>('@' + i);
  }
  carets[64] = '^';
  carets[65] = '?';
  return carets;
}();

#if defined(__SSE2__)
// One bit for each terminal control among the 16 bytes at `p`, lowest first.
unsigned ControlBits(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i c0 = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1F)), bytes);
  const __m128i kept =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')));
  const __m128i del = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_andnot_si128(kept, c0), del)));
}
#endif

}  // namespace

std::size_t FindTerminalControl(std::string_view text) {
#if defined(__SSE2__)
  // 16 bytes a step, as memchr does; the last step overlaps the one before it rather than
  // going byte by byte.
  if (text.size() >= 16) {
    for (std::size_t from = 0;; from += 16) {
      const std::size_t at = std::min(from, text.size() - 16);
      if (const unsigned bits = ControlBits(text.data() + at); bits != 0)
        return at + static_cast<std::size_t>(std::countr_zero(bits));
      if (at == text.size() - 16) return text.size();
    }
  }
#endif
  return static_cast<std::size_t>(std::find_if(text.begin(), text.end(), IsTerminalControl) - text.begin());
}

std::string_view CaretNotation(char control) {
  const std::size_t index = control == 0x7F ? 32 : static_cast<unsigned char>(control);
  return {kCarets.data() + 2 * index, 2};
}

}  // namespace tesk
