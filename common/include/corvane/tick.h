// Monotonic millisecond tick with a replaceable source for tests.
//
// TickMs() behaves like the Windows tick count: milliseconds as an unsigned 32-bit counter
// that wraps after about 49.7 days. Timing code compares ticks with TickDiff, which stays
// right across the wrap. Tests install a ManualClock to drive time by hand.
#pragma once

#include <cstdint>

namespace corvane {

// Milliseconds of the current tick source, full width.
uint64_t TickMs64();

// The low 32 bits of TickMs64(): wraps like a 32-bit counter.
uint32_t TickMs();

// Milliseconds from `earlier` to `later`, right across one wrap of the 32-bit counter.
inline uint32_t TickDiff(uint32_t later, uint32_t earlier) {
  return later - earlier;
}

// A tick source: returns milliseconds. `ctx` is passed back unchanged.
using TickSourceFn = uint64_t (*)(void* ctx);

// Replaces the tick source for the whole process; nullptr restores the monotonic clock.
void SetTickSource(TickSourceFn fn, void* ctx);

// A clock moved by hand. While it lives it is the process's tick source.
class ManualClock {
 public:
  explicit ManualClock(uint64_t start_ms = 0);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void Advance(uint64_t ms);
  void Set(uint64_t ms);
  uint64_t Now() const;

 private:
  static uint64_t Read(void* ctx);
  struct State;
  State* state_;
};

}  // namespace corvane
