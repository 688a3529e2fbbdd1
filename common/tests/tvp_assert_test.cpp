#include "corvane/tvp_assert.h"

#include <gtest/gtest.h>

TEST(TvpAssertDeathTest, FalseConditionPrintsExactLineAndStops) {
  EXPECT_EXIT(tvp_assert(0, "sdk_tvp_api.cpp", 1234), ::testing::ExitedWithCode(TVP_ASSERT_EXIT_CODE),
              "^\n\n####: tvp_assert fail: file=sdk_tvp_api.cpp; line=1234\n\n$");
}

TEST(TvpAssertTest, TrueConditionReturnsWithoutAWord) {
  // A true condition neither stops the process (the death test above would see an exit; here the
  // line after the call must run) nor writes anything.
  bool returned = false;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  tvp_assert(1, "x", 1);
  returned = true;
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(returned);
}
