/*
 * Checks how the data folder is chosen: ZOVAVIR_DATA_DIR first, then XDG_DATA_HOME, then HOME. The
 * cases also cover its 0700 mode and the empty path given when it can't be created. They change
 * process-wide variables, so EnvGuard puts the old values back after each case.
 */
#include "corvane/datadir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace {

// Restores one environment variable when it goes out of scope.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    if (const char* v = std::getenv(name)) saved_ = v, had_ = true;
  }
  ~EnvGuard() {
    if (had_)
      setenv(name_, saved_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

}  // namespace

TEST(DataDirTest, HonoursOverrideAndCreatesPrivateFolder) {
  EnvGuard guard("ZOVAVIR_DATA_DIR");
  const std::string base = std::string(std::getenv("HOME")) + "/override";
  setenv("ZOVAVIR_DATA_DIR", (base + "/nested/root/").c_str(), 1);
  // With an empty umask, the 0700 checked below has to come from DataDir itself and not from the
  // mask of the shell.
  const mode_t old = umask(0);
  const std::string dir = corvane::DataDir();
  umask(old);
  EXPECT_EQ(dir, base + "/nested/root");
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(corvane::DataPath("UserInfo.ini"), dir + "/UserInfo.ini");
}

TEST(DataDirTest, FallsBackToXdgThenHome) {
  EnvGuard a("ZOVAVIR_DATA_DIR"), b("XDG_DATA_HOME");
  unsetenv("ZOVAVIR_DATA_DIR");
  const std::string home = std::getenv("HOME");
  setenv("XDG_DATA_HOME", (home + "/xdg").c_str(), 1);
  EXPECT_EQ(corvane::DataDir(), home + "/xdg/ZovavirKavo");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(corvane::DataDir(), home + "/.local/share/ZovavirKavo");
  EXPECT_EQ(ModeOf(home + "/.local/share/ZovavirKavo"), 0700u);
}

TEST(DataDirTest, UnusableRootGivesEmptyPath) {
  EnvGuard guard("ZOVAVIR_DATA_DIR");
  // /proc/version is a regular file, so no folder can be made beneath it, even by root.
  setenv("ZOVAVIR_DATA_DIR", "/proc/version/cannot", 1);
  EXPECT_EQ(corvane::DataDir(), "");
  EXPECT_EQ(corvane::DataPath("x"), "");
}

TEST(DataDirTest, ProgramAndModuleFolders) {
  const std::string prog = corvane::ProgramDir();
  EXPECT_FALSE(prog.empty());
  EXPECT_EQ(corvane::ModuleDir(reinterpret_cast<const void*>(&corvane::DataDir)), prog);
}
