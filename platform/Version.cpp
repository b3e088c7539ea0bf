/*
 * Hands out the text macro of platform/ProgramVersion.h as a std::string.
 */
#include "platform/Version.h"

#include "platform/ProgramVersion.h"

namespace tesk {

std::string VersionText() { return TESK_VERSION_TEXT; }

}  // namespace tesk
