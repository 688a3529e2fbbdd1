// Test main: a QApplication on the X server with what the web engine needs (shared GL contexts,
// no sandbox for root), in a fresh data folder and HOME, with two synthetic cameras.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "test_env.h"

int main(int argc, char** argv) {
  if (corvane::testing::DisplayMissing()) {
    std::printf("no DISPLAY: skipped\n");
    return corvane::testing::kSkipExitCode;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
  setenv("ZOVAVIR_TEST_CAMERA", "2", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ::testing::InitGoogleTest(&argc, argv);
  corvane::testing::TestEnvironment env;
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int result = 0;
  {
    QApplication app(argc, argv);
    result = RUN_ALL_TESTS();
  }
  return result;
}
