#include "app/ByteScan.h"
#include "app/TFieldCursor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/parstext.h"
#include "tests/support/RandomText.h"

using namespace tesk;
using tesk::test::RandomText;

namespace {

// The fields NextToken cuts off the line one by one, and after each whether the rest is empty.
std::vector<std::string> ByNextToken(std::string_view line, std::size_t fields) {
  std::vector<std::string> cut;
  std::string_view rest = line;
  for (std::size_t i = 0; i < fields; ++i) {
    cut.emplace_back(NextToken(rest, ';'));
    cut.push_back(rest.empty() ? "<end>" : "<more>");
  }
  return cut;
}

std::vector<std::string> ByCursor(std::string_view line, std::size_t fields) {
  std::vector<std::string> cut;
  TFieldCursor cursor(line, ';');
  for (std::size_t i = 0; i < fields; ++i) {
    cut.emplace_back(cursor.Next());
    cut.push_back(cursor.AtEnd() ? "<end>" : "<more>");
  }
  return cut;
}

// Two pages with nothing readable around them: a line at either end of the pair touches the
// unreadable ones if the cursor reads a byte outside its 16-byte blocks.
class TGuardedPages {
 public:
  TGuardedPages() : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* all = ::mmap(nullptr, 4 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(all, MAP_FAILED);
    base_ = static_cast<char*>(all);
    EXPECT_EQ(::mprotect(base_ + page_, 2 * page_, PROT_READ | PROT_WRITE), 0);
  }
  ~TGuardedPages() { ::munmap(base_, 4 * page_); }
  TGuardedPages(const TGuardedPages&) = delete;
  TGuardedPages& operator=(const TGuardedPages&) = delete;

  char* First() const { return base_ + page_; }
  char* End() const { return base_ + 3 * page_; }

  // Where to put a text of `length` bytes: at the start of the readable pages, at their end,
  // and at each place of a 16-byte block.
  std::vector<char*> Places(std::size_t length) const {
    std::vector<char*> places = {First(), End() - length};
    for (std::size_t offset = 0; offset < 16; ++offset) places.push_back(First() + 64 + offset);
    return places;
  }

 private:
  std::size_t page_;
  char* base_;
};

// Calls check(text, placed) for `rounds` random texts of each length up to `longest`, each
// copied to every place of `pages`; stops at the first fatal failure.
template <typename F>
void ForTextsInEveryPlace(const TGuardedPages& pages, std::string_view alphabet, std::size_t longest, int rounds,
                          std::uint32_t seed, F&& check) {
  for (std::size_t length = 0; length <= longest; ++length) {
    for (int round = 0; round < rounds; ++round) {
      const std::string text = RandomText(length, alphabet, seed);
      for (char* at : pages.Places(length)) {
        std::memcpy(at, text.data(), length);
        check(text, std::string_view(at, length));
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Lines of every length up to 200 bytes at every place in a 16-byte block, with delimiters,
// the blanks and control characters that trimming drops, and bytes next to ';' in value.
TEST(FieldCursor, CutsAsNextTokenDoesAtEveryLengthAndPlace) {
  TGuardedPages pages;
  ForTextsInEveryPlace(pages, ";; \t\x01 :<a\x80\xbb\xff", 200, 8, 2024,
                       [&pages](const std::string& line, std::string_view placed) {
                         const std::size_t fields = line.size() + 2;  // past the end too
                         ASSERT_EQ(ByCursor(placed, fields), ByNextToken(line, fields))
                             << "length " << line.size() << " at offset " << (placed.data() - pages.First());
                       });
}

// The two-byte search from every start, for texts at every place of a block and next to
// unreadable pages; the bytes are picked so that either one may come first.
TEST(ByteScan, FindEitherByteAgreesWithPlainSearch) {
  TGuardedPages pages;
  ForTextsInEveryPlace(pages, "dDec\x80 ", 70, 6, 7, [](const std::string& text, std::string_view placed) {
    const std::size_t length = text.size();
    for (std::size_t from = 0; from <= length + 1; ++from) {
      const std::size_t plain = from >= length ? length : std::min(text.find_first_of("dD", from), length);
      ASSERT_EQ(FindEitherByte(placed, from, 'D', 'd'), plain) << text << " from " << from;
    }
  });
}

}  // namespace
