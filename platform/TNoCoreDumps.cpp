#include "platform/TNoCoreDumps.h"

#include <sys/prctl.h>

namespace tesk {

TNoCoreDumps::TNoCoreDumps() : previous_(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

TNoCoreDumps::~TNoCoreDumps() {
  // Only 0 and 1 can be set. The kernel's 2 (dumps readable by root only, for a program
  // started set-user-ID) cannot be restored and stays 0; so does a failed query (-1).
  if (previous_ == 1) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace tesk
