// Test main of the window tests that need the X server and the web engine: a QApplication with
// shared GL contexts and no sandbox for root, in a fresh data folder and HOME. A test program may
// name further variables for itself with CORVANE_TEST_MAIN_ENV ("NAME=value,NAME=value").
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "test_env.h"

int main(int argc, char** argv) {
  if (corvane::testing::DisplayMissing()) {
    std::printf("no DISPLAY: skipped\n");
    return corvane::testing::kSkipExitCode;
  }
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
#ifdef CORVANE_TEST_MAIN_ENV
  std::istringstream vars(CORVANE_TEST_MAIN_ENV);
  for (std::string item; std::getline(vars, item, ',');) {
    const size_t eq = item.find('=');
    if (eq != std::string::npos) setenv(item.substr(0, eq).c_str(), item.substr(eq + 1).c_str(), 1);
  }
#endif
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
