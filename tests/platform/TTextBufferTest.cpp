#include <gtest/gtest.h>

#include <string>

#include "platform/TTextBuffer.h"

using namespace tesk;

namespace {

// Pieces of every size up to past the first allocation, appended and cleared again: the text
// survives each growth, and a cleared buffer starts over.
TEST(TTextBuffer, GrowsKeepingItsText) {
  TTextBuffer buffer;
  EXPECT_EQ(buffer.View(), "");
  for (int round = 0; round < 2; ++round) {
    std::string expected;
    for (std::size_t n = 0; n < 600; n += 7) {
      const std::string piece(n, static_cast<char>('a' + n % 26));
      buffer.Append(piece);
      buffer.Append('|');
      expected += piece + "|";
    }
    char* room = buffer.Extend(3);
    room[0] = 'e', room[1] = 'n', room[2] = 'd';
    EXPECT_EQ(buffer.View(), expected + "end");
    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0u);
  }
}

}  // namespace
