#include <gtest/gtest.h>
#include <sys/prctl.h>

#include "platform/TNoCoreDumps.h"

using tesk::TNoCoreDumps;

namespace {

int Dumpable() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0); }

TEST(TNoCoreDumps, OffWhileHeldAndRestoredAfterNesting) {
  ASSERT_EQ(Dumpable(), 1) << "a test program starts dumpable";
  {
    TNoCoreDumps outer;
    EXPECT_EQ(Dumpable(), 0);
    {
      TNoCoreDumps inner;
      EXPECT_EQ(Dumpable(), 0);
    }
    EXPECT_EQ(Dumpable(), 0) << "the inner guard restored what it found, not 1";
  }
  EXPECT_EQ(Dumpable(), 1);
}

TEST(TNoCoreDumps, LeavesANonDumpableProcessSo) {
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), 0);
  { TNoCoreDumps guard; }
  EXPECT_EQ(Dumpable(), 0);
  ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
}

}  // namespace
