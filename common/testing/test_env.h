// Test process environment: every test program runs with a fresh data folder and HOME.
#pragma once

#include <string>

namespace corvane::testing {

// Creates a temporary folder and points ZOVAVIR_DATA_DIR, HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR into it. Removed by the destructor.
class TestEnvironment {
 public:
  TestEnvironment();
  ~TestEnvironment();
  TestEnvironment(const TestEnvironment&) = delete;
  TestEnvironment& operator=(const TestEnvironment&) = delete;
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

// True when the test needs an X display (CORVANE_NEEDS_DISPLAY=1) and none is set: the
// program should then exit with kSkipExitCode.
bool DisplayMissing();
constexpr int kSkipExitCode = 77;

// Removes `path` and everything below it.
void RemoveTree(const std::string& path);

}  // namespace corvane::testing
