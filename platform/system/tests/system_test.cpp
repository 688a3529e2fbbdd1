/*
 * Checks the instance lock and the crash report from outside, using forked children that take the
 * lock or crash while the parent inspects the result. The parent keeps the lock it takes until the
 * test program ends, so tests need lock names of their own.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "corvane/datadir.h"
#include "corvane/system.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lock is per process: a child process stands in for a second start of the program.
int SecondInstanceResult(const std::string& name) {
  const pid_t pid = fork();
  // Exit code 1 means the child got the lock. Its exit releases it again, so asking leaves the
  // lock free.
  if (pid == 0) _exit(corvane::AcquireSingleInstance(name) ? 1 : 0);
  int status = 0;
  waitpid(pid, &status, 0);
  return WEXITSTATUS(status);
}

TEST(SingleInstance, SecondProcessIsRefusedWhileTheFirstRuns) {
  ASSERT_EQ(SecondInstanceResult("instance_a"), 1) << "nobody holds it yet";
  ASSERT_TRUE(corvane::AcquireSingleInstance("instance_a"));
  EXPECT_EQ(SecondInstanceResult("instance_a"), 0);
  EXPECT_EQ(SecondInstanceResult("instance_b"), 1) << "another name is another lock";
}

TEST(SingleInstance, LockGoesWithTheProcessThatHeldIt) {
  const pid_t pid = fork();
  if (pid == 0) {
    corvane::AcquireSingleInstance("instance_c");
    raise(SIGKILL);  // no orderly exit: the kernel must still release the lock
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(SecondInstanceResult("instance_c"), 1);
}

TEST(CrashReport, FatalSignalWritesTheReportAndStillEndsTheProcess) {
  const std::string path = corvane::DataPath("DumpFile.dmp");
  const pid_t pid = fork();
  if (pid == 0) {
    corvane::InstallCrashReport(path);
    // volatile keeps the compiler from dropping the faulting store.
    volatile int* p = nullptr;
    *p = 1;
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string report = ReadFile(path);
  // SIGSEGV is 11 on Linux, and the null address prints as 0x0.
  EXPECT_NE(report.find("signal 11"), std::string::npos) << report;
  EXPECT_NE(report.find("address 0x0"), std::string::npos) << report;
  EXPECT_NE(report.find("stack:"), std::string::npos);
}

TEST(CrashReport, RefusesAPathItCannotHold) {
  EXPECT_FALSE(corvane::InstallCrashReport(""));
  // 2000 characters exceed the handler's fixed 1024-byte path buffer.
  EXPECT_FALSE(corvane::InstallCrashReport(std::string(2000, 'a')));
}

}  // namespace
