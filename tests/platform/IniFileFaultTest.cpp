// Saving the settings where the file system refuses: full, or mounted read-only. A small
// tmpfs mounted by the test gives both for real; it needs the right to mount (root in most
// test containers) and the test is skipped without it, failed under CI. The old file must stay
// byte for byte, the error must name the file, and no temporary file may be left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/PlatformErrors.h"
#include "platform/TIniFile.h"
#include "tests/support/Skip.h"
#include "tests/support/TempDir.h"

using namespace tesk;
using tesk::test::ReadFile;
using tesk::test::TempDir;
using tesk::test::WriteFile;

namespace {

class SmallFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    TESK_SKIP_UNLESS(::mount("tesk-test", mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") == 0,
                     "cannot mount a tmpfs here: " << std::strerror(errno));
    mounted = true;
  }
  void TearDown() override {
    if (mounted) {
      EXPECT_EQ(::umount2(mountPoint.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    }
  }

  std::size_t Entries() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(mountPoint)) ++n;
    return n;
  }

  void ExpectSaveFails(const std::string& value) {
    TIniFile ini(path);
    ini.WriteString("Settings", "MatchText", value);
    try {
      ini.UpdateFile();
      ADD_FAILURE() << "the save did not fail";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
  }

  TempDir dir;
  std::string mountPoint = dir.Path();
  std::string path = mountPoint + "/TeskSysMessage.INI";
  bool mounted = false;
  const std::string old = "[Settings]\r\nLogFile=old.log\r\nPassword=keep\r\nLastMessageTime=1700000000\r\n";
};

TEST_F(SmallFileSystem, FullFileSystemKeepsTheOldFile) {
  WriteFile(path, old);
  // Fill what is left, so that the temporary copy cannot be written.
  const std::string filler = mountPoint + "/filler";
  WriteFile(filler, "");
  {
    FILE* f = std::fopen(filler.c_str(), "ab");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  ExpectSaveFails(std::string(8000, 'm'));
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(Entries(), 2u) << "temporary file left behind";

  // Room again: the same save goes through.
  ASSERT_EQ(::unlink(filler.c_str()), 0);
  TIniFile ini(path);
  ini.WriteString("Settings", "MatchText", std::string(8000, 'm'));
  ini.UpdateFile();
  EXPECT_EQ(TIniFile(path).ReadString("Settings", "Password", ""), "keep");
}

TEST_F(SmallFileSystem, ReadOnlyFileSystemKeepsTheOldFile) {
  WriteFile(path, old);
  ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  ExpectSaveFails("disk");
  EXPECT_EQ(ReadFile(path), old);
  EXPECT_EQ(Entries(), 1u);
  // A read-only settings file still reads.
  EXPECT_EQ(TIniFile(path).ReadInteger("Settings", "LastMessageTime", 0), 1700000000);
}

}  // namespace
