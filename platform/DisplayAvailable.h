#pragma once

namespace tesk {

// True when a window can be opened: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM
// names a platform that needs no display server (offscreen, vnc, ...). Reads only the
// environment, so the program can decide before it loads the window toolkit.
bool DisplayAvailable();

// What the program says (after its name) when no window can be opened.
inline constexpr const char* NoDisplayText =
    "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset); run with --headless";

}  // namespace tesk
