/*
 * Checks where the settings file is looked for, along with the file and locale helpers. A path
 * given by the caller comes first, then the program's directory, then the user's configuration
 * folder taken from XDG_CONFIG_HOME or HOME. The cases steer this choice with temporary folders
 * and with environment variables that ScopedEnv puts back at the end of each block.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <optional>
#include <string>

#include "platform/FileExists.h"
#include "platform/ProcessLocale.h"
#include "platform/SettingsLocation.h"
#include "tests/support/TempDir.h"

using tesk::test::ReadFile;
using tesk::test::TempDir;
using tesk::test::WriteFile;

using namespace tesk;

namespace {

// Sets an environment variable (nullptr: removes it) for a scope.
class ScopedEnv {
 public:
  // The old value is copied because the pointer from getenv may no longer be valid after setenv.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Objects for the same variable must end in reverse order of their making, as nested blocks
  // ensure, or an inner value would be put back last.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  // Empty means that the variable was not set, which differs from being set to an empty text: the
  // destructor then removes it.
  std::optional<std::string> old_;
};

// Links are judged by where they lead: to a file is true, to a directory false. One that leads
// nowhere still counts, because the name itself is taken. Devices such as /dev/null count too, so
// the test is "not a directory" rather than "a regular file".
TEST(FileExists, EntriesThatAreNotDirectories) {
  TempDir dir;
  WriteFile(dir.File("file"), "x");
  ASSERT_EQ(::mkdir(dir.File("dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.File("file").c_str(), dir.File("link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink(dir.File("dir").c_str(), dir.File("link-to-dir").c_str()), 0);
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

// The owner's bits play no part: 0400 and 0700 both pass. A single read or write bit for the group
// or others is enough to fail, as 0620 and 0604 show.
TEST(IsPrivateFile, NoReadOrWriteForGroupAndOthers) {
  TempDir dir;
  const std::string path = dir.File("settings.ini");
  WriteFile(path, "[Settings]\nPassword=secret\n");
  const struct {
    mode_t mode;
    bool isPrivate;
  } cases[] = {{0600, true}, {0400, true}, {0700, true}, {0611, true},
               {0640, false}, {0620, false}, {0604, false}, {0602, false}, {0644, false}};
  for (const auto& c : cases) {
    // chmod sets the mode exactly, where a mode given at creation would be cut by the umask.
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(IsPrivateFile(path), c.isPrivate) << std::oct << c.mode;
  }
  EXPECT_FALSE(IsPrivateFile(dir.File("missing")));
}

TEST(SettingsLocation, ProgramDirectoryThenUserConfiguration) {
  const std::string exeDir = ExeDir();
  ASSERT_FALSE(exeDir.empty());
  EXPECT_EQ(exeDir.back(), '/');
  EXPECT_TRUE(FileExists(exeDir + "platform_tests"));
  // A path given by the caller is returned as it stands, ahead of any search.
  EXPECT_EQ(SettingsFilePath(std::string("/etc/custom.ini")), "/etc/custom.ini");

  TempDir dir;
  // The slash is added by hand because the program directory is passed with one at its end, as
  // ExeDir returns it.
  const std::string programDir = dir.File("bin") + "/";
  ASSERT_EQ(::mkdir(programDir.c_str(), 0755), 0);
  // The folder holds no settings file yet. That it could take one is enough for it to be chosen.
  EXPECT_EQ(SettingsFilePathIn(programDir, std::nullopt), programDir + "TeskSysMessage.INI");

  // A program directory that cannot take the file (here: one that does not exist).
  const std::string unusable = dir.File("no-such-dir") + "/";
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "/srv/config");
    EXPECT_EQ(SettingsFilePathIn(unusable, std::nullopt), "/srv/config/tesk-sysmsg/TeskSysMessage.INI");
  }
  // Set outside the blocks because each case from here on falls back to HOME.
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
      // The cases need these folders to hold no settings file, since one found there would be
      // chosen. The assertion stops the test on a machine where that is not so.
      ASSERT_FALSE(FileExists(std::string(installed) + "TeskSysMessage.INI")) << installed;
      EXPECT_EQ(SettingsFilePathIn(installed, std::nullopt), "/home/alice/.config/tesk-sysmsg/TeskSysMessage.INI")
          << installed;
    }
  }
}

TEST(InitProcessLocale, FallsBackWhenTheEnvironmentNamesNoInstalledLocale) {
  {
    // setlocale accepts only installed locales, so this name forces the fallback. With a null
    // pointer, setlocale below only reports the locale in force.
    ScopedEnv all("LC_ALL", "xx_NOWHERE.UTF-8");
    EXPECT_TRUE(InitProcessLocale());
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C.UTF-8");
  }
  {
    ScopedEnv all("LC_ALL", "C");
    EXPECT_TRUE(InitProcessLocale());
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  }
  // The locale belongs to the whole process and outlives the ScopedEnv blocks, so it is reset by
  // hand.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
