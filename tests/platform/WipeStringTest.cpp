#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/WipeString.h"

using tesk::WipeString;

namespace {

// The bytes of the buffer `text` owns, up to its capacity, read through its pointer.
std::string_view Buffer(const std::string& text) { return {text.data(), text.capacity()}; }

TEST(WipeString, ZeroesTheWholeBufferAndEmpties) {
  for (const std::string secret : {"pw", "a password longer than the small-string buffer"}) {
    SCOPED_TRACE(secret);
    std::string text = secret + " and more";
    text.resize(secret.size());  // past the new end, only one byte becomes the terminator
    const char* const before = text.data();
    WipeString(text);
    EXPECT_TRUE(text.empty());
    ASSERT_EQ(text.data(), before) << "the buffer must stay ours, not go back to the heap unwiped";
    EXPECT_EQ(Buffer(text), std::string(text.capacity(), '\0'));
  }
  std::string empty;
  WipeString(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
