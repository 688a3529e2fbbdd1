#include "test_env.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace corvane::testing {

namespace {
int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
  return ::remove(path);
}
}  // namespace

void RemoveTree(const std::string& path) {
  if (!path.empty()) nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

TestEnvironment::TestEnvironment() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-test-XXXXXX";
  if (!mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  root_ = templ;
  const std::string data = root_ + "/data";
  const std::string home = root_ + "/home";
  const std::string run = root_ + "/run";
  const std::string tmp_dir = root_ + "/tmp";
  mkdir(home.c_str(), 0700);
  mkdir(run.c_str(), 0700);
  mkdir(tmp_dir.c_str(), 0700);
  // Named shared memory and other keys made from files in the temporary folder (Qt's
  // QSharedMemory, "share" among them) stay this program's own and its children's.
  setenv("TMPDIR", tmp_dir.c_str(), 1);
  setenv("ZOVAVIR_DATA_DIR", data.c_str(), 1);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  // A GUI-only method reached from another thread stops the test program (and every client it
  // starts) instead of being logged.
  setenv("CORVANE_GUI_ONLY_FATAL", "1", 0);
}

TestEnvironment::~TestEnvironment() {
  if (!std::getenv("CORVANE_KEEP_TEST_DIR")) RemoveTree(root_);
}

bool DisplayMissing() {
  const char* need = std::getenv("CORVANE_NEEDS_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  return need && std::string(need) == "1" && !(display && *display);
}

}  // namespace corvane::testing
