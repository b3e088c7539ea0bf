#pragma once

#include <string>
#include <vector>

namespace tesk {

// The window front end is a module of its own, loaded with dlopen() only when the window
// opens: a headless run (cron, a systemd timer) then never loads the toolkit's libraries,
// whose relocation alone costs more than reading a small log.
//
// The module's one entry. The arguments are the program's own without the program path;
// returns the exit status of the window run. Plain C types, so that nothing of the program's
// classes has to match across the boundary.
extern "C" {
using TWindowEntry = int(const char* programPath, int argCount, const char* const* args, const char* settingsFileName);
}
inline constexpr const char* WindowEntryName = "tesk_sysmsg_run_window";

// Where the module is looked for, in order: beside the executable (the build tree), then the
// installed place relative to the executable's directory. Never the current directory or a
// search path from the environment.
std::vector<std::string> WindowModuleCandidates(const std::string& executableDirectory);

// Opens the window: without a display says so; otherwise loads the module from the first
// candidate that exists beside the running executable (/proc/self/exe) and runs its entry.
// A module that is missing or cannot be loaded is reported on stderr with the loader's own
// text; both return 2, as a program built without the window does.
int OpenWindow(const char* programPath, const std::vector<std::string>& args, const std::string& settingsFileName);

}  // namespace tesk
