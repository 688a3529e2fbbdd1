// Collects the slices a route hands to its upper layer (for tests of the route and its users).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "rondel/CP2PRoute.h"

struct SliceSink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<AVDSlice> got;

  // The route's upper-layer callback: keeps a copy, frees the slice.
  static void On(void* ctx, AVDSlice* s) {
    auto* sink = static_cast<SliceSink*>(ctx);
    {
      std::lock_guard<std::mutex> lock(sink->m);
      sink->got.push_back(*s);
    }
    delete s;
    sink->cv.notify_all();
  }
  // Waits until `pred` holds, evaluated under the lock.
  template <typename P>
  bool Wait(P pred, int seconds = 10) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(seconds), pred);
  }
  bool WaitFor(size_t n) {
    return Wait([&] { return got.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m);
    return got.size();
  }
  // Slices of one type so far; the caller holds the lock (inside Wait's predicate or a guard).
  size_t CountLocked(uint8_t type) const {
    size_t n = 0;
    for (const AVDSlice& s : got)
      n += s.type == type;
    return n;
  }
};
