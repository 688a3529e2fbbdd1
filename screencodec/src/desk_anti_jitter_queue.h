// Playout queue of the H.264 desktop decoder: hands decoded pictures on at the pace of their
// sender timestamps, smoothing network jitter.
//
// Pacing: between two pictures it waits the difference of their timestamps, shortened by a tenth
// of the frame interval while more than 250 ms of pictures are buffered and lengthened by a tenth
// while less than 150 ms are, minus the time already spent since the last picture, clamped to
// 10..120 ms. While more than 20 pictures wait, the oldest are discarded. The first picture after
// construction or Clear waits for the next one to arrive; the first picture ever is shown at once.
//
// Time comes from corvane::TickMs(); the wait can be replaced for tests. The show function runs
// on the playout thread, never under the queue lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace framlo {

// Milliseconds from b to a for 32-bit tick values, as the playout rules count them:
// a - b when a >= b, else 0xFFFFFFFF - b + a.
uint32_t AntiTickDiff(uint32_t a, uint32_t b);

class DeskAntiJitterQueue {
 public:
  using ShowFn = void (*)(void* ctx, uint8_t* data, int width, int height, uint32_t timestamp);
  using WaitFn = std::function<void(uint32_t ms)>;

  static constexpr int kMaxWaiting = 20;

  // With `start_thread` false nothing plays by itself: tests call DrainOnce.
  explicit DeskAntiJitterQueue(bool start_thread = true);
  ~DeskAntiJitterQueue();
  DeskAntiJitterQueue(const DeskAntiJitterQueue&) = delete;
  DeskAntiJitterQueue& operator=(const DeskAntiJitterQueue&) = delete;

  void SetShowCallback(ShowFn fn, void* ctx);
  // Replaces the interruptible sleep between pictures (tests advance a manual clock here).
  void SetWaitForTest(WaitFn wait);

  void Push(uint32_t timestamp, int type, int width, int height, const uint8_t* data, int length);
  void Clear();
  void Stop();
  // Plays what is queued now, on the calling thread.
  void DrainOnce();

  size_t Queued() const;
  uint32_t FrameInterval() const;
  int Shown() const;

 private:
  struct Picture {
    uint32_t timestamp;
    uint32_t arrival;
    int type;
    int width;
    int height;
    std::vector<uint8_t> data;
  };

  void Run();
  void Wait(uint32_t ms);

  mutable std::mutex m_queueLock;
  std::condition_variable m_wake;
  bool m_signalled = false;  // auto-reset wake event
  bool m_run = true;
  std::list<std::unique_ptr<Picture>> m_queue;
  bool m_started = false;
  uint32_t m_baseTimestamp = 0;
  uint32_t m_frameInterval = 0;
  uint32_t m_lastPushedTimestamp = 0;
  uint32_t m_lastPushTick = 0;
  int m_pushed = 0;

  // Playing state: the playout thread's (or DrainOnce caller's) own.
  std::mutex m_drainLock;
  uint32_t m_lastPlayedTimestamp = 0;
  uint32_t m_lastPlayTick = 0;
  std::atomic<int> m_shown{0};

  ShowFn m_show = nullptr;
  void* m_showCtx = nullptr;
  WaitFn m_wait;
  std::thread m_thread;
};

}  // namespace framlo
