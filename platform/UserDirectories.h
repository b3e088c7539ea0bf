#pragma once

#include <string>

namespace tesk {

// The directory of the running program file (/proc/self/exe), with a trailing '/';
// "" when it cannot be found (names are then relative to the current directory).
std::string ExeDir();

// The user's configuration directory by the XDG base directory rules: $XDG_CONFIG_HOME when it
// is an absolute path, else $HOME/.config (the password database's home when HOME is unset).
std::string ConfigHome();
// The user's state directory by the same rules: $XDG_STATE_HOME, else $HOME/.local/state.
std::string StateHome();

}  // namespace tesk
