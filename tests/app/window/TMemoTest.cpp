#include <gtest/gtest.h>

#include "app/window/TMemo.h"

using namespace tesk;

namespace {

TEST(Memo, LinesAcrossBlocksAndTopInsertions) {
  TMemo memo("m");
  std::vector<std::string> expected = {"newest", "Couldn't execute", "cmd", "older"};
  memo.InsertAtTop("older");
  memo.InsertAtTop("Couldn't execute\r\ncmd");
  memo.InsertAtTop("newest");
  const std::string longLine(1500000, 'y');  // larger than a block on its own
  for (int i = 0; i < 100000; ++i) {
    const std::string line = i == 500 ? longLine : "line " + std::to_string(i);
    memo.Add(line);
    expected.push_back(line);
  }
  EXPECT_EQ(memo.Count(), expected.size());
  EXPECT_EQ(memo.Lines(), expected);
  std::string text;
  for (const std::string& line : expected) text += line + "\n";
  EXPECT_EQ(memo.TextSize(), text.size());
  EXPECT_EQ(memo.Text(), text);
}

TEST(Memo, SetTextSplitsLines) {
  TMemo memo("m");
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}}, {"\n", {""}}, {"a", {"a"}}, {"a\r\nb", {"a", "b"}}, {"a\nb\n", {"a", "b"}}, {"a\n\n", {"a", ""}}};
  for (const auto& [text, lines] : cases) {
    memo.SetText(text);
    EXPECT_EQ(memo.Lines(), lines) << text;
  }
}

TEST(Memo, NotificationsWaitForEndOfUpdate) {
  TMemo memo("m");
  std::vector<std::string> seen;
  int views = 0;
  memo.OnLinesChange = [&seen](const TMemoChange& c) {
    seen.push_back(std::to_string(static_cast<int>(c.Kind)) + ":" + std::string(c.Text));
  };
  memo.OnViewChange = [&views] { ++views; };
  memo.Add("a");
  memo.InsertAtTop("b");
  memo.BeginUpdate();
  memo.Clear();
  memo.Add("c");
  memo.Add("d");
  EXPECT_EQ(seen.size(), 2u);
  memo.EndUpdate();
  EXPECT_EQ(seen, (std::vector<std::string>{"0:a", "1:b", "2:"}));
  EXPECT_EQ(views, 3);
  EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"c", "d"}));
}

// Once passed on, lines added at the bottom leave the memo as they come, in order; lines at
// the top are still kept.
TEST(Memo, LinesPassedOnAreNotKept) {
  TMemo memo("m");
  memo.Add("kept");
  std::string passed;
  memo.PassLinesTo([&passed](std::string_view text) { passed += text; });
  memo.Add("one");
  memo.AddLines("two\nthree\n", 2);
  memo.SetText("four\r\nfive");
  memo.InsertAtTop("status");
  EXPECT_EQ(passed, "one\ntwo\nthree\nfour\nfive\n");
  EXPECT_EQ(memo.Lines(), (std::vector<std::string>{"status"}));
}

}  // namespace
