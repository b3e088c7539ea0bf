/*
 * Runs TESK_SKIP_UNLESS through combinations of the CI variable and the capability, comparing what
 * gtest was told and whether the code after the macro ran. The results are intercepted, so the
 * skips and failures provoked here do not count as this test's own.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/Skip.h"

using namespace tesk::test;

namespace {

// A missing capability skips a test on a developer's machine and fails it under CI=true only;
// with the capability, the test goes on whatever CI says.
TEST(SkipUnless, SkipsHereAndFailsUnderCi) {
  const struct {
    const char* ci;  // nullptr: not set
    bool has;
    std::string reported;
    bool goesOn;
  } cases[] = {
      {nullptr, true, "", true},
      {"true", true, "", true},
      {nullptr, false, "skipped: needs 2 users", false},
      {"false", false, "skipped: needs 2 users", false},
      {"", false, "skipped: needs 2 users", false},
      {"true", false, "failed: Failed\nCI=true must not skip: needs 2 users", false},
  };
  for (const auto& c : cases) {
    const ScopedEnv ci("CI", c.ci);
    ::testing::TestPartResultArray results;
    bool wentOn = false;
    {
      // The enclosing block ends the interception before the EXPECT_EQ checks below; otherwise
      // their failures would land in `results` and go unseen.
      const ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      // The macro returns from the function it stands in. Inside a lambda it leaves only the
      // lambda, and the loop goes on to the next case.
      [&] {
        // The reason is streamed in pieces on purpose, to show that it need not be a single
        // string.
        TESK_SKIP_UNLESS(c.has, "needs " << 2 << " users");
        wentOn = true;
      }();
    }
    std::string reported;
    for (int i = 0; i < results.size(); ++i) {
      const ::testing::TestPartResult& result = results.GetTestPartResult(i);
      reported += result.skipped() ? "skipped: " : result.fatally_failed() ? "failed: " : "other: ";
      reported += result.summary();
    }
    const std::string where = std::string(c.ci != nullptr ? c.ci : "CI unset") + (c.has ? ", has it" : ", lacks it");
    EXPECT_EQ(reported, c.reported) << where;
    EXPECT_EQ(wentOn, c.goesOn) << where;
  }
}

}  // namespace
