#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "app/settings/SettingsLocation.h"
#include "platform/FileExists.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using tesk::test::ScopedEnv;
using tesk::test::TempDir;

using namespace tesk;

namespace {

TEST(SettingsLocation, ProgramDirectoryThenUserConfiguration) {
  EXPECT_EQ(SettingsFilePath(std::string("/etc/custom.ini")), "/etc/custom.ini");

  TempDir dir;
  const std::string programDir = dir.File("bin") + "/";
  ASSERT_EQ(::mkdir(programDir.c_str(), 0755), 0);
  EXPECT_EQ(SettingsFilePathIn(programDir, std::nullopt), programDir + "TeskSysMessage.INI");

  // A program directory that cannot take the file (here: one that does not exist).
  const std::string unusable = dir.File("no-such-dir") + "/";
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(SettingsFilePathIn(unusable, std::nullopt), "/srv/config/tesk-sysmsg/TeskSysMessage.INI");
  }
  ScopedEnv home("HOME", "/home/alice");
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(SettingsFilePathIn(unusable, std::nullopt), "/home/alice/.config/tesk-sysmsg/TeskSysMessage.INI");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");  // invalid, ignored
    EXPECT_EQ(SettingsFilePathIn(unusable, std::nullopt), "/home/alice/.config/tesk-sysmsg/TeskSysMessage.INI");
  }
  // An installed program's directory, writable or not (root may write anywhere): the file
  // goes to the user's configuration unless it is already there.
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    for (const char* installed : {"/usr/bin/", "/usr/local/bin/", "/bin/", "/opt/tesk/bin/"}) {
      ASSERT_FALSE(FileExists(std::string(installed) + "TeskSysMessage.INI")) << installed;
      EXPECT_EQ(SettingsFilePathIn(installed, std::nullopt), "/home/alice/.config/tesk-sysmsg/TeskSysMessage.INI")
          << installed;
    }
  }
}

}  // namespace
