#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "corvane/datadir.h"
#include "corvane/system.h"

namespace corvane {

bool AcquireSingleInstance(const std::string& name) {
  const std::string dir = DataDir();
  if (dir.empty()) return true;
  const std::string path = dir + "/" + name + ".lock";
  // Never closed: the descriptor (and with it the lock) lives until the process ends.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::printf("single_instance.cpp AcquireSingleInstance: cannot open the lock file (%s)\n",
                strerror(errno));
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const bool held = errno == EWOULDBLOCK;
  close(fd);
  return !held;
}

}  // namespace corvane
