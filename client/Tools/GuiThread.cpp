#include "GuiThread.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace corvane::gui {

namespace {

bool WrongThreadIsFatal() {
  const char* v = std::getenv("CORVANE_GUI_ONLY_FATAL");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

void WrongThread(const char* where) {
  if (WrongThreadIsFatal()) {
    fprintf(stderr, "GUI-only method called off the GUI thread: %s\n", where);
    fflush(stderr);
    std::abort();
  }
  // Logged, not fatal: the stack the first time for each method, a line for its first ten calls,
  // then every 100th with its count, so a call made for every picture does not flood the log.
  static std::mutex lock;
  static std::map<std::string, unsigned long> seen;
  std::lock_guard<std::mutex> g(lock);
  const unsigned long n = ++seen[where];
  if (n > 10 && n % 100 != 0) return;
  printf("GUI-only method called off the GUI thread: %s (call %lu)\n", where, n);
  if (n == 1) {
    void* frames[48];
    const int count = backtrace(frames, 48);
    fflush(stdout);
    backtrace_symbols_fd(frames, count, fileno(stdout));
  }
  fflush(stdout);
}

}  // namespace corvane::gui
