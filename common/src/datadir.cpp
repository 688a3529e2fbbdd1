/*
 * Resolves the data root from the environment, creates folders on demand and finds the folders of
 * loaded binaries. DataPath goes through DataDir on each call, which reads the environment again
 * and has EnsureDir build whatever is missing; nothing is cached here. Failures come back as an
 * empty string or false, which a caller must test before using the result as a path.
 */
#include "corvane/datadir.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane {

namespace {

// "/a" gives "/" and a bare "a" gives "", which ends the recursion in EnsureDir.
std::string Parent(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::string();
}

}  // namespace

bool EnsureDir(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = Parent(path);
  // Parents are made from the top down: for "/a/b" with neither present, "/a" comes first, with
  // 0700 whatever `mode` says.
  if (!parent.empty() && parent != path && !EnsureDir(parent, 0700)) return false;
  // EEXIST is accepted because another process may create the folder after the stat above; the
  // final stat decides whether it really is one.
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    std::printf("datadir.cpp EnsureDir: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  // mkdir honours the umask; the data root must be private whatever the umask is.
  chmod(path.c_str(), mode);
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string DataDir() {
  std::string root;
  if (const char* dir = std::getenv("ZOVAVIR_DATA_DIR"); dir && *dir) {
    root = dir;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    root = std::string(xdg) + "/ZovavirKavo";
  } else {
    const std::string home = HomeDir();
    if (home.empty()) {
      std::printf("datadir.cpp DataDir: no home folder\n");
      return std::string();
    }
    root = home + "/.local/share/ZovavirKavo";
  }
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  if (!EnsureDir(root, 0700)) return std::string();
  return root;
}

std::string DataPath(const std::string& name) {
  const std::string root = DataDir();
  if (root.empty()) return std::string();
  return name.empty() ? root : root + "/" + name;
}

std::string ProgramDir() {
  char buf[PATH_MAX];
  // readlink adds no terminator, so one byte is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  buf[n] = '\0';
  return Parent(buf);
}

std::string ModuleDir(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || !info.dli_fname) return ProgramDir();
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return ProgramDir();
  return Parent(resolved);
}

}  // namespace corvane
