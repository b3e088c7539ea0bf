/*
 * Checks what the program learns from its surroundings: whether a file exists, whether its mode
 * keeps others out, where the program and its configuration live, and which locale is set. The
 * file checks work in a temporary directory; the others change environment variables inside
 * blocks, so that each case starts from its own values.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <optional>
#include <string>

#include "platform/FileExists.h"
#include "platform/PrivateFile.h"
#include "platform/ProcessLocale.h"
#include "platform/UserDirectories.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using tesk::test::ReadFile;
using tesk::test::ScopedEnv;
using tesk::test::TempDir;
using tesk::test::WriteFile;

using namespace tesk;

namespace {

TEST(FileExists, EntriesThatAreNotDirectories) {
  TempDir dir;
  WriteFile(dir.File("file"), "x");
  ASSERT_EQ(::mkdir(dir.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.File("file").c_str(), dir.File("link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("dir").c_str(), dir.File("link-to-dir").c_str()), 0);
  // Counts as existing although its target is missing: the entry itself is there and does not lead
  // to a directory.
  ASSERT_EQ(::symlink(dir.File("gone").c_str(), dir.File("dangling").c_str()), 0);
  const struct {
    std::string name;
    bool exists;
  } cases[] = {
      {"", false},
      {dir.File("file"), true},
      {dir.File("dir"), false},
      {dir.File("link-to-file"), true},
      {dir.File("link-to-dir"), false},
      {dir.File("dangling"), true},
      {dir.File("missing"), false},
      {dir.File("file") + "/", false},
      {"/dev/null", true},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(c.name), c.exists) << '"' << c.name << '"';
}

TEST(IsPrivateFile, NoReadOrWriteForGroupAndOthers) {
  TempDir dir;
  const std::string path = dir.File("settings.ini");
  WriteFile(path, "[Settings]\nPassword=secret\n");
  // Only the read and write bits of group and others matter (mask 066): 0611 grants them execute
  // alone and stays private, while 0620 does not.
  const struct {
    mode_t mode;
    bool isPrivate;
  } cases[] = {{0600, true},  {0400, true},  {0700, true},  {0611, true}, {0640, false},
               {0620, false}, {0604, false}, {0602, false}, {0644, false}};
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(IsPrivateFile(path), c.isPrivate) << std::oct << c.mode;
  }
  EXPECT_FALSE(IsPrivateFile(dir.File("missing")));
}

TEST(UserDirectories, ProgramDirectoryAndConfigurationHome) {
  const std::string exeDir = ExeDir();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(exeDir.back(), '/');
  // Relies on the test program being named platform_tests, and on the trailing slash checked
  // above, since the name is simply appended.
  EXPECT_TRUE(FileExists(exeDir + "platform_tests"));

  // Stays set for all three blocks, so the fallback has a known answer.
  ScopedEnv home("HOME", "/home/alice");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(ConfigHome(), "/srv/config");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(ConfigHome(), "/home/alice/.config");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");  // invalid, ignored
    EXPECT_EQ(ConfigHome(), "/home/alice/.config");
  }
}

TEST(InitProcessLocale, FallsBackWhenTheEnvironmentNamesNoInstalledLocale) {
  {
    // LC_ALL outranks LANG and the other LC_ variables, so the outcome does not depend on the
    // machine's settings.
    ScopedEnv all("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_TRUE(InitProcessLocale());
    // With a null locale, setlocale only reports the current one and changes nothing.
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
  }
  {
    ScopedEnv all("LC_ALL", "C");
    EXPECT_TRUE(InitProcessLocale());
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  }
  // The locale is shared by the whole process, so it is put back to "C" for the tests that follow.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
