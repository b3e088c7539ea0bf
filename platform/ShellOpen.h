#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tesk {

struct ShellOpenResult {
  bool ok = false;
  std::string reason;  // why it failed; empty on success
};

// The desktop shell's "open" of one item, the whole text being the item:
// - an executable regular file (a path containing '/', or a bare name found on PATH) is
//   started directly, with no arguments;
// - any other existing file or directory, and a URL (a scheme followed by ':'), is handed
//   to xdg-open;
// - anything else fails ("prog arg" names an item that does not exist).
// No shell is involved. The program runs in the current directory, in a session of its own,
// with only the standard streams inherited and extraEnv added to (or replacing entries of)
// the environment. The call does not wait for the program: it returns once the program has
// really started (an exec failure is reported as a failure), and no zombie is left behind.
ShellOpenResult ShellOpen(const std::string& item, const std::vector<std::pair<std::string, std::string>>& extraEnv);

}  // namespace tesk
