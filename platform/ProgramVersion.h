#pragma once

#include <string>

namespace tesk {

// The program's version as four numbers joined by "." (major.minor.release.build),
// the text the window caption shows after " - v".
std::string VersionText();

}  // namespace tesk
