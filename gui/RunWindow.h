#pragma once

#include <string>

#include "app/common/CmdLin.h"

namespace tesk {

// The program's window run, behind the window module's entry: starts the toolkit, shows the
// main window (which runs the start-up sequence once it is first painted), runs the event
// loop until the window has closed. Returns the exit status; without a display, says so on
// stderr and returns 2 (the toolkit would abort).
int RunWindow(const char* programPath, const TCmdLin& commandLine, const std::string& settingsFileName);

}  // namespace tesk
