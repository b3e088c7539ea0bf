/*
 * Finds control characters in text and gives their visible two-character form, cut from a table
 * built at compile time.
 */
#include "app/TerminalText.h"

#include <algorithm>
#include <array>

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

}  // namespace

// Gives text.size() when there is none.
std::size_t FindTerminalControl(std::string_view text) {
  return static_cast<std::size_t>(std::find_if(text.begin(), text.end(), IsTerminalControl) - text.begin());
}

// ESC (27) takes characters 54 and 55, "^[". Pass only C0 controls or DEL: other values index past
// the table.
std::string_view CaretNotation(char control) {
  const std::size_t index = control == 0x7F ? 32 : static_cast<unsigned char>(control);
  return {kCarets.data() + 2 * index, 2};
}

}  // namespace tesk
