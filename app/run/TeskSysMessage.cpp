// tesk-sysmsg: reads the host application's message log and sends the alerts it calls for.
#include <cstdio>
#include <string>
#include <vector>

#include "app/common/AppTexts.h"
#include "app/common/CmdLin.h"
#include "app/common/ExitStatus.h"
#include "app/run/ProgramOptions.h"
#include "app/run/THeadlessRun.h"
#include "app/run/WindowModule.h"
#include "app/settings/SettingsLocation.h"
#include "platform/ProcessLocale.h"
#include "platform/ProgramVersion.h"
#include "platform/Version.h"

// Settles the command line in a fixed order: a problem wins over help, help over the version, and
// only then is the settings path worked out.
int main(int argc, char** argv) {
  tesk::InitProcessLocale();
  // Leaves out argv[0], which OpenWindow takes separately: with argc 3 the list holds two
  // arguments.
  const tesk::TCmdLin commandLine(std::vector<std::string>(argv + 1, argv + argc));
  const tesk::TProgramOptions options = tesk::ReadProgramOptions(commandLine);
  if (!options.Problem.empty()) {
    std::fprintf(stderr, "%s: %s\n%s", TESK_PROGRAM_NAME, options.Problem.c_str(), tesk::UsageText().c_str());
    return static_cast<int>(tesk::TExitStatus::Usage);
  }
  if (options.Help) {
    std::fputs(tesk::UsageText().c_str(), stdout);
    return static_cast<int>(tesk::TExitStatus::Ok);
  }
  if (options.Version) {
    std::printf("%s %s\n", TESK_PROGRAM_NAME, tesk::VersionText().c_str());
    return static_cast<int>(tesk::TExitStatus::Ok);
  }
  const std::string settingsPath = tesk::SettingsFilePath(options.SettingsPath);
  // DryRun and AllRecords are passed on only here; the window gets the arguments as typed and the
  // settings path.
  if (options.Headless)
    return tesk::RunHeadless(commandLine, settingsPath, stdout, stderr, options.DryRun, options.AllRecords);
#ifdef TESK_WITH_WINDOW
  return tesk::OpenWindow(argv[0], commandLine.Args(), settingsPath);
#else
  // In a build without the window, a start without --headless ends with the same status as a bad
  // option.
  std::fprintf(stderr, "%s: built without the window; run with --headless\n", TESK_PROGRAM_NAME);
  return static_cast<int>(tesk::TExitStatus::Usage);
#endif
}
