#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "AppTestSupport.h"
#include "app/run/JournalPriority.h"

namespace {

TEST(JournalPriority, PrefixByTheLinesKind) {
  using tesk::TStatusKind;
  EXPECT_EQ(tesk::JournalPriorityPrefix(TStatusKind::Error), "<3>");
  EXPECT_EQ(tesk::JournalPriorityPrefix(TStatusKind::MailWaits), "<3>");
  EXPECT_EQ(tesk::JournalPriorityPrefix(TStatusKind::SettingsError), "<3>");
  EXPECT_EQ(tesk::JournalPriorityPrefix(TStatusKind::Warning), "<4>");
  EXPECT_EQ(tesk::JournalPriorityPrefix(TStatusKind::Information), "<6>");
}

// The journal's stream is known by its device and inode; the variable naming another file,
// or anything that is not "<device>:<inode>", is not the journal.
TEST(JournalPriority, StreamKnownByDeviceAndInode) {
  tesk::test::TempDir dir;
  const std::string path = dir.Write("stream", "");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  const std::string device = std::to_string(st.st_dev);
  const std::string inode = std::to_string(st.st_ino);
  EXPECT_TRUE(tesk::IsJournalStream(fd, (device + ":" + inode).c_str()));
  for (const std::string& value :
       {device + ":" + std::to_string(st.st_ino + 1), std::to_string(st.st_dev + 1) + ":" + inode,
        device + ":" + inode + "x", device + ":" + inode + ":1", " " + device + ":" + inode, device + ":", ":" + inode,
        device + inode, std::string(), std::string("1:-1"), device + ":99999999999999999999999999"}) {
    EXPECT_FALSE(tesk::IsJournalStream(fd, value.c_str())) << value;
  }
  EXPECT_FALSE(tesk::IsJournalStream(fd, nullptr));
  ::close(fd);
  EXPECT_FALSE(tesk::IsJournalStream(fd, (device + ":" + inode).c_str()));  // a closed descriptor
}

}  // namespace
