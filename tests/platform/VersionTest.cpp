#include <gtest/gtest.h>

#include "platform/ProgramVersion.h"

TEST(VersionText, IsTheProjectVersion) { EXPECT_EQ(tesk::VersionText(), "1.8.0.0"); }
