// GoogleTest main for tests without Qt: a fresh data folder and HOME for the whole run.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_env.h"

int main(int argc, char** argv) {
  if (corvane::testing::DisplayMissing()) {
    std::printf("no DISPLAY: skipped\n");
    return corvane::testing::kSkipExitCode;
  }
  ::testing::InitGoogleTest(&argc, argv);
  corvane::testing::TestEnvironment env;
  return RUN_ALL_TESTS();
}
