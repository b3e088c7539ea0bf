// Opening a folder name by name: the links of the user and root are followed, another
// user's never, and missing folders are made on request. Links of another user need root.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/OpenFolder.h"
#include "tests/platform/RunAsUser.h"
#include "tests/support/Skip.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::kOtherUid;
using tesk::test::TempDir;

namespace {

// "opened <inode matches>", "created", "missing", "refused: <text>", "failed: <errno>".
std::string Outcome(const std::string& path, bool create, const std::string& expectedFolder) {
  const TOpenedFolder opened = OpenFolder(path, create);
  switch (opened.outcome) {
    case TOpenedFolder::Outcome::Opened: {
      struct stat held {};
      struct stat expected {};
      // The held descriptor is asked for its inode, not the path, so a link followed on the way
      // makes no difference: /own and /real must give the same number. A failing fstat or stat
      // ends here too.
      if (::fstat(opened.folder->Fd(), &held) != 0 || ::stat(expectedFolder.c_str(), &expected) != 0 ||
          held.st_ino != expected.st_ino)
        return "opened another folder";
      return opened.created ? "created" : "opened";
    }
    case TOpenedFolder::Outcome::Missing:
      return "missing";
    case TOpenedFolder::Outcome::Refused:
      return "refused: " + opened.refusal;
    case TOpenedFolder::Outcome::Failed:
      return "failed: " + std::to_string(opened.error);
  }
  // Reached only by a value that has no case above; the function must still return a string.
  return "?";
}

TEST(OpenFolder, FollowsOnlyLinksOfTheUserOrRoot) {
  TESK_SKIP_UNLESS(::geteuid() == 0, "needs root to give links to another user");
  TempDir dir;
  const std::string d = dir.Path();
  ASSERT_EQ(::mkdir((d + "/real").c_str(), 0700), 0);
  ASSERT_EQ(::symlink("real", (d + "/own").c_str()), 0);
  // Ends at the same folder as own; what sets the two apart for the refusal is the owner given
  // next.
  ASSERT_EQ(::symlink((d + "/real").c_str(), (d + "/theirs").c_str()), 0);
  // lchown changes the link itself, where chown would follow it and give away real instead.
  ASSERT_EQ(::lchown((d + "/theirs").c_str(), kOtherUid, kOtherUid), 0);
  // Root's own link, but its target runs through own, back up with ".." and on to theirs, so the
  // refusal must name the inner link and not via.
  ASSERT_EQ(::symlink("own/../theirs", (d + "/via").c_str()), 0);
  dir.Write("file", "");
  const struct {
    std::string path;
    bool create;
    std::string expectedFolder;
    std::string outcome;
  } cases[] = {
      {d + "/real", false, d + "/real", "opened"},
      {d + "/own", false, d + "/real", "opened"},
      {d + "/own/", false, d + "/real", "opened"},
      {d + "/theirs", false, "", "refused: link " + d + "/theirs is owned by " + ::getpwuid(kOtherUid)->pw_name},
      {d + "/via", false, "", "refused: link " + d + "/theirs is owned by " + ::getpwuid(kOtherUid)->pw_name},
      {d + "/theirs/sub", true, "", "refused: link " + d + "/theirs is owned by " + ::getpwuid(kOtherUid)->pw_name},
      {d + "/file", false, "", "refused: \"" + d + "/file\" is not a folder"},
      {d + "/none/sub", false, "", "missing"},
      {d + "/own/new/sub", true, d + "/real/new/sub", "created"},
      {d + "/own/new", true, d + "/real/new", "opened"},
  };
  // The rows share one tree and depend on their order: /own/new/sub is created first, so the later
  // /own/new already exists and comes back as opened.
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.path, c.create, c.expectedFolder), c.outcome) << c.path;
  struct stat st {};
  ASSERT_EQ(::stat((d + "/real/new").c_str(), &st), 0);
  // This folder was made only on the way to sub, and it too must be closed to group and others.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
