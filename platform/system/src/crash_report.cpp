#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "corvane/system.h"

namespace corvane {
namespace {

char g_path[1024];

void WriteText(int fd, const char* s) {
  size_t n = strlen(s);
  while (n > 0) {
    const ssize_t w = write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<size_t>(w);
  }
}

// Writes `v` in hexadecimal without the C library's formatting (not safe in a signal handler).
void WriteHex(int fd, unsigned long v) {
  char buf[2 + 2 * sizeof(v) + 1];
  char* p = buf + sizeof(buf);
  *--p = '\0';
  do {
    *--p = "0123456789abcdef"[v & 0xf];
    v >>= 4;
  } while (v != 0);
  *--p = 'x';
  *--p = '0';
  WriteText(fd, p);
}

void WriteDec(int fd, long v) {
  char buf[24];
  char* p = buf + sizeof(buf);
  *--p = '\0';
  const bool neg = v < 0;
  unsigned long u = neg ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (neg) *--p = '-';
  WriteText(fd, p);
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  const int fd = open(g_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    WriteText(fd, "Corvane crash report\nsignal ");
    WriteDec(fd, sig);
    WriteText(fd, "\naddress ");
    WriteHex(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr));
    WriteText(fd, "\npid ");
    WriteDec(fd, getpid());
    WriteText(fd, "\nstack:\n");
    void* frames[64];
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    close(fd);
  }
  // The default action ends the process (and leaves a core where the system keeps them).
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool InstallCrashReport(const std::string& reportPath) {
  if (reportPath.empty() || reportPath.size() >= sizeof(g_path)) return false;
  memcpy(g_path, reportPath.c_str(), reportPath.size() + 1);
  // backtrace loads its unwinder on first use; do that now, outside any handler.
  void* warm[1];
  backtrace(warm, 1);
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = OnFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    sigaction(sig, &sa, nullptr);
  return true;
}

}  // namespace corvane
