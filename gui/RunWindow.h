#pragma once

#include <string>

#include "app/CmdLin.h"

namespace tesk {

// True when a window can be opened: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM
// names a platform that needs no display server (offscreen, vnc, ...).
bool DisplayAvailable();

// The program's window run: starts the toolkit, creates the main window (which runs the
// start-up sequence before it is first shown), runs the event loop until the window has
// closed. Returns the exit status; without a display, says so on stderr and returns 2.
int RunWindow(const char* programPath, const TCmdLin& commandLine, const std::string& settingsFileName);

}  // namespace tesk
