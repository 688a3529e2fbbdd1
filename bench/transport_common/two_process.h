// Helpers shared by the transport benchmarks that run a sender and a receiver process joined by
// pipes: a monotonic clock, whole reads and writes on a pipe, percentiles, and joining two
// transport cores on loopback.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "trellin/KpRtc.h"

namespace transport_bench {

inline uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

inline bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n) {
    const ssize_t w = write(fd, c, n);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

inline bool ReadAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n) {
    const ssize_t r = read(fd, c, n);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The p-th percentile (0 to 100) of v; NAN when v is empty.
inline double Pct(std::vector<float> v, double p) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5));
  return v[i];
}

// Points the core at its peer on loopback and waits (up to 10 s) for the hand-shake.
inline void Connect(CKPRtc* rtc, uint16_t peerPort) {
  rtc->AddPeerNodes("127.0.0.1", peerPort);
  rtc->AddRecvFromNodes("127.0.0.1", peerPort);
  for (int i = 0; i < 1000 && !rtc->getConsultFlag(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace transport_bench
