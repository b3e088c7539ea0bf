#pragma once

#include <string>

namespace tesk {

// True when a file holding a secret may keep it: it exists and grants no read or write
// permission to group or others (a symbolic link is judged by its target).
bool IsPrivateFile(const std::string& path);

}  // namespace tesk
