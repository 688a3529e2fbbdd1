// The SDK's primitives: wake-up event, ring buffer of whole records, tick helpers, thread
// banner.
//
// Every wait is counted on the SDK tick (corvane::TickMs), polled in short real steps, so a
// simulated clock installed by a test drives the time-outs, and a real clock behaves as usual.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "sdk_internal.h"

namespace {
// The longest real sleep between two looks at the tick or a stop flag, so a jump of a simulated
// clock is noticed soon after it happens.
constexpr int kPollStepMs = 10;

// Real milliseconds to sleep before checking the tick again.
int PollStep(int remaining) {
  // The lower bound of 1 keeps the callers' loops from spinning without a sleep: 500 left gives
  // 10, 3 left gives 3.
  return std::max(1, std::min(kPollStepMs, remaining));
}
}  // namespace

uint32_t SDK_Tick() {
  return corvane::TickMs();
}

// For example, earlier 0xFFFFFFF0 and later 0x10 give 0x20, 32 ticks.
uint32_t SDK_TickDiff(uint32_t earlier, uint32_t later) {
  // Unsigned subtraction is right across one wrap of the 32-bit counter.
  return later - earlier;
}

// The first call only sets the starting point and returns 0; each later call adds the time since
// the previous one.
uint32_t SDK_ElapsedAccumulate(SDK_Elapsed* acc) {
  uint32_t now = SDK_Tick();
  if (acc->last == 0) {
    acc->total = 0;
  } else {
    acc->total += SDK_TickDiff(acc->last, now);
  }
  // A stored 0 means "not started", so a tick of exactly 0 is kept as 1.
  acc->last = now ? now : 1;
  return acc->total;
}

void SDK_SleepMs(int ms, const std::atomic<int>* stop_when_zero) {
  uint32_t start = SDK_Tick();
  for (;;) {
    // Tested before the time, so a flag already at zero returns without any sleep.
    if (stop_when_zero && stop_when_zero->load() == 0) return;
    uint32_t gone = SDK_TickDiff(start, SDK_Tick());
    if (gone >= static_cast<uint32_t>(ms)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(PollStep(ms - static_cast<int>(gone))));
  }
}

void SDK_ThreadBanner(const char* file, const char* name, int line) {
  printf("tid=%d; %s->%s[%d]\n", 0, file, name, line);
  // The thread carries its owner's name (cut to the 15 bytes the kernel keeps) for tools and
  // profiles.
  char shortName[16] = {};
  std::snprintf(shortName, sizeof shortName, "%s", file ? file : "sdk");
  pthread_setname_np(pthread_self(), shortName);
}

std::string SDK_AscTime() {
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  char buf[64];
  strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tmv);
  return buf;
}

// Drops the padding between rows: with stride 384 and row length 320, row 1 is read at 384 and
// written at 320. `dst` must hold rows * row_len bytes.
void SDK_PlaneCopy(const uint8_t* src, int src_stride, int row_len, int rows, uint8_t* dst) {
  for (int i = 0; i < rows; ++i)
    std::memcpy(dst + size_t(i) * row_len, src + size_t(i) * src_stride, row_len);
}

std::string SDK_CutUtf8(const char* s, size_t len, size_t max) {
  return ostrel::sig::CutUtf8(s, len, max);
}

// ---- SDK_Event -----------------------------------------------------------------------------

void SDK_Event::Signal() {
  std::lock_guard<std::mutex> g(m_);
  // The flag outlives the call, so a signal sent before anyone waits is not lost; several signals
  // before a wait count as one.
  signalled_ = true;
  cv_.notify_all();
}

void SDK_Event::Reset() {
  std::lock_guard<std::mutex> g(m_);
  signalled_ = false;
}

bool SDK_Event::Wait(CSysTools& lock, int ms) {
  lock.Unlock();
  uint32_t start = SDK_Tick();
  bool got = false;
  {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
      // Looked at before the time-out, so a wait of 0 ms still takes a pending signal.
      if (signalled_) {
        signalled_ = false;  // auto-reset
        got = true;
        break;
      }
      if (ms >= 0) {
        uint32_t gone = SDK_TickDiff(start, SDK_Tick());
        if (gone >= static_cast<uint32_t>(ms)) break;
        cv_.wait_for(g, std::chrono::milliseconds(PollStep(ms - static_cast<int>(gone))));
      } else {
        cv_.wait_for(g, std::chrono::milliseconds(100));
      }
    }
  }
  // Taken only after m_ is released; otherwise a thread calling Signal while holding `lock` would
  // deadlock with this one.
  lock.Lock();
  return got;
}

// ---- DgtlStoreBuffer -----------------------------------------------------------------------

int DgtlStoreBuffer::Create(uint32_t capacity, const char* tag) {
  std::lock_guard<CSysTools> g(lock_);
  try {
    storage_.assign(capacity, 0);
  } catch (...) {
    printf("allocate buf error\n");
    return 0;
  }
  capacity_ = capacity;
  read_ = write_ = records_ = used_ = 0;
  tag_ = tag ? tag : "";
  return 1;
}

void DgtlStoreBuffer::Destroy() {
  std::lock_guard<CSysTools> g(lock_);
  storage_.clear();
  storage_.shrink_to_fit();
  capacity_ = read_ = write_ = records_ = used_ = 0;
}

// Stores all of the record or nothing. Its length is not kept, so the reader must ask for the same
// lengths in the same order.
int DgtlStoreBuffer::Store(const void* src, uint32_t len) {
  std::lock_guard<CSysTools> g(lock_);
  if (!src || len == 0) {
    printf("DgtlStoreBuffer: Para error !\n");
    return 0;
  }
  // used_ never exceeds capacity_, so this cannot wrap as used_ + len could. It also turns away a
  // buffer of capacity 0 before the modulo below.
  if (capacity_ - used_ < len) {
    if (kOlderBuild)
      printf("flow \n");
    else
      printf("RingBuf overflow ; tag=%s\n", tag_.c_str());
    return 0;
  }
  const uint8_t* s = static_cast<const uint8_t*>(src);
  if (used_ == 0) read_ = write_ = 0;
  // With capacity 10, write_ 8 and len 5, 2 bytes go to the end, 3 to the start, and write_
  // becomes 3.
  uint32_t first = std::min(len, capacity_ - write_);
  std::memcpy(storage_.data() + write_, s, first);
  if (first < len) std::memcpy(storage_.data(), s + first, len - first);
  write_ = (write_ + len) % capacity_;
  used_ += len;
  ++records_;
  return 1;
}

int DgtlStoreBuffer::Read(void* dst, uint32_t len) {
  std::lock_guard<CSysTools> g(lock_);
  // Too few bytes leave both `dst` and the buffer untouched.
  if (used_ < len || len == 0) return 0;
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t first = std::min(len, capacity_ - read_);
  std::memcpy(d, storage_.data() + read_, first);
  if (first < len) std::memcpy(d + first, storage_.data(), len - first);
  read_ = (read_ + len) % capacity_;
  used_ -= len;
  // One call counts as one record whatever its length, so the count is right only when reads match
  // stores.
  if (records_ > 0) --records_;
  return 1;
}

uint32_t DgtlStoreBuffer::Used() {
  std::lock_guard<CSysTools> g(lock_);
  return used_;
}

uint32_t DgtlStoreBuffer::Free() {
  std::lock_guard<CSysTools> g(lock_);
  return capacity_ - used_;
}

void DgtlStoreBuffer::Reset() {
  std::lock_guard<CSysTools> g(lock_);
  // Storage and capacity stay, so the buffer can be used again at once, unlike after Destroy.
  read_ = write_ = used_ = records_ = 0;
}

uint32_t DgtlStoreBuffer::RecordCount() {
  std::lock_guard<CSysTools> g(lock_);
  return records_;
}
