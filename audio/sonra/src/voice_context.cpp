/*
 * Joins the engine's callbacks to the client's. Captured audio passes straight through on the
 * engine's calling thread, while received audio waits in the channel rings between Play and
 * DownComGetPlayData. Pulls of channel 0 also act as the clock for RequestThread, which calls the
 * client with no lock held, so the client may call Play from inside its request callback. Until
 * Init has run, Play and the capture callback discard what they are given.
 */
#include "voice_context.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "corvane/tick.h"

namespace sonra {

VoiceContext::VoiceContext(const EngineApi& api) : api_(api) {
  for (auto& ring : rings_)
    ring.Create(kChannelRingBytes, nullptr);
}

// run_ is cleared before the event is set, so the woken thread sees it and leaves. Setting the
// event under its mutex keeps the wake-up from being lost between the thread's check and its
// sleep.
VoiceContext::~VoiceContext() {
  run_ = false;
  {
    std::lock_guard<std::mutex> lock(event_mutex_);
    event_set_ = true;
  }
  event_cv_.notify_all();
  if (request_thread_.joinable()) request_thread_.join();
}

bool VoiceContext::Init(Sonra_CapturedCallback captured, Sonra_RequestCallback request) {
  std::lock_guard<std::mutex> lock(init_mutex_);
  if (started_ok_) return true;
  // Stored before the engine starts, so they are in place when its first callback arrives. A retry
  // after a failure replaces them.
  captured_ = captured;
  request_ = request;
  // A failed start is reported, and the next call tries again.
  bool ok = api_.init() == 0;
  if (ok) {
    UpComPutFunc put = nullptr;
    UpComGetFunc get = nullptr;
    void* put_ctx = nullptr;
    void* get_ctx = nullptr;
    ok = api_.get_upcom(&put, &put_ctx, &get, &get_ctx) == 0;
  }
  if (ok) ok = api_.set_downcom(&DownComPutCaptureData, this, &DownComGetPlayData, this) == 0;
  initialised_ = true;
  // A thread left from an earlier failed attempt is kept: assigning to a std::thread that is still
  // joinable would end the process.
  if (!run_) {
    run_ = true;
    try {
      request_thread_ = std::thread(&VoiceContext::RequestThread, this);
    } catch (const std::system_error&) {
      run_ = false;  // no requests would come: reported, and the next call tries again
      ok = false;
    }
  }
  started_ok_ = ok;
  if (!ok) std::printf("sonra: the audio engine did not start\n");
  return ok;
}

bool VoiceContext::Play(uint16_t channel, const char* pcm, int32_t len) {
  // Audio for an unknown channel or before Init is discarded and still reported as true.
  if (!initialised_ || channel >= kChannels) return true;
  std::lock_guard<std::mutex> lock(channel_locks_[channel]);
  rings_[channel].Write(pcm, len);  // a block that does not fit is dropped whole
  return true;
}

bool VoiceContext::SetAecMode(bool on) {
  api_.set_aec_mode(on ? 1 : 0);
  return true;
}
bool VoiceContext::SetMicroCapture(bool on) {
  api_.set_micro_capture(on ? 1 : 0);
  return true;
}
bool VoiceContext::SetSysCapture(bool on) {
  api_.set_sys_capture(on ? 1 : 0);
  return true;
}
bool VoiceContext::SetOnlineCapSys(bool on) {
  api_.set_online_cap_sys(on ? 1 : 0);
  return true;
}

void VoiceContext::DownComPutCaptureData(void* ctx, const char* pcm, int32_t len) {
  auto* self = static_cast<VoiceContext*>(ctx);
  if (!self || !pcm || len != kEngineBlock || !self->initialised_) return;
  Sonra_CapturedCallback cb = self->captured_.load();
  if (!cb) return;
  // Counted only after the checks above, so a rejected block does not upset the pairing. Odd
  // counts fill the first half, even counts the second. The buffer is reused for the next pair, so
  // the client must copy what it wants to keep.
  self->pair_count_++;
  if (self->pair_count_ % 2 == 1) {
    std::memcpy(self->pair_buffer_, pcm, kEngineBlock);
  } else {
    std::memcpy(self->pair_buffer_ + kEngineBlock, pcm, kEngineBlock);
    cb(self->pair_buffer_, kUploadBlock);
  }
}

int32_t VoiceContext::DownComGetPlayData(void* ctx, char* buf, int32_t len, int32_t channel) {
  auto* self = static_cast<VoiceContext*>(ctx);
  if (!self || !buf || len < kEngineBlock || channel < 0 || channel >= kChannels) return -1;
  std::lock_guard<std::mutex> lock(self->channel_locks_[channel]);
  if (channel == 0) {
    // Every second pull of channel 0 (once per 20 ms) wakes the request thread.
    uint32_t taken = self->channel0_requests_++;
    // Pulls see 0, 1, 2, 3, so the second and the fourth set the event.
    if (taken % 2 == 1) {
      {
        std::lock_guard<std::mutex> ev(self->event_mutex_);
        self->event_set_ = true;
      }
      self->event_cv_.notify_all();
    }
  }
  // Less than a full block stays queued until more arrives, and silence is played meanwhile.
  if (self->rings_[channel].Used() < kEngineBlock || !self->rings_[channel].Read(buf, kEngineBlock))
    std::memset(buf, 0, kEngineBlock);
  return kEngineBlock;
}

void VoiceContext::RequestThread() {
  if (Sonra_RequestCallback cb = request_.load()) cb();
  requests_made_++;
  uint32_t last_stats = corvane::TickMs();
  int wakeups = 0;
  while (run_) {
    {
      std::unique_lock<std::mutex> lock(event_mutex_);
      // The flag covers an event set before the wait began. Several events during one slow
      // callback merge into a single request.
      event_cv_.wait(lock, [this] { return event_set_; });
      event_set_ = false;
    }
    if (!run_) break;
    if (Sonra_RequestCallback cb = request_.load()) cb();
    requests_made_++;
    uint32_t now = corvane::TickMs();
    // At one wake-up per 20 ms, about 150 gather in 3 s and the line prints about 50 per second.
    if (corvane::TickDiff(now, last_stats) > 3000) {
      std::printf("=================real-----------request audio-cnt=%d\n", wakeups / 3);
      last_stats = now;
      wakeups = 0;
    }
    wakeups++;
  }
}

}  // namespace sonra
