#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run/TerminalText.h"

using namespace tesk;
using namespace std::string_literals;

namespace {

std::string Shown(std::string_view text) {
  std::string shown;
  WriteForTerminal(text, [&shown](std::string_view piece) { shown += piece; });
  return shown;
}

TEST(TerminalText, ControlsInCaretNotation) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"\x1b[2J", "^[[2J"},
      {"a\0b"s, "a^@b"},
      {"\x7f", "^?"},
      {"\r\n", "^M\n"},
      {"tab\tand line\n", "tab\tand line\n"},
      {"\x01\x1f\x1b\x1c\x1d\x1e", "^A^_^[^\\^]^^"},
      {"\x1b\x1b", "^[^["},
      {"8-bit \xc3\xa9 \x9b \xff", "8-bit \xc3\xa9 \x9b \xff"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.text), c.shown);
}

// Every byte value: exactly the C0 controls but TAB and LF, and DEL, are replaced.
TEST(TerminalText, EachByte) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const bool control = (b < 0x20 && b != '\t' && b != '\n') || b == 0x7f;
    EXPECT_EQ(IsTerminalControl(byte[0]), control) << b;
    const std::string expected = !control ? byte : b == 0x7f ? "^?" : std::string{'^', static_cast<char>('@' + b)};
    EXPECT_EQ(Shown(byte), expected) << b;
  }
}

// A control at any place of texts of any length, within the 16-byte steps of the search or
// in the last one, which overlaps the step before it.
TEST(TerminalText, FindsTheFirstControlAnywhere) {
  for (std::size_t size = 0; size <= 70; ++size) {
    std::string text(size, 'x');
    EXPECT_EQ(FindTerminalControl(text), size);
    for (std::size_t at = 0; at < size; ++at) {
      text.assign(size, '\t');
      text[at] = '\x1b';
      if (at + 1 < size) text.back() = '\x7f';
      EXPECT_EQ(FindTerminalControl(text), at) << size;
    }
  }
}

// The common case, text without controls, goes out as it is: one piece, not a copy.
TEST(TerminalText, TextWithoutControlsIsNotCopied) {
  const std::string text = "Pri 3:  11/14/23 22:13:20 Disk full End: \n";
  std::vector<std::string_view> pieces;
  WriteForTerminal(text, [&pieces](std::string_view piece) { pieces.push_back(piece); });
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].data(), text.data());
  EXPECT_EQ(pieces[0].size(), text.size());
}

}  // namespace
