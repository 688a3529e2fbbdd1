// The older builds of the library: the message types that came later and the exports.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "ostrel/tvp_api.h"

namespace {

void OnMessage(int, void*, int, void*) {}

TEST(OlderBuild, LaterMessageTypesAreNotCommands) {
  ASSERT_EQ(TVP_SYS_Init(2, OnMessage, nullptr), 0);
  uint8_t rec[24] = {0};
  for (int type : {64, 65, 67, 69})
    EXPECT_EQ(static_cast<unsigned>(TVP_SEND_Msg(type, rec, sizeof rec)), TVP_ERR_NOT_COMMAND) << type;
}

}  // namespace

namespace {

// The older builds export 19 functions: no TVP_Close and no camera preview.
TEST(OlderBuild, ExportsNineteenFunctions) {
  std::string cmd = std::string("nm -D --defined-only '") + OSTREL_LIB_FILE + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (fgets(line, sizeof line, p)) {
    char type[8], name[400];
    if (sscanf(line, "%*s %7s %399s", type, name) == 2 && std::strncmp(name, "TVP_", 4) == 0)
      names.insert(name);
  }
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(names.size(), 19u);
  for (const char* gone : {"TVP_Close", "TVP_UpdateCameraPreViewFrame"})
    EXPECT_EQ(names.count(gone), 0u) << gone;
  for (const char* kept : {"TVP_Exit", "TVP_SYS_Init", "TVP_SEND_Msg", "TVP_EnterRoom"})
    EXPECT_EQ(names.count(kept), 1u) << kept;
}

// TVP_Exit ends the process at once, with the exit line and without leaving the room.
TEST(OlderBuild, ExitEndsTheProcessWithoutLeaving) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fflush(stdout);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    TVP_SYS_Init(2, OnMessage, nullptr);
    TVP_Exit();
    _exit(3);  // not reached
  }
  close(out[1]);
  std::string log;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    log.append(buf, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(log.find("\nexit_sys==============================[9-----end]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("TVP_Exit::"), std::string::npos) << log;  // no give-up or hang-up step
}

}  // namespace
