/*
 * Runs audio device switches one after another on a worker thread. Start queues a direction and an
 * index, Loop takes the jobs in order, and Run performs them through the hooks. One mutex guards
 * the queue, the flags and the counter, and one condition variable serves both the worker and
 * WaitIdle callers.
 */
#include "AudioSwitcher.h"

#include <chrono>
#include <cstdio>

namespace {
// Steady clock milliseconds, useful for the difference between two log lines, not as a time of
// day.
long TickMs() {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count());
}
}  // namespace

AudioSwitcher::AudioSwitcher(Hooks hooks) : m_hooks(std::move(hooks)) {
  if (!m_hooks.list) m_hooks.list = &corvane::ListAudioEndpoints;
  if (!m_hooks.setDefault) m_hooks.setDefault = &corvane::SetDefaultAudioEndpoint;
  // The thread starts last because Loop may use the hooks at once.
  m_thread = std::thread([this] { Loop(); });
}

AudioSwitcher::~AudioSwitcher() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bQuit = true;
    m_queue.clear();
  }
  m_cv.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void AudioSwitcher::Start(bool capture, int index) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.emplace_back(capture, index);
  }
  // Worker and WaitIdle callers share the condition variable; notify_one could wake a waiter and
  // leave the worker asleep.
  m_cv.notify_all();
}

bool AudioSwitcher::WaitIdle(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [this] { return m_queue.empty() && !m_bBusy; });
}

int AudioSwitcher::Switched() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_nSwitched;
}

void AudioSwitcher::Loop() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_cv.wait(lock, [this] { return m_bQuit || !m_queue.empty(); });
    if (m_bQuit) return;
    const auto job = m_queue.front();
    m_queue.pop_front();
    // Set before the lock is released; otherwise WaitIdle could see an empty queue and report idle
    // while the job runs.
    m_bBusy = true;
    // Run takes this non-recursive mutex itself, and Start must be able to queue during a slow
    // switch.
    lock.unlock();
    Run(job.first, job.second);
    lock.lock();
    m_bBusy = false;
    m_cv.notify_all();
  }
}

void AudioSwitcher::Run(bool capture, int index) {
  std::vector<corvane::AudioEndpoint> endpoints;
  if (!m_hooks.list(capture, &endpoints)) {
    std::printf("AudioSwitcher.cpp: the %s endpoints cannot be read\n", capture ? "capture" : "render");
    return;
  }
  for (int i = 0; i < static_cast<int>(endpoints.size()); ++i) {
    const corvane::AudioEndpoint& e = endpoints[static_cast<size_t>(i)];
    if (index == -1) std::printf("Audio Device %d: %s\n", i, e.name.c_str());
    // With three endpoints, index 1 skips 0, switches at 1 and stops; index -1 or 5 matches none.
    if (i != index) continue;
    if (!m_hooks.setDefault(capture, e.id))
      std::printf("AudioSwitcher.cpp: %s cannot become the default device\n", e.id.c_str());
    std::printf("AudioDeInit Start:%ld\n", TickMs());
    if (m_hooks.deinit) m_hooks.deinit();
    std::printf("AudioDeInit End:%ld\n", TickMs());
    if (m_hooks.reinit) m_hooks.reinit();
    std::printf("AudioSwitcher.cpp: %s device %d is %s\n", capture ? "capture" : "render", i, e.id.c_str());
    std::fflush(stdout);
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nSwitched;
    break;
  }
}
