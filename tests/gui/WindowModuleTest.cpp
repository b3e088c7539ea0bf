// The program as a process: where it finds its window module, and what it says when it
// cannot load it. The window runs on Qt's offscreen platform and ends by itself once shown
// (TESK_REPORT_SHOWN=quit).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

using namespace tesk::test;
namespace fs = std::filesystem;

namespace {

class WindowModule : public ::testing::Test {
 protected:
  WindowModule() {
    dir.Write("TeskSysMessage.INI", "[Settings]\nLastMessageTime=4102444800\n");
    ::chmod(settings.c_str(), 0600);
    fs::create_directories(bin);
  }

  // The built program copied into bin/, as an installation holds it.
  std::string InstallProgram() const {
    const std::string program = bin + "/tesk-sysmsg";
    fs::copy_file(TESK_SYSMSG_PATH, program);
    return program;
  }

  ProgramResult RunWindow(const std::string& program) const {
    return RunProgram({program, "--settings=" + settings, log},
                      {"QT_QPA_PLATFORM=offscreen", "DISPLAY=", "WAYLAND_DISPLAY=", "TESK_REPORT_SHOWN=quit", "TZ=UTC0",
                       "HOME=" + dir.Path(), "XDG_RUNTIME_DIR=" + dir.Path()},
                      dir.Path());
  }

  // The milliseconds of the "shown" and "ready" lines, in the order they came.
  static std::vector<std::pair<std::string, double>> Marks(const std::string& err) {
    std::vector<std::pair<std::string, double>> marks;
    std::istringstream lines(err);
    std::string word;
    double ms = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      if (words >> word >> ms && (word == "shown" || word == "ready")) marks.emplace_back(word, ms);
    }
    return marks;
  }

  TempDir dir;
  std::string settings = dir.File("TeskSysMessage.INI");
  std::string log = dir.Write("messages.log", "pri=3;x;time=1700000000000;msg=Disk full;end=;more\n");
  std::string bin = dir.File("bin");
};

// The build tree: the module beside the program. The window is painted first and reads the
// log afterwards.
TEST_F(WindowModule, BesideTheProgramShowsTheWindowThenRunsTheStartUp) {
  const ProgramResult run = RunWindow(TESK_SYSMSG_PATH);
  EXPECT_EQ(run.status, 0) << run.err;
  const auto marks = Marks(run.err);
  ASSERT_EQ(marks.size(), 2u) << run.err;
  EXPECT_EQ(marks[0].first, "shown");
  EXPECT_EQ(marks[1].first, "ready");
  EXPECT_LE(marks[0].second, marks[1].second);
}

// An installation: the module in its own directory, found from the program's directory
// whatever the current directory is.
TEST_F(WindowModule, InstalledPlaceIsFoundFromTheProgramsDirectory) {
  const std::string program = InstallProgram();
  const fs::path moduleDir = fs::path(bin) / TESK_WINDOW_MODULE_DIR;
  fs::create_directories(moduleDir);
  fs::copy_file(TESK_WINDOW_MODULE_PATH, moduleDir / TESK_WINDOW_MODULE);
  const ProgramResult run = RunWindow(program);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Marks(run.err).size(), 2u) << run.err;
}

TEST_F(WindowModule, MissingOrBrokenModuleIsAnErrorWithTheLoadersText) {
  const std::string program = InstallProgram();
  const std::string installed = bin + "/" TESK_WINDOW_MODULE_DIR "/" TESK_WINDOW_MODULE;
  const std::string beside = bin + "/" TESK_WINDOW_MODULE;
  struct TCase {
    const char* name;
    std::string file;   // written with garbage first; none when empty
    std::string where;  // the path the error names
    const char* why;    // the loader's own words
  };
  const TCase cases[] = {
      {"missing", "", installed, "No such file or directory"},
      {"not a shared object", beside, beside, "file too short"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.file.empty()) WriteFile(c.file, "not a module\n");
    const ProgramResult run = RunWindow(program);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind("tesk-sysmsg: cannot load the window: " + c.where + ": ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; run with --headless\n"), std::string::npos) << run.err;
  }
}

}  // namespace
