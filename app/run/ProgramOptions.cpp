/*
 * Reads the "--" arguments in one pass into a single options value, recording a bad one in Problem
 * instead of throwing.
 */
#include "app/run/ProgramOptions.h"

#include <string_view>

#include "app/common/AppTexts.h"

namespace tesk {

TProgramOptions ReadProgramOptions(const TCmdLin& commandLine) {
  constexpr std::string_view settingsOption = "--settings=";
  TProgramOptions options;
  for (const std::string& arg : commandLine.Args()) {
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) continue;  // "-S", "/S", paths
    if (arg == "--headless") {
      options.Headless = true;
    } else if (arg == "--all") {
      options.AllRecords = true;
    } else if (arg == "--dry-run") {
      options.DryRun = true;
      options.Headless = true;
    } else if (arg == "--help") {
      options.Help = true;
    } else if (arg == "--version") {
      options.Version = true;
    } else if (arg.compare(0, settingsOption.size(), settingsOption) == 0) {
      // "--settings=a.ini" gives "a.ini"; when the option is repeated, the last one wins.
      options.SettingsPath = arg.substr(settingsOption.size());
      if (options.SettingsPath->empty()) options.Problem = kSettingsNeedsName;
    } else if (options.Problem.empty()) {
      // Only the first unknown option is kept; a bare "--" or "--settings" without "=" ends here
      // too.
      options.Problem = UnknownOptionText(arg);
    }
  }
  return options;
}

}  // namespace tesk
