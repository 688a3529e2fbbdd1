/*
 * Serves ticks from CLOCK_MONOTONIC unless a source function is installed, in which case each read
 * calls that function with its context. Both are process-wide atomics, and a null function selects
 * the system clock. ManualClock installs itself when built; its destructor goes back to the system
 * clock, not to a source installed earlier, so these clocks do not nest.
 */
#include "corvane/tick.h"

#include <atomic>
#include <ctime>

namespace corvane {

namespace {

std::atomic<TickSourceFn> g_fn{nullptr};
std::atomic<void*> g_ctx{nullptr};

uint64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

uint64_t TickMs64() {
  void* ctx = g_ctx.load(std::memory_order_acquire);
  TickSourceFn fn = g_fn.load(std::memory_order_acquire);
  return fn ? fn(ctx) : MonotonicMs();
}

uint32_t TickMs() {
  // The cast keeps the count modulo 2^32: 4294967301 ms reads as 5.
  return static_cast<uint32_t>(TickMs64());
}

void SetTickSource(TickSourceFn fn, void* ctx) {
  // Clear the function first so that no reader pairs a new context with an old function.
  g_fn.store(nullptr, std::memory_order_release);
  g_ctx.store(ctx, std::memory_order_release);
  g_fn.store(fn, std::memory_order_release);
}

struct ManualClock::State {
  std::atomic<uint64_t> now;
};

ManualClock::ManualClock(uint64_t start_ms) : state_(new State{{start_ms}}) {
  SetTickSource(&ManualClock::Read, state_);
}

ManualClock::~ManualClock() {
  SetTickSource(nullptr, nullptr);
  delete state_;
}

void ManualClock::Advance(uint64_t ms) {
  state_->now.fetch_add(ms);
}
void ManualClock::Set(uint64_t ms) {
  state_->now.store(ms);
}
uint64_t ManualClock::Now() const {
  return state_->now.load();
}

uint64_t ManualClock::Read(void* ctx) {
  return static_cast<State*>(ctx)->now.load();
}

}  // namespace corvane
