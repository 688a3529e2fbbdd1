// Helpers shared by the transport core's tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "pipes/Spillway.h"
#include "simple_reliable_pipe.h"
#include "trellin/KpRtc.h"

// Waits (without sleeping blindly) until pred holds or the time is up.
template <typename Pred>
bool WaitUntil(Pred pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

// Frames received by one peer, per pipe.
struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> frames[8];
  std::vector<unsigned short> nodes[8];
  std::vector<unsigned int> numbers[8];
  int endNotices = 0;
};

struct PipeCtx {
  Received* rx;
  int pipe;
};

inline void OnFrame(void* ctx, const char* frame, const unsigned int& len, const unsigned short& node) {
  auto* c = static_cast<PipeCtx*>(ctx);
  std::lock_guard<std::mutex> lock(c->rx->m);
  if (!frame && len == 0) {
    c->rx->endNotices++;
  } else {
    c->rx->frames[c->pipe].emplace_back(frame, len);
    c->rx->nodes[c->pipe].push_back(node);
  }
  c->rx->cv.notify_all();
}

inline void OnUnreliable(void* ctx, unsigned int no, const char* data, unsigned int len, unsigned short node,
                         unsigned char pipe) {
  auto* rx = static_cast<Received*>(ctx);
  std::lock_guard<std::mutex> lock(rx->m);
  rx->frames[pipe].emplace_back(data, len);
  rx->nodes[pipe].push_back(node);
  rx->numbers[pipe].push_back(no);
  rx->cv.notify_all();
}

// The pipes the tests give the core: the small reliable pipe and the standard unreliable one.
inline CPipe* TestPipeFactory(void*, bool reliable, uint8_t) {
  if (reliable) return new SimpleReliablePipe;
  return new CSpillway;
}

// A deterministic frame: its number and pipe, then a pattern.
inline std::string MakeFrame(int pipe, int i, size_t size) {
  std::string f(size, '\0');
  for (size_t k = 0; k < size; ++k)
    f[k] = static_cast<char>((k * 131 + i * 7 + pipe) & 0xFF);
  if (size >= 8) {
    memcpy(&f[0], &pipe, 4);
    memcpy(&f[4], &i, 4);
  }
  return f;
}
