// What the settings keep beside the log position, read back strictly: anything the program did
// not write (a hand edit, a cut line) reads as no position, which makes the run read the whole
// log, never as one that would skip records.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/log/TLogPosition.h"

using namespace tesk;

namespace {

TEST(LogPositionState, WrittenTextReadsBackAndAnythingElseIsNone) {
  TLogPositionState kept;
  kept.MaxPriority = -3;
  kept.MatchedMessageAt = 4096;
  kept.MatchedMessageSize = 21;
  kept.PhraseChecksum = 4294967295u;
  kept.EarliestAheadTime = 1797404311;
  kept.LastMessageTime = -5;
  const std::optional<TLogPositionState> back = ParsePositionState(PositionStateText(kept));
  ASSERT_TRUE(back);
  EXPECT_EQ(PositionStateText(*back), PositionStateText(kept));
  EXPECT_TRUE(ParsePositionState(PositionStateText(TLogPositionState())));

  const std::string rest = " phrase=1 ahead=none time=0";
  const std::string cases[] = {"",
                               "maxpri=5",
                               "maxpri=5 match=none phrase=1 ahead=none",
                               "maxpri=x match=none" + rest,
                               "maxpri=5 match=-1+3" + rest,
                               "maxpri=5 match=7" + rest,
                               "maxpri=5 match=7+0" + rest,
                               "maxpri=5 match=7+1048577" + rest,
                               "maxpri=5 match=7+3x" + rest,
                               "maxpri=99999999999 match=none" + rest,
                               "maxpri=5 match=none phrase=-1 ahead=none time=0",
                               "maxpri=5 match=none phrase=1 ahead=soon time=0"};
  for (const std::string& bad : cases) EXPECT_FALSE(ParsePositionState(bad)) << bad;
}

}  // namespace
