/*
 * Checks how a path is split into names: slashes separate and are dropped, while ".", ".." and
 * blanks stay as they are. "/a/b" and "a/b" give the same names, so the result does not tell an
 * absolute path from a relative one.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/PathComponents.h"

using namespace tesk;

namespace {

TEST(PathComponents, DropsTheEmptyNamesOfExtraSlashesAndKeepsTheRest) {
  struct Case {
    std::string path;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {}},
      {"/", {}},
      {"///", {}},
      {"a", {"a"}},
      {"/a/b", {"a", "b"}},
      {"a/b", {"a", "b"}},
      {"a/b/", {"a", "b"}},
      {"//a///b//", {"a", "b"}},
      {"./a/../b", {".", "a", "..", "b"}},
      {"/var/log/my log", {"var", "log", "my log"}},
  };
  for (const Case& c : cases) {
    const std::deque<std::string> names = PathComponents(c.path);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.end()), c.names) << '"' << c.path << '"';
  }
}

}  // namespace
