// Saving the settings where the name leads through symbolic links, and what a killed save left
// behind. Other users' files are made with chown (root only); the save as another user runs in
// a forked child that has become nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "platform/PlatformErrors.h"
#include "platform/TIniFile.h"
#include "tests/platform/RunAsUser.h"
#include "tests/support/Skip.h"
#include "tests/support/TempDir.h"

using tesk::test::kOtherGid;
using tesk::test::kOtherUid;
using tesk::test::ReadFile;
using tesk::test::RunAsUser;
using tesk::test::TempDir;
using tesk::test::WriteFile;

using namespace tesk;

namespace {

const std::string kTheirText = "root:x:0:0::/root:/bin/bash\n";

// The save the program makes at close; "" when it went through, else the error's text.
std::string Save(const std::string& path) {
  TIniFile ini(path);
  ini.WriteString("Settings", "ExtCommand", "/bin/true");
  try {
    ini.UpdateFile();
    return "";
  } catch (const EIniFileLinkRefused& e) {
    return std::string("refused: ") + e.what();
  } catch (const EIniFileException& e) {
    return std::string("failed: ") + e.what();
  }
}

struct FileState {
  std::string content;
  uid_t owner;
  ino_t inode;
  bool operator==(const FileState&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const FileState& s) {
    return out << "owner " << s.owner << ", inode " << s.inode << ", \"" << s.content << '"';
  }
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {ReadFile(path), st.st_uid, st.st_ino};
}

std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class SaveThroughLinks : public ::testing::Test {
 protected:
  void SetUp() override { TESK_SKIP_UNLESS(::geteuid() == 0, "needs root to give files to other users"); }
  std::string Their(const std::string& name, uid_t owner = kOtherUid) {
    const std::string path = dir.File(name);
    WriteFile(path, kTheirText);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(::chmod(path.c_str(), 0644), 0);
    return path;
  }
  std::string Link(const std::string& target, const std::string& name, uid_t owner = 0) {
    const std::string path = dir.File(name);
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0);
    return path;
  }

  TempDir dir;
};

// A run as root must not add its settings lines to a file of another user it was pointed at.
TEST_F(SaveThroughLinks, RootDoesNotWriteIntoAnotherUsersFile) {
  const std::string theirs = Their("passwd");
  ASSERT_EQ(::mkdir(dir.File("their-folder").c_str(), 0755), 0);
  const std::string inTheirFolder = Their("their-folder/TeskSysMessage.INI");
  const FileState before = StateOf(theirs);
  const FileState beforeInFolder = StateOf(inTheirFolder);
  const std::string link = Link(theirs, "TeskSysMessage.INI");
  const std::string throughFolder = Link(dir.File("their-folder"), "folder-link") + "/TeskSysMessage.INI";
  const std::set<std::string> entries = Entries(dir.Path());

  EXPECT_EQ(Save(link), "refused: settings file " + link + " is a link to a file owned by another user; not written");
  EXPECT_EQ(Save(throughFolder),
            "refused: settings file " + throughFolder + " is a link to a file owned by another user; not written");
  EXPECT_EQ(StateOf(theirs), before);
  EXPECT_EQ(StateOf(inTheirFolder), beforeInFolder);
  EXPECT_TRUE(IsLink(link));
  EXPECT_EQ(Entries(dir.Path()), entries) << "temporary file left behind";
  EXPECT_EQ(Entries(dir.File("their-folder")), std::set<std::string>{"TeskSysMessage.INI"});

  // A link to what is not a file fails as any unwritable name does.
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  const std::string toFolder = Link(dir.File("folder"), "to-folder");
  EXPECT_EQ(Save(toFolder), "failed: Unable to write to " + toFolder);
}

// The owner of a link may point it anywhere, at any time: root follows only its own links
// (and a user, only theirs and root's).
TEST_F(SaveThroughLinks, ALinkOfAnotherUserIsNotFollowed) {
  const std::string mine = dir.File("mine.ini");
  WriteFile(mine, "[Settings]\n");
  const std::string link = Link(mine, "TeskSysMessage.INI", kOtherUid);
  EXPECT_EQ(Save(link), "refused: settings file " + link + " is a link owned by another user; not written");
  EXPECT_EQ(ReadFile(mine), "[Settings]\n");
  EXPECT_TRUE(IsLink(link));

  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  EXPECT_EQ(Save(link), "");
  EXPECT_EQ(ReadFile(mine), "[Settings]\nExtCommand=/bin/true\n");
}

// The user is the one running the program: another user writes through links into their own
// files, and into root's no more than into anyone else's.
TEST_F(SaveThroughLinks, AnotherUserWritesOnlyIntoTheirOwnFile) {
  ASSERT_EQ(::chown(dir.Path().c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string own = Their("own.ini");
  const std::string roots = Their("root.ini", 0);
  const FileState rootsBefore = StateOf(roots);
  const std::string toOwn = Link(own, "to-own.ini", kOtherUid);
  const std::string toRoots = Link(roots, "to-root.ini", kOtherUid);
  const std::string seen = RunAsUser(kOtherUid, kOtherGid, [&] { return Save(toOwn) + "|" + Save(toRoots); });
  EXPECT_EQ(seen, "|refused: settings file " + toRoots + " is a link to a file owned by another user; not written");
  EXPECT_EQ(ReadFile(own), kTheirText + "[Settings]\nExtCommand=/bin/true\n");
  EXPECT_TRUE(IsLink(toOwn));
  EXPECT_EQ(StateOf(roots), rootsBefore);
}

// A save that is killed between creating its temporary file and the rename leaves the file
// behind; the next save removes such files of its own once no running save can own them.
TEST(SaveLeftovers, OldTemporaryFilesOfThisUserAreRemoved) {
  TESK_SKIP_UNLESS(::geteuid() == 0, "needs root to give a leftover to another user");
  TempDir dir;
  const std::string path = dir.File("TeskSysMessage.INI");
  WriteFile(path, "[Settings]\n");
  const std::time_t now = std::time(nullptr);
  const auto Age = [&](const std::string& name, std::time_t seconds) {
    const struct timespec times[2] = {{now - seconds, 0}, {now - seconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, dir.File(name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << name;
  };
  const auto Leftover = [&](const std::string& name, std::time_t seconds) {
    WriteFile(dir.File(name), "[Settings]\nhalf");
    Age(name, seconds);
  };
  Leftover(".TeskSysMessage.INI.a1B2c3", 120);
  Leftover(".TeskSysMessage.INI.ZZZZZZ", 3600 * 24 * 30);
  Leftover(".TeskSysMessage.INI.fresh1", 10);  // a save running now may own it
  Leftover(".TeskSysMessage.INI.their1", 120);
  ASSERT_EQ(::chown(dir.File(".TeskSysMessage.INI.their1").c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(::symlink(path.c_str(), dir.File(".TeskSysMessage.INI.link01").c_str()), 0);
  Age(".TeskSysMessage.INI.link01", 120);
  ASSERT_EQ(::mkdir(dir.File(".TeskSysMessage.INI.dir001").c_str(), 0700), 0);
  Age(".TeskSysMessage.INI.dir001", 120);
  for (const char* other : {".TeskSysMessage.INI.short", ".TeskSysMessage.INI.toolong", ".TeskSysMessage.INI.a-b_c1",
                            ".TeskSysMessage.INIxabcdef", ".Other.INI.abc123", "TeskSysMessage.INI.abc123"}) {
    Leftover(other, 120);
  }
  std::set<std::string> expected = Entries(dir.Path());
  expected.erase(".TeskSysMessage.INI.a1B2c3");
  expected.erase(".TeskSysMessage.INI.ZZZZZZ");

  EXPECT_EQ(Save(path), "");
  EXPECT_EQ(Entries(dir.Path()), expected);
  EXPECT_EQ(ReadFile(path), "[Settings]\nExtCommand=/bin/true\n");
}

}  // namespace
