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
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "trellin/KpRtc.h"

namespace transport_bench {

inline uint64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// Every media frame the benchmarks send starts with a stamp: uint32 sequence, uint64 send time
// (ns, CLOCK_MONOTONIC of this host).
constexpr size_t kStampBytes = 12;

inline void WriteStamp(void* frame, uint32_t seq) {
  const uint64_t ts = NowNs();
  memcpy(frame, &seq, 4);
  memcpy(static_cast<char*>(frame) + 4, &ts, 8);
}

// The frame's age in milliseconds; its sequence in `seq` when asked for.
inline float StampAgeMs(const void* frame, uint32_t* seq = nullptr) {
  uint64_t ts;
  if (seq) memcpy(seq, frame, 4);
  memcpy(&ts, static_cast<const char*>(frame) + 4, 8);
  return static_cast<float>((NowNs() - ts) / 1e6);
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

// Sends one 160-byte audio packet (uint32 number, uint64 send time) on unreliable pipe 2;
// returns its size.
inline size_t SendAudioPacket(CKPRtc* rtc, uint32_t number) {
  std::string au(160, 'a');
  WriteStamp(&au[0], number);
  rtc->SendData(2, au.data(), static_cast<unsigned int>(au.size()), E_BPG, 0);
  return au.size();
}

// Calls audio() every 20 ms on the dot and video() `frames` times, every 40 ms plus a seeded
// offset of 0 to 10 ms, so that frames meet the pacing's 10 ms ticks at every phase, as a
// camera's frames do (on one shared period every frame would meet the ticks at the same phase,
// and a whole run would measure one point of the tick). Returns when the last frame is made.
template <typename Audio, typename Video>
void RunMediaClock(uint32_t frames, Audio audio, Video video) {
  std::mt19937 phase(12345);
  std::uniform_int_distribution<int> offsetUs(0, 9999);
  const auto start = std::chrono::steady_clock::now();
  const auto audioStep = std::chrono::milliseconds(20), videoStep = std::chrono::milliseconds(40);
  auto nextAudio = start, videoBase = start;
  auto nextVideo = videoBase + std::chrono::microseconds(offsetUs(phase));
  for (uint32_t made = 0; made < frames;) {
    std::this_thread::sleep_until(std::min(nextAudio, nextVideo));
    const auto now = std::chrono::steady_clock::now();
    if (now >= nextAudio) {
      audio();
      nextAudio += audioStep;
    }
    if (now >= nextVideo) {
      video();
      ++made;
      videoBase += videoStep;
      nextVideo = videoBase + std::chrono::microseconds(offsetUs(phase));
    }
  }
}

}  // namespace transport_bench
