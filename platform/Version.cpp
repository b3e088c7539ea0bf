/*
 * Returns the version text that a macro fixes at build time.
 */
#include "platform/ProgramVersion.h"

#include "platform/Version.h"

namespace tesk {

std::string VersionText() { return TESK_VERSION_TEXT; }

}  // namespace tesk
