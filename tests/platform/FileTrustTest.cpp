// The trust rule for a file that decides what the program runs, on real files, folders, links
// and owners. Another user's files are made with chown, which needs root; the view of another
// user is a forked child that has become nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/FileTrust.h"
#include "tests/platform/RunAsUser.h"
#include "tests/support/Skip.h"
#include "tests/support/TempDir.h"

using tesk::test::kOtherGid;
using tesk::test::kOtherUid;
using tesk::test::RunAsUser;
using tesk::test::TempDir;
using tesk::test::WriteFile;

using namespace tesk;

namespace {

// With root and the user from RunAsUser.h this makes three separate owners, so a file can belong
// neither to root nor to the user running the check.
constexpr uid_t kStranger = 4242;  // a third user, who owns nothing else here

// An id without an account is shown as its number. The expected texts are built with this, so they
// hold whatever the machine calls its users.
std::string NameOf(uid_t uid) {
  const struct passwd* pw = ::getpwuid(uid);
  return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

// "trusted" or "<reason> | <fix>": one line that shows the whole answer in a failure.
std::string Verdict(const std::string& path) {
  const TFileTrust trust = CheckFileTrust(path);
  // A trusted file must come with neither reason nor fix; the odd answer "trusted with text" makes
  // any such leftover fail the comparison.
  if (trust.trusted) return trust.reason.empty() && trust.fix.empty() ? "trusted" : "trusted with text";
  return trust.reason + " | " + trust.fix;
}

// The helpers create an entry below the temporary folder, give it an owner and mode and return its
// full path, so they can be called right inside a table of cases. The owner's number is used for
// the group too.
class CheckFileTrustTest : public ::testing::Test {
 protected:
  void SetUp() override { TESK_SKIP_UNLESS(::geteuid() == 0, "needs root to give files to other users"); }

  std::string Dir(const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string path = dir.File(name);
    // The final mode is set by Own with chmod, because the umask would take bits away from a mode
    // given to mkdir.
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    Own(path, mode, owner);
    return path;
  }
  std::string File(const std::string& name, mode_t mode, uid_t owner = 0) {
    const std::string path = dir.File(name);
    WriteFile(path, "[Settings]\nExtCommand=/bin/true\n");
    Own(path, mode, owner);
    return path;
  }
  std::string Link(const std::string& target, const std::string& name, uid_t owner = 0) {
    const std::string path = dir.File(name);
    // The target is stored as written and need not exist, which allows dangling links and loops.
    // lchown then changes the owner of the link itself, where chown would follow it.
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
    return path;
  }
  static void Own(const std::string& path, mode_t mode, uid_t owner) {
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;  // after chown, which clears set-id bits
  }

  TempDir dir;
  // Initialised from dir, so it has to be declared after it.
  const std::string d = dir.Path();
};

TEST_F(CheckFileTrustTest, PrivateFilesAndStickyFoldersPassAndNothingToReadPasses) {
  // In a sticky folder only the owner of an entry, the owner of the folder or root can rename or
  // delete it, so a folder open to everyone is acceptable when root owns it.
  Dir("sticky", 01777);
  Dir("private", 0700);
  File("private/file", 0600);
  // A missing file, a missing folder and a dangling link count as trusted because there is nothing
  // to read.
  const std::string cases[] = {
      File("own", 0600),        File("readable", 0644),  // others may read, not change it (a password has its own rule)
      File("sticky/own", 0600), Link("private/file", "link"), Link(d + "/private", "dirlink") + "/file",
      d + "/missing",           d + "/no-such-folder/file",   Link(d + "/gone", "dangling"),
  };
  for (const std::string& path : cases) EXPECT_EQ(Verdict(path), "trusted") << path;
}

TEST_F(CheckFileTrustTest, TheFileItself) {
  const std::string me = NameOf(0);
  const std::string nobody = NameOf(kOtherUid);
  // The entries are created while the table is built, from top to bottom. In "theirs-open" both
  // the owner and the mode are wrong, and the owner is the one reported: a chmod would not help
  // while the file belongs to someone else.
  const struct {
    std::string path;
    std::string verdict;
  } cases[] = {
      {File("group", 0620), "writable by group | chmod go-w " + d + "/group"},
      {File("others", 0602), "writable by others | chmod go-w " + d + "/others"},
      {File("both", 0666), "writable by group and others | chmod go-w " + d + "/both"},
      {File("theirs", 0600, kOtherUid), "owned by " + nobody + " | chown " + me + " " + d + "/theirs"},
      {File("theirs-open", 0666, kOtherUid), "owned by " + nobody + " | chown " + me + " " + d + "/theirs-open"},
  };
  for (const auto& c : cases) EXPECT_EQ(Verdict(c.path), c.verdict) << c.path;
}

TEST_F(CheckFileTrustTest, EveryFolderOnTheWay) {
  const std::string nobody = NameOf(kOtherUid);
  Dir("open", 0777);
  Dir("group", 0770);
  Dir("others", 0703);
  Dir("theirs", 0700, kOtherUid);
  // The sticky bit does not help here, since the owner of the folder can still replace what is in
  // it.
  Dir("theirs-sticky", 01777, kOtherUid);
  Dir("open/private", 0700);
  Dir("open/group", 0770);
  // When several folders are at fault, the one nearest to the file is named: open/group/file
  // reports open/group, although open is writable too. For open/private/file the inner folder
  // passes and the search goes on to open.
  const struct {
    std::string path;
    std::string verdict;
  } cases[] = {
      {File("open/file", 0600), "folder " + d + "/open is writable by group and others | move it to a private folder"},
      {File("group/file", 0600), "folder " + d + "/group is writable by group | move it to a private folder"},
      {File("others/file", 0600), "folder " + d + "/others is writable by others | move it to a private folder"},
      {File("theirs/file", 0600), "folder " + d + "/theirs is owned by " + nobody + " | move it to a private folder"},
      {File("theirs-sticky/file", 0600),
       "folder " + d + "/theirs-sticky is owned by " + nobody + " | move it to a private folder"},
      // A private folder inside an open one can be renamed away and replaced.
      {File("open/private/file", 0600),
       "folder " + d + "/open is writable by group and others | move it to a private folder"},
      {File("open/group/file", 0600), "folder " + d + "/open/group is writable by group | move it to a private folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(Verdict(c.path), c.verdict) << c.path;
}

TEST_F(CheckFileTrustTest, LinksTheirOwnersAndTheFoldersOfBothEnds) {
  const std::string me = NameOf(0);
  const std::string nobody = NameOf(kOtherUid);
  Dir("open", 0777);
  Dir("private", 0700);
  const std::string privateFile = File("private/file", 0600);
  const std::string openFile = File("open/file", 0600);
  const std::string theirFile = File("private/theirs", 0600, kOtherUid);
  const std::string openVerdict = "folder " + d + "/open is writable by group and others | move it to a private folder";
  // A link is judged at both ends: whoever can write to the folder holding the link, or to the one
  // holding its target, can change what is read. For a link owned by another user the fix is chown
  // -h, which changes the link. For a target owned by another user it is a plain chown, which
  // follows the link and so may name the path as it was given.
  const struct {
    std::string path;
    std::string verdict;
  } cases[] = {
      {Link(openFile, "private/to-open"), openVerdict},
      {Link(privateFile, "open/to-private"), openVerdict},
      {Link(d + "/open", "private/to-open-folder") + "/file", openVerdict},
      {Link(privateFile, "private/their-link", kOtherUid), "link " + d + "/private/their-link is owned by " + nobody +
                                                               " | chown -h " + me + " " + d + "/private/their-link"},
      {Link(theirFile, "private/to-theirs"), "owned by " + nobody + " | chown " + me + " " + d + "/private/to-theirs"},
      {Link("loop", "loop"),
       "cannot be checked: Too many levels of symbolic links | check the folders on the way to " + d + "/loop"},
  };
  for (const auto& c : cases) EXPECT_EQ(Verdict(c.path), c.verdict) << c.path;
}

// The user is the one running the program, not root: root's files and folders pass, and the
// user's own open folder gets a chmod.
TEST_F(CheckFileTrustTest, SeenByAnotherUser) {
  const std::string nobody = NameOf(kOtherUid);
  // The temporary folder goes to the other user, so that the child can reach the entries and the
  // folder itself passes the check as its own.
  Own(d, 0755, kOtherUid);
  Dir("root-private", 0755);
  Dir("root-open", 0777);
  Dir("mine-open", 0775, kOtherUid);
  // Only root may enter this folder, so the child cannot examine what is inside and gets
  // "Permission denied" rather than a verdict.
  Dir("closed", 0700);
  // The table is built before the fork, while the process is still root and able to give files
  // away. The fix depends on who owns the open folder: the user can chmod mine-open, but has to
  // move the file out of root-open.
  const struct {
    std::string path;
    std::string verdict;
  } cases[] = {
      {File("root-file", 0644), "trusted"},
      {File("mine", 0600, kOtherUid), "trusted"},
      {File("root-private/mine", 0600, kOtherUid), "trusted"},
      {File("stranger", 0600, kStranger),
       "owned by " + NameOf(kStranger) + " | chown " + nobody + " " + d + "/stranger"},
      {File("mine-open/mine", 0600, kOtherUid),
       "folder " + d + "/mine-open is writable by group | chmod go-w " + d + "/mine-open"},
      {File("root-open/mine", 0600, kOtherUid),
       "folder " + d + "/root-open is writable by group and others | move it to a private folder"},
      {File("closed/file", 0600),
       "cannot be checked: Permission denied | check the folders on the way to " + d + "/closed/file"},
  };
  std::string expected;
  for (const auto& c : cases) expected += c.path + ": " + c.verdict + "\n";
  // The child hands its verdicts back as text, because a failed EXPECT in a forked process would
  // not count in this one. The path in front of each line shows which case differs.
  const std::string seen = RunAsUser(kOtherUid, kOtherGid, [&] {
    std::string lines;
    for (const auto& c : cases) lines += c.path + ": " + Verdict(c.path) + "\n";
    return lines;
  });
  EXPECT_EQ(seen, expected);
}

// The file that was read is judged, not what its name finds later: each case opens a file,
// lets its name change as another user in a shared folder could, and judges the descriptor.
TEST_F(CheckFileTrustTest, TheOpenFileIsJudgedNotWhatItsNameFindsLater) {
  const std::string me = NameOf(0);
  const std::string nobody = NameOf(kOtherUid);
  // A sticky folder of root's passes the folder check, so the verdicts below come from the file
  // alone.
  Dir("shared", 01777);
  const struct {
    const char* name;
    uid_t owner;
    std::function<void(const std::string& path)> change;  // after the open
    std::string verdict;
  } cases[] = {
      {"untouched", 0, [](const std::string&) {}, "trusted"},
      {"removed", 0, [](const std::string& p) { ::unlink(p.c_str()); },
       "was removed while it was read | keep it in a private folder"},
      {"replaced", 0,
       [](const std::string& p) {
         // Writing a second file and renaming it over the first gives the name a different file,
         // while the open descriptor keeps the old one. Writing to the path directly would change
         // the same file and replace nothing.
         WriteFile(p + ".new", "[Settings]\n");
         ::rename((p + ".new").c_str(), p.c_str());
       },
       "was replaced while it was read | keep it in a private folder"},
      // Another user's file whose name then finds a file of root's: the one read is theirs.
      {"theirs, then root's in its place", kOtherUid,
       [](const std::string& p) {
         // The new file belongs to root, so a check by name alone would find nothing wrong with
         // the owner.
         WriteFile(p + ".new", "[Settings]\n");
         ::rename((p + ".new").c_str(), p.c_str());
       },
       "owned by " + nobody + " | chown " + me + " " + d + "/shared/theirs, then root's in its place"},
      {"theirs, removed", kOtherUid, [](const std::string& p) { ::unlink(p.c_str()); },
       "owned by " + nobody + " | chown " + me + " " + d + "/shared/theirs, removed"},
  };
  for (const auto& c : cases) {
    const std::string path = File(std::string("shared/") + c.name, 0600, c.owner);
    // Opened before the change, so the descriptor stays with the original file even after its name
    // is gone.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    c.change(path);
    const TFileTrust trust = CheckOpenFileTrust(fd, path);
    ::close(fd);
    // The owner is judged before the name is looked up again: the two cases starting with "theirs"
    // report the owner, not that the file was removed or replaced.
    EXPECT_EQ(trust.trusted ? "trusted" : trust.reason + " | " + trust.fix, c.verdict) << c.name;
  }
}

}  // namespace
