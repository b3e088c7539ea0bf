/*
 * Checks how the opening word of a line decides the prefix put before it, and how a descriptor is
 * matched against a "<device>:<inode>" text. The second check opens a real file and builds the
 * text from fstat on that same descriptor, then spoils it one piece at a time.
 */
#include "app/JournalPriority.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"

namespace {

// Case counts: "ERROR: " and "Error: " both give <3>, while "error: " falls to <6>, as does an
// empty line. A text that already begins with "<0>" gets <6> too, so the content of a message
// cannot pick its own priority.
TEST(JournalPriority, PrefixByTheLinesKind) {
  struct TCase {
    std::string_view line;
    std::string_view prefix;
  };
  for (const TCase& c : {TCase{"ERROR: 192.0.2.1:25: connection refused", "<3>"},
                         TCase{"Error: Could not open log file: /srv/x.log", "<3>"},
                         TCase{"WARNING: TLS certificate not verified", "<4>"},
                         TCase{"Message Sent", "<6>"},
                         TCase{"Couldn't execute the application", "<6>"},
                         TCase{"error: lower case is no kind of ours", "<6>"},
                         TCase{"<0>a text that starts like a prefix", "<6>"},
                         TCase{"", "<6>"}}) {
    EXPECT_EQ(tesk::JournalPriorityPrefix(c.line), c.prefix) << c.line;
  }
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
  // Each value departs from the true pair in its own way: a neighbouring number, extra text before
  // or after, a missing half or colon, a negative inode, or 26 digits, which do not fit in 64
  // bits.
  for (const std::string& value : {device + ":" + std::to_string(st.st_ino + 1), std::to_string(st.st_dev + 1) + ":" + inode,
                                   device + ":" + inode + "x", device + ":" + inode + ":1", " " + device + ":" + inode,
                                   device + ":", ":" + inode, device + inode, std::string(), std::string("1:-1"),
                                   device + ":99999999999999999999999999"}) {
    EXPECT_FALSE(tesk::IsJournalStream(fd, value.c_str())) << value;
  }
  EXPECT_FALSE(tesk::IsJournalStream(fd, nullptr));
  ::close(fd);
  // The text still names the right file, so this refusal can come only from the descriptor.
  EXPECT_FALSE(tesk::IsJournalStream(fd, (device + ":" + inode).c_str()));  // a closed descriptor
}

}  // namespace
