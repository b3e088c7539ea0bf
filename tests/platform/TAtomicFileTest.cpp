// A file put in place by one rename: readers see the old content or the new, and whatever
// goes wrong leaves no temporary file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/PlatformErrors.h"
#include "platform/TAtomicFile.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::ReadFile;
using tesk::test::TempDir;

namespace fs = std::filesystem;

namespace {

// Counts names starting with a dot too, so a leftover temporary file shows up; does not go into
// subfolders.
std::size_t Entries(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(TAtomicFile, OldContentStaysUntilTheCommitReplacesIt) {
  TempDir dir;
  const std::string path = dir.Write("file", "old");
  {
    TAtomicFile file(dir.Path(), ".file.");
    EXPECT_TRUE(file.TempPath().starts_with(dir.Path() + "/.file."));
    // Small pieces and one piece bigger than the buffer, in order.
    file.Write("new ");
    file.Write(std::string(200000, 'x'));
    file.Write(" end");
    // 4 + 200000 + 4 bytes, counted before the commit.
    EXPECT_EQ(file.Size(), 200008u);
    EXPECT_EQ(ReadFile(path), "old");
    file.Commit("file");
  }
  EXPECT_EQ(ReadFile(path), "new " + std::string(200000, 'x') + " end");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which here give access to the
  // owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The rename used up the temporary name, so only "file" remains.
  EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(TAtomicFile, NothingIsLeftWhenItIsNotCommittedOrCannotBe) {
  TempDir dir;
  const std::string path = dir.Write("file", "old");
  {
    TAtomicFile file(dir.Path(), ".file.");
    file.Write("abandoned");
  }
  EXPECT_EQ(Entries(dir.Path()), 1u);

  fs::create_directory(dir.File("taken"));
  fs::create_directory(dir.File("taken/sub"));
  {
    TAtomicFile file(dir.Path(), ".file.");
    file.Write("cannot go over a folder");
    // rename() does not put a file over a folder; the error text must name the final path, not the
    // temporary one.
    try {
      file.Commit("taken");
      ADD_FAILURE() << "committed over a folder";
    } catch (const EFWriteError& e) {
      EXPECT_EQ(std::string(e.what()), "Cannot write file \"" + dir.File("taken") + "\". Is a directory");
    }
  }
  // "file" and "taken"; "sub" lies one level deeper and is not counted.
  EXPECT_EQ(Entries(dir.Path()), 2u);
  EXPECT_EQ(ReadFile(path), "old");

  // The constructor itself throws, before anything is written, because the folder is not there.
  EXPECT_THROW(TAtomicFile(dir.File("missing"), ".x."), EFWriteError);
}

}  // namespace
