#pragma once

#include <optional>
#include <string>

#include "app/common/CmdLin.h"

namespace tesk {

// The options this program adds to the S switch and the log-file name. Each is one argument
// and a switch argument, so never taken for the log file.
struct TProgramOptions {
  bool Headless = false;                    // --headless
  bool AllRecords = false;                  // --all: a headless run lists every record, not only the new
  bool DryRun = false;                      // --dry-run: a headless run that sends, runs and writes nothing
  bool Help = false;                        // --help
  bool Version = false;                     // --version
  std::optional<std::string> SettingsPath;  // --settings=PATH
  std::string Problem;                      // why the command line cannot be used; empty if it can
};

TProgramOptions ReadProgramOptions(const TCmdLin& commandLine);

}  // namespace tesk
