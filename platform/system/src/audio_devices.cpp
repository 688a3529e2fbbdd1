/*
 * Lists, counts and selects sound devices through PulseAudio's asynchronous API, made to look
 * synchronous. A call builds a PulseSession, starts a request through Run and sleeps in Wait until
 * a callback on the loop thread signals or the time runs out. The list callbacks fill a vector
 * owned by the waiting caller. The watcher keeps one session open for its whole life and gets
 * subscription events on that session's thread. The loop's lock is what orders the two threads.
 */
#include "corvane/audio_devices.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>

namespace corvane {

namespace {

// One connection to the sound server with its own main loop thread; every operation runs under
// the loop's lock and waits for the server's answer at most `kWait`.
constexpr auto kWait = std::chrono::seconds(3);

// A constructor that gives up early leaves ready_ false. Run then refuses to work, and the
// destructor frees just what was made.
class PulseSession {
 public:
  PulseSession() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return;
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Corvane devices");
    if (!ctx_) return;
    pa_context_set_state_callback(ctx_, &PulseSession::Signal, loop_);
    // NOAUTOSPAWN keeps a mere device query from starting a sound server on a machine where none
    // runs.
    if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    // Locked before the thread starts, so no state change can be signalled before Wait is ready
    // for it.
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_unlock(loop_);
      return;
    }
    started_ = true;
    // Ends on failure as well as on success, so a refused connection does not use up the whole of
    // kWait.
    Wait([this] {
      const pa_context_state_t st = pa_context_get_state(ctx_);
      return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
    });
    ready_ = pa_context_get_state(ctx_) == PA_CONTEXT_READY;
    pa_threaded_mainloop_unlock(loop_);
  }
  ~PulseSession() {
    // The thread is stopped first, without holding the lock; after that the context can be taken
    // down with no callback running.
    if (loop_ && started_) pa_threaded_mainloop_stop(loop_);
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
  }
  bool ready() const { return ready_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* ctx() const { return ctx_; }

  // Runs an operation made by `start` (under the lock) until the server finished it.
  template <typename Start>
  bool Run(Start start) {
    if (!ready_) return false;
    pa_threaded_mainloop_lock(loop_);
    pa_operation* op = start();
    bool ok = op != nullptr;
    if (ok) Wait([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (op) {
      ok = pa_operation_get_state(op) == PA_OPERATION_DONE;
      // After a time-out the request is still pending, and its callback data may lie on the
      // caller's stack. Cancelling ensures that a late answer does not write there after Run has
      // returned.
      if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
      pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

  static void Signal(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

 private:
  // Waits (lock held) until done() or the time is up; the loop thread signals on every answer.
  template <typename Done>
  void Wait(Done done) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    // The condition is tested before sleeping, because the answer may already be in, and again
    // after each wake-up, because a tick wakes the loop too. With 100 ms ticks the wait ends soon
    // after kWait at the latest.
    while (!done() && std::chrono::steady_clock::now() < end) {
      // pa_threaded_mainloop_wait has no time-out: a watchdog event wakes the loop regularly.
      struct timeval when;
      pa_gettimeofday(&when);
      pa_timeval_add(&when, 100 * PA_USEC_PER_MSEC);
      pa_time_event* tick = pa_threaded_mainloop_get_api(loop_)->time_new(
          pa_threaded_mainloop_get_api(loop_), &when,
          [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* l) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
          },
          loop_);
      // Releases the lock while asleep, which lets the loop thread run callbacks, and holds it
      // again on return.
      pa_threaded_mainloop_wait(loop_);
      if (tick) pa_threaded_mainloop_get_api(loop_)->time_free(tick);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
  bool ready_ = false;
};

struct ListState {
  pa_threaded_mainloop* loop;
  std::vector<AudioEndpoint>* out;
};

// Called with one sink at a time, then a last time with eol set and no info; that last call wakes
// the waiting Run.
void OnSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* s = static_cast<ListState*>(data);
  if (info && info->state != PA_SINK_INVALID_STATE)
    s->out->push_back({info->name ? info->name : "", info->description ? info->description : ""});
  if (eol) pa_threaded_mainloop_signal(s->loop, 0);
}

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* s = static_cast<ListState*>(data);
  // Every sink has a monitor source that replays its output. With one speaker and one microphone
  // the server reports two sources, and one is kept.
  if (info && info->monitor_of_sink == PA_INVALID_INDEX && info->state != PA_SOURCE_INVALID_STATE)
    s->out->push_back({info->name ? info->name : "", info->description ? info->description : ""});
  if (eol) pa_threaded_mainloop_signal(s->loop, 0);
}

void OnSuccess(pa_context*, int, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

}  // namespace

bool ListAudioEndpoints(bool capture, std::vector<AudioEndpoint>* out) {
  if (!out) return false;
  out->clear();
  PulseSession s;
  // Filled apart from *out, so a list cut short by a time-out is never handed over.
  std::vector<AudioEndpoint> found;
  ListState state{s.loop(), &found};
  const bool ok = s.Run([&] {
    return capture ? pa_context_get_source_info_list(s.ctx(), &OnSource, &state)
                   : pa_context_get_sink_info_list(s.ctx(), &OnSink, &state);
  });
  if (!ok) return false;
  *out = std::move(found);
  return true;
}

int CountAudioEndpoints(bool capture) {
  std::vector<AudioEndpoint> list;
  return ListAudioEndpoints(capture, &list) ? static_cast<int>(list.size()) : 0;
}

bool SetDefaultAudioEndpoint(bool capture, const std::string& id) {
  if (id.empty()) return false;
  PulseSession s;
  return s.Run([&] {
    return capture ? pa_context_set_default_source(s.ctx(), id.c_str(), &OnSuccess, s.loop())
                   : pa_context_set_default_sink(s.ctx(), id.c_str(), &OnSuccess, s.loop());
  });
}

// ---- watcher ----------------------------------------------------------------------------------

struct AudioDeviceWatcher::Impl {
  std::function<void()> onChange;
  // Declared after onChange and so destroyed before it: the loop thread has ended by the time the
  // function object goes.
  PulseSession session;
  std::atomic<bool> active{false};
  std::atomic<bool> stopping{false};

  // Runs on the loop thread with its lock held. onChange may list devices, as that opens a
  // separate session, but must not destroy the watcher, which would have the thread wait for its
  // own end.
  static void OnEvent(pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
    auto* me = static_cast<Impl*>(self);
    if (me->stopping) return;
    // One value packs both parts: 0x21 is source (0x1) plus removal (0x20) and is reported, while
    // 0x10 is a change to a sink, such as its volume, and is ignored.
    const unsigned facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const unsigned kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool device = facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE;
    // Devices coming and going; a change of the server's defaults counts too.
    if ((device && kind != PA_SUBSCRIPTION_EVENT_CHANGE) || facility == PA_SUBSCRIPTION_EVENT_SERVER) {
      if (me->onChange) me->onChange();
    }
  }
};

AudioDeviceWatcher::AudioDeviceWatcher(std::function<void()> onChange) : impl_(new Impl) {
  impl_->onChange = std::move(onChange);
  Impl* me = impl_.get();
  if (!me->session.ready()) return;
  // Set before subscribing, so no event can arrive without a receiver.
  pa_context_set_subscribe_callback(me->session.ctx(), &Impl::OnEvent, me);
  me->active = me->session.Run([me] {
    return pa_context_subscribe(
        me->session.ctx(),
        static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                            PA_SUBSCRIPTION_MASK_SERVER),
        &OnSuccess, me->session.loop());
  });
  if (!me->active) std::printf("audio_devices.cpp: no sound server to watch\n");
}

AudioDeviceWatcher::~AudioDeviceWatcher() {
  impl_->stopping = true;
  if (impl_->session.ready()) {
    // Callbacks hold this lock, so taking it waits for a running onChange to finish.
    pa_threaded_mainloop_lock(impl_->session.loop());
    pa_context_set_subscribe_callback(impl_->session.ctx(), nullptr, nullptr);
    pa_threaded_mainloop_unlock(impl_->session.loop());
  }
  // The session (and its loop thread) ends with impl_.
}

bool AudioDeviceWatcher::Active() const {
  return impl_->active;
}

}  // namespace corvane
