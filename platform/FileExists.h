#pragma once

#include <string>

namespace tesk {

// True when the name finds a directory entry that is not a directory (a symbolic link is
// judged by its target; a dangling link is an entry, so it exists). "" never exists.
bool FileExists(const std::string& name);

}  // namespace tesk
