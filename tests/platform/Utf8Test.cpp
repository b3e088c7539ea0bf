#include <gtest/gtest.h>

#include <string>

#include "platform/Utf8.h"

using namespace tesk;

namespace {

constexpr char32_t kUntouched = 0xFFFFFFFF;

TEST(Utf8SequenceLength, TakesWellFormedSequencesOnlyAndSaysTheirCodePoint) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;
    char32_t code;  // kUntouched where the length is 0
  };
  const Case cases[] = {
      {"empty", "", 0, kUntouched},
      {"ascii", "A", 1, U'A'},
      {"NUL", std::string(1, '\0'), 1, 0},
      {"DEL", "\x7F", 1, 0x7F},
      {"smallest two-byte", "\xC2\x80", 2, 0x80},
      {"largest two-byte", "\xDF\xBF", 2, 0x7FF},
      {"smallest three-byte", "\xE0\xA0\x80", 3, 0x800},
      {"euro sign", "\xE2\x82\xAC", 3, 0x20AC},
      {"below the surrogates", "\xED\x9F\xBF", 3, 0xD7FF},
      {"above the surrogates", "\xEE\x80\x80", 3, 0xE000},
      {"largest three-byte", "\xEF\xBF\xBF", 3, 0xFFFF},
      {"smallest four-byte", "\xF0\x90\x80\x80", 4, 0x10000},
      {"largest code point", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"only the first sequence", "\xC3\xA9t\xC3\xA9", 2, 0xE9},
      {"overlong two-byte C0", "\xC0\xAF", 0, kUntouched},
      {"overlong two-byte C1", "\xC1\xBF", 0, kUntouched},
      {"overlong three-byte", "\xE0\x9F\xBF", 0, kUntouched},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, kUntouched},
      {"first surrogate", "\xED\xA0\x80", 0, kUntouched},
      {"last surrogate", "\xED\xBF\xBF", 0, kUntouched},
      {"above U+10FFFF after F4", "\xF4\x90\x80\x80", 0, kUntouched},
      {"above U+10FFFF from F5", "\xF5\x80\x80\x80", 0, kUntouched},
      {"FF", "\xFF", 0, kUntouched},
      {"lone continuation byte", "\x80", 0, kUntouched},
      {"two-byte cut short", "\xC3", 0, kUntouched},
      {"three-byte cut short", "\xE2\x82", 0, kUntouched},
      {"four-byte cut short", "\xF0\x9F\x94", 0, kUntouched},
      {"ascii in place of the second byte", "\xC3(", 0, kUntouched},
      {"ascii in place of the third byte", "\xE2\x82(", 0, kUntouched},
      {"lead byte in place of the last byte", "\xF0\x9F\x94\xC0", 0, kUntouched},
      {"NUL in place of a continuation byte", std::string("\xE2\x82\0", 3), 0, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char32_t code = kUntouched;
    EXPECT_EQ(Utf8SequenceLength(c.bytes, code), c.length);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(Utf8SequenceLength(c.bytes), c.length);
  }
}

// The ASCII runs are skipped eight bytes at a time: cases put the first non-ASCII byte on
// either side of such a block's end.
TEST(IsValidUtf8, JudgesTheWholeTextAcrossTheAsciiRuns) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii shorter than a block", "Disk", true},
      {"ascii of several blocks", "Disk full on /var/log, 0 bytes left", true},
      {"all kinds of sequences", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5", true},
      {"a sequence ending a block", "1234567\xC3\xA9", true},
      {"a sequence across blocks", "123456\xE2\x82\xAC", true},
      {"a sequence after a block", "12345678\xF0\x9F\x94\xA5", true},
      {"a sequence at the very end", "12345678 abcdefg \xF4\x8F\xBF\xBF", true},
      {"a bad byte ending a block", "1234567\x80", false},
      {"a bad byte after a block", "12345678\xFF", false},
      {"a bad byte after two blocks", "12345678abcdefgh\xC0\xAF", false},
      {"a surrogate among ascii", "abc\xED\xA0\x80xyz12345678", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short at the end", "12345678\xE2\x82", false},
      {"single-byte code page", "Caf\xE9 au lait", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.name;
}

}  // namespace
