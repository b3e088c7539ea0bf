#include <gtest/gtest.h>

#include "platform/ProgramVersion.h"

// The caption and --version show four numbers, whatever form the project's version is given in.
TEST(VersionText, IsTheProjectVersionInFourNumbers) { EXPECT_EQ(tesk::VersionText(), TESK_PROJECT_VERSION_4); }
