/*
 * Buffers copied pictures and plays them in arrival order from one thread. Push appends under the
 * queue lock and raises a wake flag; Run consumes the flag and calls DrainOnce, which takes
 * pictures until the queue is empty. The lock is released while a picture is timed and shown, so
 * pushing goes on meanwhile. Clear and Stop take effect through flags that the drain loop rereads
 * before each picture.
 */
#include "desk_anti_jitter_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "corvane/tick.h"

namespace framlo {

// Across the wrap the count is one less than the modular difference: a = 5, b = 0xFFFFFFFE gives
// 6. An a slightly older than b yields a huge value, which the pacing later clamps.
uint32_t AntiTickDiff(uint32_t a, uint32_t b) {
  return a >= b ? a - b : 0xFFFFFFFFu - b + a;
}

DeskAntiJitterQueue::DeskAntiJitterQueue(bool start_thread) {
  if (start_thread) m_thread = std::thread([this] { Run(); });
}

// The thread must be joined before the members it uses are destroyed.
DeskAntiJitterQueue::~DeskAntiJitterQueue() {
  Stop();
  Clear();
}

void DeskAntiJitterQueue::SetShowCallback(ShowFn fn, void* ctx) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_show = fn;
  m_showCtx = ctx;
}

void DeskAntiJitterQueue::SetWaitForTest(WaitFn wait) {
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_wait = std::move(wait);
}

void DeskAntiJitterQueue::Push(uint32_t timestamp, int type, int width, int height, const uint8_t* data,
                               int length) {
  if (!data || length <= 0) return;
  // The copy is made before taking the lock, so the playout thread is not held up by it.
  auto pic = std::make_unique<Picture>();
  pic->timestamp = timestamp;
  pic->arrival = corvane::TickMs();
  pic->type = type;
  pic->width = width;
  pic->height = height;
  pic->data.assign(data, data + length);
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    ++m_pushed;
    m_lastPushTick = pic->arrival;
    m_queue.push_back(std::move(pic));
    if (m_baseTimestamp == 0) {
      // The first picture waits for the next one.
      m_baseTimestamp = m_lastPushedTimestamp = timestamp;
      m_started = true;
      return;
    }
    // The distance between the last two pushed timestamps scales the pacing corrections; equal
    // timestamps fall back to 60 ms.
    m_frameInterval = AntiTickDiff(timestamp, m_lastPushedTimestamp);
    if (m_frameInterval == 0) m_frameInterval = 60;
    m_lastPushedTimestamp = timestamp;
    m_signalled = true;
  }
  m_wake.notify_all();
}

// A drain in progress stops at its next check, unless a Push has started the queue again by then.
// The time of the last shown picture is kept.
void DeskAntiJitterQueue::Clear() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  m_started = false;
  m_baseTimestamp = 0;
  m_queue.clear();
}

// Clearing m_run cuts short a pause in Wait, while m_signalled wakes an idle Run. Must not be
// called from the show callback on the playout thread, which would then join itself.
void DeskAntiJitterQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_run = false;
    m_signalled = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

size_t DeskAntiJitterQueue::Queued() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_queue.size();
}

uint32_t DeskAntiJitterQueue::FrameInterval() const {
  std::lock_guard<std::mutex> lock(m_queueLock);
  return m_frameInterval;
}

int DeskAntiJitterQueue::Shown() const {
  return m_shown;
}

// The hook is copied and called without the lock, so it may call back into Push or Queued.
void DeskAntiJitterQueue::Wait(uint32_t ms) {
  WaitFn wait;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    wait = m_wait;
  }
  if (wait) {
    wait(ms);
    return;
  }
  // Interruptible by Stop.
  std::unique_lock<std::mutex> lock(m_queueLock);
  // The condition looks at m_run alone, so the notification from a Push does not shorten the
  // pause.
  m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !m_run; });
}

void DeskAntiJitterQueue::Run() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      // Several pushes may merge into one wake-up; that is enough, because DrainOnce empties the
      // queue.
      m_wake.wait(lock, [this] { return m_signalled; });
      m_signalled = false;
      if (!m_run) return;
    }
    DrainOnce();
  }
}

void DeskAntiJitterQueue::DrainOnce() {
  // Admits one drain at a time and is held through the show callback, so that callback must not
  // call DrainOnce.
  std::lock_guard<std::mutex> drain(m_drainLock);
  std::unique_lock<std::mutex> lock(m_queueLock);
  while (!m_queue.empty() && m_started && m_run) {
    // Read before the pop, so a lone picture counts as its own newest.
    const uint32_t newest = m_queue.back()->timestamp;
    std::unique_ptr<Picture> pic = std::move(m_queue.front());
    m_queue.pop_front();
    const uint32_t interval = m_frameInterval;
    const int remaining = static_cast<int>(m_queue.size());
    ShowFn show = m_show;
    void* ctx = m_showCtx;
    lock.unlock();

    if (remaining > 15 || remaining < 3) std::printf("desk_anti:: size=%d\n", remaining);
    // With 25 queued, four are dropped while 24 to 21 remain behind them, and the fifth plays with
    // 20 left.
    if (remaining > kMaxWaiting) {
      std::printf("44444444444444444444444444444444444: nQueLen=%d[len=%d], to drop!!!!\n", remaining,
                  static_cast<int>(pic->data.size()));
    } else {
      if (m_lastPlayedTimestamp != 0) {
        // Example: last played 1000, this picture 1040, newest 1300, interval 40. The span of 300
        // shortens the pause from 40 to 36, and 6 ms already elapsed leave 30.
        uint32_t pause = AntiTickDiff(pic->timestamp, m_lastPlayedTimestamp);
        const uint32_t span = AntiTickDiff(newest, m_lastPlayedTimestamp);
        if (span > 250) {
          if (pause > 0.2 * interval) pause = static_cast<uint32_t>(pause - 0.1 * interval);
        } else if (span < 150) {
          pause = static_cast<uint32_t>(pause + 0.1 * interval);
        }
        const uint32_t elapsed = AntiTickDiff(corvane::TickMs(), m_lastPlayTick);
        // The comparison keeps the unsigned subtraction from wrapping when playout is late.
        pause = pause > elapsed ? pause - elapsed : 0;
        pause = std::clamp<uint32_t>(pause, 10, 120);
        if (pause > 60 || pause < 15) {
          std::printf("AAAAAAAA---------danti[3]: desk_cnt=%u; bufferTimeSpan=%u; pauseTime=%u\n",
                      static_cast<unsigned>(remaining), span, pause);
        }
        Wait(pause);
      }
      m_lastPlayedTimestamp = pic->timestamp;
      // Taken before the callback, so time spent showing is deducted from the next pause.
      m_lastPlayTick = corvane::TickMs();
      ++m_shown;
      if (show) show(ctx, pic->data.data(), pic->width, pic->height, pic->timestamp);
    }
    pic.reset();
    lock.lock();
  }
}

}  // namespace framlo
