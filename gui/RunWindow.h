#pragma once

#include <string>

#include "app/CmdLin.h"

namespace tesk {

// The program's window run: starts the toolkit, creates the main window (which runs the
// start-up sequence before it is first shown), runs the event loop until the window has
// closed. Returns the exit status; without a display, says so on stderr and returns 2.
int RunWindow(const char* programPath, const TCmdLin& commandLine, const std::string& settingsFileName);

}  // namespace tesk
