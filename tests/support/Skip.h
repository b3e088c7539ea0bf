#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace tesk::test {

// CI runs the suite with CI=true, as root, on a machine that has everything a test may need
// (a second user, mounts, namespaces, `unshare -u`). There a missing capability is a fault of
// the machine or of the test, not a reason to pass in silence.
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace tesk::test

// Skips the test, with `reason` (anything that streams into a gtest message), unless `has`
// holds; under CI the same reason fails it instead. Returns from the calling function, so it
// belongs in a test's body or its fixture's SetUp(). tests/support/skip.sh does the same for
// the shell tests.
#define TESK_SKIP_UNLESS(has, reason)                                                 \
  do {                                                                                \
    if (has) break;                                                                   \
    if (::tesk::test::UnderCi()) GTEST_FAIL() << "CI=true must not skip: " << reason; \
    GTEST_SKIP() << reason;                                                           \
  } while (false)
