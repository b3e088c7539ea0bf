#pragma once

#include <string>

namespace tesk {

// Creates the missing directories of `dir`, parents first, each with mode 0700: what the
// program keeps there (settings, queued alerts) may hold a secret. True when `dir` is a
// directory afterwards; otherwise errno tells why.
bool MakeDirectories(const std::string& dir);

}  // namespace tesk
