/*
 * Loads the admin key from a file, or, when the file is missing and creation is asked for, makes
 * one from 32 random bytes written as 64 hex digits.
 */
#include "admin_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace zovavir::http {

// The admin key lives in a 0600 file; made with a random key when missing. Empty on failure.
std::string LoadAdminKey(const std::string& path, bool create) {
  if (sodium_init() < 0) return std::string();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (!create) return std::string();
    unsigned char r[32];
    randombytes_buf(r, sizeof r);
    char hex[sizeof r * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, r, sizeof r);
    // O_EXCL makes this fail if another process has created the file in the meantime, so an
    // existing key is not overwritten.
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::string();
    const ssize_t n = write(fd, hex, sizeof hex - 1);
    close(fd);
    return n == static_cast<ssize_t>(sizeof hex - 1) ? std::string(hex) : std::string();
  }
  struct stat st {};
  // The mask covers the group and other permission bits: 0640 is refused, 0600 and 0400 pass.
  if (fstat(fd, &st) != 0 || (st.st_mode & 077) != 0) {
    std::printf("zovavir-http: %s is readable by others; admin requests are refused\n", path.c_str());
    close(fd);
    return std::string();
  }
  char buf[256];
  const ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n <= 0) return std::string();
  std::string key(buf, static_cast<size_t>(n));
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' '))
    key.pop_back();
  return key;
}

}  // namespace zovavir::http
