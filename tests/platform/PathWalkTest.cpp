/*
 * Walks paths through a small tree of files, directories and symbolic links and compares the
 * outcome, the final target, the directories searched and the links followed. Two helpers build
 * the expected directory lists from the temporary directory's own path, since its depth is not
 * fixed. A table covers absolute paths; a link loop and a path relative to the current directory
 * are checked after it on the same tree.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/PathWalk.h"
#include "tests/support/TempDir.h"

using tesk::test::TempDir;
using tesk::test::WriteFile;

using namespace tesk;

namespace {

using Outcome = TPathWalk::Outcome;
using Names = std::vector<std::string>;

// "/", "/tmp", "/tmp/tesk-test-..." for an absolute directory without links.
Names DirectoriesTo(const std::string& dir) {
  Names dirs{"/"};
  // The search starts at 1 because the root slash is already in the list: "/tmp/x" gives "/",
  // "/tmp" and, from the line after the loop, "/tmp/x".
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
    dirs.push_back(dir.substr(0, slash));
  dirs.push_back(dir);
  return dirs;
}

Names Plus(Names names, const Names& more) {
  names.insert(names.end(), more.begin(), more.end());
  return names;
}

TEST(WalkPath, FollowsLinksAsTheKernelDoesAndNamesEveryStep) {
  TempDir dir;
  const std::string d = dir.Path();
  ASSERT_EQ(::mkdir((d + "/a").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((d + "/b").c_str(), 0700), 0);
  WriteFile(d + "/a/file", "x");
  ASSERT_EQ(::symlink((d + "/a/file").c_str(), (d + "/b/absolute").c_str()), 0);
  ASSERT_EQ(::symlink("../a/file", (d + "/b/relative").c_str()), 0);
  ASSERT_EQ(::symlink("relative", (d + "/b/chain").c_str()), 0);
  ASSERT_EQ(::symlink("../a", (d + "/b/dirlink").c_str()), 0);
  // The target is never made, so the walk records the link and then reports Missing.
  ASSERT_EQ(::symlink((d + "/gone").c_str(), (d + "/dangling").c_str()), 0);
  ASSERT_EQ(::symlink("loop2", (d + "/loop1").c_str()), 0);
  ASSERT_EQ(::symlink("loop1", (d + "/loop2").c_str()), 0);

  const Names toD = DirectoriesTo(d);
  const std::string file = d + "/a/file";
  const struct {
    std::string path;
    Outcome outcome;
    std::string target;
    Names directories;
    Names links;
  } cases[] = {
      {file, Outcome::Found, file, Plus(toD, {d + "/a"}), {}},
      {d + "/a/./../a//file", Outcome::Found, file, Plus(toD, {d + "/a"}), {}},
      {d + "/b/absolute", Outcome::Found, file, Plus(toD, {d + "/b", d + "/a"}), {d + "/b/absolute"}},
      {d + "/b/relative", Outcome::Found, file, Plus(toD, {d + "/b", d + "/a"}), {d + "/b/relative"}},
      {d + "/b/chain", Outcome::Found, file, Plus(toD, {d + "/b", d + "/a"}), {d + "/b/chain", d + "/b/relative"}},
      {d + "/b/dirlink/file", Outcome::Found, file, Plus(toD, {d + "/b", d + "/a"}), {d + "/b/dirlink"}},
      {d + "/b/dirlink/", Outcome::Found, d + "/a", Plus(toD, {d + "/b"}), {d + "/b/dirlink"}},
      {d + "/a/missing", Outcome::Missing, "", Plus(toD, {d + "/a"}), {}},
      {d + "/a/file/", Outcome::Missing, "", Plus(toD, {d + "/a"}), {}},
      {d + "/a/file/..", Outcome::Missing, "", Plus(toD, {d + "/a"}), {}},
      {d + "/dangling", Outcome::Missing, "", toD, {d + "/dangling"}},
      {"", Outcome::Missing, "", {}, {}},
  };
  // Each directory is expected once, in the order first entered: "a/./../a//file" passes d and a
  // twice but lists them once. The target itself is not listed, as "b/dirlink/" shows, and a file
  // followed by "/" or ".." counts as Missing.
  for (const auto& c : cases) {
    const TPathWalk walk = WalkPath(c.path);
    EXPECT_EQ(walk.outcome, c.outcome) << c.path;
    EXPECT_EQ(walk.target, c.target) << c.path;
    EXPECT_EQ(walk.directories, c.directories) << c.path;
    EXPECT_EQ(walk.links, c.links) << c.path;
  }

  const TPathWalk loop = WalkPath(d + "/loop1");
  EXPECT_EQ(loop.outcome, Outcome::Failed);
  EXPECT_EQ(loop.error, ELOOP);
  // loop1 and loop2 point at each other, so the walk ends only at its limit: 40 links are
  // recorded, the number Linux allows, and the next one gives ELOOP.
  EXPECT_EQ(loop.links.size(), 40u);

  // A relative name starts at the current directory, whose own parents are not on the way.
  const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(here, 0);
  ASSERT_EQ(::chdir((d + "/b").c_str()), 0);
  const TPathWalk relative = WalkPath("relative");
  // Go back before the checks below, since the current directory belongs to the whole process and
  // later tests would inherit it.
  EXPECT_EQ(::fchdir(here), 0);
  ::close(here);
  EXPECT_EQ(relative.outcome, Outcome::Found);
  EXPECT_EQ(relative.target, file);
  // The link's target "../a/file" climbs from b to d and then enters a; "/" and the parents of d
  // must not appear.
  EXPECT_EQ(relative.directories, (Names{d + "/b", d, d + "/a"}));
}

}  // namespace
