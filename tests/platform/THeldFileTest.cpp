#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/THeldFile.h"
#include "tests/support/TempDir.h"

namespace {

using tesk::THeldFile;

std::string ReadAll(const THeldFile& file) {
  std::string text;
  char block[3];
  for (std::size_t got; (got = file.ReadAt(text.size(), block, sizeof block)) > 0;) text.append(block, got);
  return text;
}

// The bytes of the file as it was opened, whatever takes its name since; a file cut shorter in
// place (a log rotated by truncation) ends where it now ends, so that an alert still goes.
TEST(THeldFile, ReadsTheOpenedFileUpToItsSizeWhateverTheNameLeadsTo) {
  tesk::test::TempDir dir;
  const std::string path = dir.Write("log", "first line\nsecond line\n");
  const THeldFile held(::open(path.c_str(), O_RDONLY | O_CLOEXEC), 11, path);
  EXPECT_EQ(ReadAll(held), "first line\n");
  dir.Write("log.new", "another file\n");
  ASSERT_EQ(::rename(dir.File("log.new").c_str(), path.c_str()), 0);
  EXPECT_EQ(ReadAll(held), "first line\n");

  const std::string cut = dir.Write("cut", "0123456789");
  const THeldFile shorter(::open(cut.c_str(), O_RDONLY | O_CLOEXEC), 10, cut);
  ASSERT_EQ(::truncate(cut.c_str(), 4), 0);
  EXPECT_EQ(ReadAll(shorter), "0123");
}

}  // namespace
