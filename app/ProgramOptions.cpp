/*
 * Sorts the "--" arguments into a TProgramOptions in one pass, and supplies the help text.
 * Mistakes do not stop the pass: they are left as text in Problem for the caller to act on.
 */
#include "app/ProgramOptions.h"

#include <string_view>

namespace tesk {

TProgramOptions ReadProgramOptions(const TCmdLin& commandLine) {
  constexpr std::string_view settingsOption = "--settings=";
  TProgramOptions options;
  for (const std::string& arg : commandLine.Args()) {
    // A bare "--" passes this test and ends up as an unknown option.
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) continue;  // "-S", "/S", paths
    if (arg == "--headless") {
      options.Headless = true;
    } else if (arg == "--dry-run") {
      options.DryRun = true;
      // A dry run implies a headless one, whether or not --headless is given as well.
      options.Headless = true;
    } else if (arg == "--help") {
      options.Help = true;
    } else if (arg == "--version") {
      options.Version = true;
    } else if (arg.compare(0, settingsOption.size(), settingsOption) == 0) {
      // When the option is repeated the last path wins, but a Problem set by an earlier empty one
      // stays.
      options.SettingsPath = arg.substr(settingsOption.size());
      // Replaces an unknown option noted earlier, whereas the branch below keeps the first: "--foo
      // --bar" reports --foo.
      if (options.SettingsPath->empty()) options.Problem = "--settings= needs a file name";
    } else if (options.Problem.empty()) {
      options.Problem = "unknown option " + arg;
    }
  }
  return options;
}

// Nothing ties this text to the parser above, so a new option has to be added in both. -S is
// listed here although that loop skips it.
std::string UsageText() {
  return "Usage: tesk-sysmsg [-S] [--headless] [--dry-run] [--settings=PATH] [LOGFILE]\n"
         "Reads the message log LOGFILE (default: the setting \"LogFile\", else teskvumsgs.log),\n"
         "shows its records and sends the alerts its settings ask for.\n"
         "\n"
         "  -S, /S            close about five seconds after start unless a new message is\n"
         "                    important or the message text was clicked\n"
         "  --headless        run without a window: messages to standard output, status lines\n"
         "                    and errors to standard error; exit status 0 when no error\n"
         "                    occurred, 1 otherwise, 2 for an unusable command line\n"
         "  --dry-run         a headless run that sends, runs and writes nothing: says on\n"
         "                    standard error which mails and which command a run would\n"
         "                    send and run, and leaves the settings file untouched\n"
         "  --settings=PATH   use this settings file instead of TeskSysMessage.INI\n"
         "  --help            show this text\n"
         "  --version         show the program's version\n"
         "See man tesk-sysmsg for the settings keys.\n";
}

}  // namespace tesk
