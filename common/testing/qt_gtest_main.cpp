// GoogleTest main for Qt tests: a QApplication on the offscreen platform (or on the X server
// for tests that need one), a fresh data folder and HOME for the whole run.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "test_env.h"

int main(int argc, char** argv) {
  if (corvane::testing::DisplayMissing()) {
    std::printf("no DISPLAY: skipped\n");
    return corvane::testing::kSkipExitCode;
  }
  const char* need_display = std::getenv("CORVANE_NEEDS_DISPLAY");
  const bool on_x = need_display && need_display[0] == '1';
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", on_x ? "xcb" : "offscreen", 1);
  ::testing::InitGoogleTest(&argc, argv);
  corvane::testing::TestEnvironment env;
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
