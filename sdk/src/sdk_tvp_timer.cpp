// Timers of the SDK: the 50-second call timer and the one-shot silence timer. Both count on
// the SDK tick, so a simulated clock drives them in tests.
#include <memory>

#include "sdk_internal.h"

// ---- call timer ----------------------------------------------------------------------------

namespace {
// Each start gets a new generation, so a timer thread that was stopped never acts for a
// later call.
std::atomic<int> g_timer_generation{0};

// Every call-timer thread is kept until it is joined: a started one is joined once it has
// ended (at the next start) or when the SDK stops. The timer may be started with the device
// lock held, which its thread takes at its end, so a start never waits for an older thread.
struct TimerThread {
  std::thread t;
  std::shared_ptr<std::atomic<bool>> done;
};
std::mutex g_timers_m;
// At process end the last timers are stopped and joined (a stopped one ends within 100 ms).
struct TimerThreads : std::vector<TimerThread> {
  ~TimerThreads() {
    ++g_timer_generation;
    for (TimerThread& t : *this)
      if (t.t.joinable() && t.t.get_id() != std::this_thread::get_id())
        t.t.join();
      else if (t.t.joinable())
        t.t.detach();
  }
};
TimerThreads g_timers;
}  // namespace

void SDK_Manage_StartCallTimer(stTVPhoneDev* dev) {
  dev->Alarmworkstatus = 1;
  ++g_timer_generation;
  std::lock_guard<std::mutex> g(g_timers_m);
  for (auto it = g_timers.begin(); it != g_timers.end();) {
    if (it->done->load()) {
      it->t.join();
      it = g_timers.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  g_timers.push_back({std::thread([dev, done] {
                        SDK_Manage_TimerProc(dev);
                        *done = true;
                      }),
                      done});
}

void SDK_Manage_JoinCallTimers(stTVPhoneDev* dev) {
  dev->Alarmworkstatus = 0;
  ++g_timer_generation;
  std::vector<TimerThread> all;
  {
    std::lock_guard<std::mutex> g(g_timers_m);
    all.swap(static_cast<std::vector<TimerThread>&>(g_timers));
  }
  for (auto& t : all)
    if (t.t.joinable() && t.t.get_id() != std::this_thread::get_id())
      t.t.join();
    else if (t.t.joinable())
      t.t.detach();
}

size_t SDK_Manage_CallTimerThreads() {
  std::lock_guard<std::mutex> g(g_timers_m);
  return g_timers.size();
}

int SDK_Manage_StopCallTimer(stTVPhoneDev* dev) {
  if (!dev->Alarmworkstatus) {
    printf(" em_Alarmworkstatus is  = %d\n", dev->Alarmworkstatus.load());
    return 0;
  }
  dev->Alarmworkstatus = 0;
  return 1;
}

void SDK_Manage_TimerProc(stTVPhoneDev* dev) {
  SDK_ThreadBanner("sdk_tvp_timer.cpp", "SDK_Manage_TimerProc", __LINE__);
  printf("now to run call timer ; CallTimeOut=%d s\n", kCallTimeoutMs / 1000);
  const int generation = g_timer_generation;
  uint32_t start = SDK_Tick();
  while (dev->Alarmworkstatus && generation == g_timer_generation &&
         SDK_TickDiff(start, SDK_Tick()) < static_cast<uint32_t>(kCallTimeoutMs)) {
    SDK_SleepMs(100, &dev->Alarmworkstatus);
  }
  {
    std::lock_guard<CSysTools> g(dev->lock);
    if (generation != g_timer_generation) return;
    if (dev->emTvpStatus == 1 && dev->Alarmworkstatus) {
      SDK_Manage_CallCmd(dev, nullptr, 0, 5);
    } else {
      printf("maybe timer has been canceled Alarmworkstatus =%d \n", dev->Alarmworkstatus.load());
    }
    dev->Alarmworkstatus = 0;
  }
}

// ---- SDK_Dtimer ----------------------------------------------------------------------------

void SDK_Dtimer::Start(int timeout_ms, void (*cb)(void*), void* ctx) {
  std::lock_guard<std::mutex> ctl(ctl_);
  StopLocked();
  {
    std::lock_guard<CSysTools> g(lock_);
    timeout_ = timeout_ms;
    cb_ = cb;
    ctx_ = ctx;
    last_kick_ = SDK_Tick();
  }
  run_ = 1;
  printf("[Dtimer]: creat: time=%d\n", timeout_ms);
  thread_ = std::thread(&SDK_Dtimer::Proc, this);
}

// The silence is measured on the tick from the last kick, so the timer fires only after a
// whole period without one, however the thread is scheduled.
void SDK_Dtimer::Proc() {
  SDK_ThreadBanner("sdk_tvp_timer.cpp", "SDK_Timer_Proc", __LINE__);
  while (run_) {
    SDK_SleepMs(100, &run_);
    if (!run_) break;
    std::lock_guard<CSysTools> g(lock_);
    if (SDK_TickDiff(last_kick_, SDK_Tick()) < static_cast<uint32_t>(timeout_)) continue;
    if (cb_) {
      printf("[Dtimer]: time out; to call cb fun.....\n");
      event_.Reset();
      cb_(ctx_);
      while (run_ && !event_.Wait(lock_, 100)) {
      }
    } else {
      last_kick_ = SDK_Tick();
    }
  }
  printf("[Dtimer]: exit thread ............\n");
}

void SDK_Dtimer::Kick() {
  std::lock_guard<CSysTools> g(lock_);
  last_kick_ = SDK_Tick();
  event_.Signal();
}

void SDK_Dtimer::Stop() {
  std::lock_guard<std::mutex> ctl(ctl_);
  StopLocked();
}

void SDK_Dtimer::StopLocked() {
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {  // stopped from its own call-back
    run_ = 0;
    thread_.detach();
    return;
  }
  printf("[Dtimer]: to destroy [0]\n");
  run_ = 0;
  event_.Signal();
  thread_.join();
  printf("[Dtimer]: to destroy: %d [1---end]\n", timeout_);
}
