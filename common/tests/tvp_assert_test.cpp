#include "corvane/tvp_assert.h"

#include <gtest/gtest.h>

TEST(TvpAssertDeathTest, FalseConditionPrintsExactLineAndStops) {
  EXPECT_EXIT(tvp_assert(0, "sdk_tvp_api.cpp", 1234), ::testing::ExitedWithCode(TVP_ASSERT_EXIT_CODE),
              "^\n\n####: tvp_assert fail: file=sdk_tvp_api.cpp; line=1234\n\n$");
}

TEST(TvpAssertTest, TrueConditionReturns) {
  tvp_assert(1, "x", 1);
  SUCCEED();
}
