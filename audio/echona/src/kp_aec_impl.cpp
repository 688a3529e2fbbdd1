/*
 * Moves audio between the devices and the host's two callbacks. Microphone blocks arrive through
 * Aurio or Inlet, pass the filter and gain steps, are split by audio_mix into 10 ms packets and
 * wait in a queue until MicProc uploads them, mixed with system sound from the capture ring if
 * that is on. RenderProc pulls the received channels, mixes them and feeds Aurio, while
 * MonitorProc watches the endpoints and rebuilds the device path when they change. Init starts the
 * three threads and Stop ends them in a fixed order, with separate locks for the queue, ring,
 * processors and devices.
 */
#include "kp_aec_impl.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "aurio/aurio.h"
#include "corvane/tick.h"
#include "corvane/tvp_assert.h"

#define AEC_LOG(...) std::printf("audio_KPAec::===> " __VA_ARGS__)

namespace echona {
namespace {

// Guards the "capture" ring of every engine (and, in the destructor, the run flag).
std::mutex g_captureRingLock;
// The engine reached by the callbacks that carry no context: set by the constructor (Inlet,
// Aurio play requests) and by Init (system sound).
std::atomic<Kp_AEC_Impl*> g_engine{nullptr};
std::atomic<Kp_AEC_Impl*> g_sys_engine{nullptr};

constexpr uint32_t kSliceMs = 10;  // real-time slice of a wait on the tick source

inline int16_t Clip(int32_t v) {
  return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

uint64_t Now() {
  return corvane::TickMs64();
}

}  // namespace

// ---- helpers ----

void TickEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void TickEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signalled_ = false;
}

bool TickEvent::Wait(uint32_t ms) {
  return WaitUntil(Now() + ms);
}

// A pending signal wins over an expired deadline. An automatic event consumes the signal under the
// lock, so one Set releases one waiter; a manual one stays set until Reset. The tick is read again
// after each short slice, because the deadline counts in ticks and not on the clock of the
// condition variable.
bool TickEvent::WaitUntil(uint64_t deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (signalled_) {
      if (!manual_) signalled_ = false;
      return true;
    }
    uint64_t now = Now();
    if (now >= deadline) return false;
    cv_.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(deadline - now, kSliceMs)));
  }
}

// Mean magnitude of every eighth value, 120 of the 960 in a block; in interleaved stereo these all
// belong to the left channel. Widening to int first keeps the magnitude of -32768 in range.
uint32_t BlockPower(const int16_t* values, int count) {
  if (count < 8) return 0;
  uint32_t sum = 0;
  for (int i = 0; i < count; i += 8)
    sum += static_cast<uint32_t>(std::abs(static_cast<int>(values[i])));
  return sum / static_cast<uint32_t>(count / 8);
}

// Sums in 32 bits and clips once at the end: 30000 + 10000 - 20000 gives 20000, where clipping
// after each channel would give 12767. With no channel present the output is silence.
void Mix4Channels(const int16_t* const ch[4], int16_t* out, const uint8_t present[4], int count) {
  for (int i = 0; i < count; ++i) {
    int32_t v = 0;
    for (int c = 0; c < 4; ++c)
      if (present[c]) v += ch[c][i];
    out[i] = Clip(v);
  }
}

void MixTwo(int16_t* a, const int16_t* b, int count) {
  for (int i = 0; i < count; ++i)
    a[i] = Clip(static_cast<int32_t>(a[i]) + b[i]);
}

// ---- device callbacks ----

void g_win7_get_aec_callback(int16_t* samples, int16_t count, uint8_t, void* ctx) {
  if (ctx) static_cast<Kp_AEC_Impl*>(ctx)->OnAurioBlock(samples, count);
}

void g_WaveIn_RecvMicData(char* pcm, int32_t len) {
  if (Kp_AEC_Impl* e = g_engine.load()) e->OnInletBlock(pcm, len);
}

void g_SysCapture_RecvData(int16_t* pcm, int32_t bytes) {
  if (Kp_AEC_Impl* e = g_sys_engine.load()) e->OnSystemSound(pcm, bytes);
}

void g_win7_play_request(int32_t value) {
  if (Kp_AEC_Impl* e = g_engine.load()) e->OnPlayRequest(value);
}

// ---- engine ----

Kp_AEC_Impl::Kp_AEC_Impl() {
  g_engine = this;
}

Kp_AEC_Impl::~Kp_AEC_Impl() {
  // Everything Init started is stopped and joined here, so no thread outlives the object.
  DeInit();
  down_48_441_.Release();
  if (g_sys_engine.load() == this) g_sys_engine = nullptr;
  AEC_LOG("exit ......~Kp_AEC_Impl\n");
  Kp_AEC_Impl* self = this;
  g_engine.compare_exchange_strong(self, nullptr);
}

int32_t Kp_AEC_Impl::Init() {
  std::lock_guard<std::mutex> life(lifecycle_mutex_);
  if (run_) {
    AEC_LOG("!!!!!!!!!!!Kp_AEC_Impl Init has been status ......\n");
    return 0;
  }
  g_sys_engine = this;
  {
    std::lock_guard<std::mutex> lock(g_captureRingLock);
    if (!CaptureRingCreate(&capture_ring_, kCaptureRingBytes, "capture")) return -1;
  }
  {
    std::lock_guard<std::mutex> lock(proc_mutex_);
    ns_ = std::make_unique<NoiseSuppressor>();
    hpf_ = std::make_unique<HighPassFilterState>();
    HighPassFilterInit(hpf_.get(), 16000);
    agc_ = std::make_unique<GainControl>();
    down_48_441_.Init(48000, 44100, 480);
    int32_t recp_ret = up_16_48_.Init(16000, 48000, kMicSamples);
    AEC_LOG("recp_ret=%d\n", recp_ret);
    down_left_.Init(48000, 16000, 480);
    down_right_.Init(48000, 16000, 480);
  }
  os_flag_ = true;  // a current system: system sound needs both kinds of endpoint
  // Both false, so the first monitor pass sees any present endpoint as a change and opens the
  // devices.
  last_capture_ = last_render_ = false;
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    // Still true after an earlier Stop; SleepUntil would then return at once and MonitorProc would
    // loop without pause.
    stopping_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    pending_requests_ = 0;
  }
  // Each run flag is raised before the thread whose loop tests it, or that thread could exit
  // straight away.
  run_ = true;
  try {
    mic_thread_ = std::thread(&Kp_AEC_Impl::MicProc, this);
    render_run_ = true;
    render_thread_ = std::thread(&Kp_AEC_Impl::RenderProc, this);
    monitor_thread_ = std::thread(&Kp_AEC_Impl::MonitorProc, this);
  } catch (const std::system_error& e) {
    // Out of threads: what started is stopped again and the start is reported as failed.
    AEC_LOG("Init: cannot start a thread: %s\n", e.what());
    // Stop joins just the threads that are joinable, so it also fits a partial start. DeInit must
    // not be called here, since it takes lifecycle_mutex_, which is already held.
    Stop();
    return -1;
  }
  return 0;
}

void Kp_AEC_Impl::StopDevices() {
  AEC_LOG("enter g_win7_aec_uninit [0]\n");
  Aurio_Stop();
  AEC_LOG("enter g_win7_aec_uninit [1]\n");
  Aurio_Uninit();
  AEC_LOG("enter g_win7_aec_uninit [2]\n");
  AEC_LOG("leave g_win7_aec_uninit \n");
  m_is_win7_aec_working = false;
  fnInlet_UnInit();
  std::lock_guard<std::mutex> lock(sys_capture_lock_);
  if (sys_capture_) capRender_uninit();
  sys_capture_ = 0;
}

int32_t Kp_AEC_Impl::DeInit() {
  std::lock_guard<std::mutex> life(lifecycle_mutex_);
  AEC_LOG("FFFFFFFFFFFFFFFFFFFFFFFFFFFFF:: DeInit[0]\n");
  if (!run_) {
    AEC_LOG("!!!!!!!!!!!Kp_AEC_Impl isn't in run status ......\n");
    return 0;
  }
  Stop();
  return 0;
}

// The order matters. The render and monitor threads go first, so that no rebuild can reopen a
// device; then the devices close; then the upload thread is joined, and last the processors, ring
// and queue are emptied. The caller holds lifecycle_mutex_.
void Kp_AEC_Impl::Stop() {
  render_run_ = false;
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  render_event_.Set();
  if (render_thread_.joinable()) render_thread_.join();
  // The monitor is joined too: a rebuild after this point would use released state.
  if (monitor_thread_.joinable()) monitor_thread_.join();
  AEC_LOG("FFFFFFFFFFFFFFFFFFFFFFFFFFFFF:: DeInit[1]\n");
  StopDevices();
  AEC_LOG("FFFFFFFFFFFFFFFFFFFFFFFFFFFFF:: DeInit[2]\n");
  {
    // MicProc tests run_ under this lock before it waits for system sound; the event set below
    // then ends that wait.
    std::lock_guard<std::mutex> lock(g_captureRingLock);
    run_ = false;
  }
  data_event_.Set();
  if (mic_thread_.joinable()) mic_thread_.join();
  AEC_LOG("FFFFFFFFFFFFFFFFFFFFFFFFFFFFF:: DeInit[3]\n");
  {
    // Waits for a callback that is still inside the chain. One that arrives later finds null
    // pointers, and FilterStep and GainStep then copy their input through.
    std::lock_guard<std::mutex> lock(proc_mutex_);
    ns_.reset();
    hpf_.reset();
    agc_.reset();
    up_16_48_.Release();
    down_left_.Release();
    down_right_.Release();
  }
  {
    std::lock_guard<std::mutex> lock(g_captureRingLock);
    CaptureRingDestroy(&capture_ring_);
  }
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    queue_.clear();
  }
  AEC_LOG("FFFFFFFFFFFFFFFFFFFFFFFFFFFFF:: DeInit[4]\n");
}

int32_t Kp_AEC_Impl::SetAecMode(uint8_t v) {
  AEC_LOG("SetAecMode=%d\n", v);
  aec_mode_ = v;
  return 0;
}

// Switching off also empties the backlog: MicProc still takes queued packets but discards them
// while the value is 0.
int32_t Kp_AEC_Impl::SetMicroCapture(uint8_t v) {
  AEC_LOG("SetMicroCapture=%d\n", v);
  micro_capture_ = v;
  return 0;
}

int32_t Kp_AEC_Impl::SetOnlineSysCapture(uint8_t v) {
  AEC_LOG("SetOnlineSysCapture=%d\n", v);
  online_sys_capture_ = v;
  return 0;
}

int32_t Kp_AEC_Impl::SetSysCapture(uint8_t v) {
  AEC_LOG("SetSysCapture=%d\n", v);
  std::lock_guard<std::mutex> lock(sys_capture_lock_);
  // need_caprender_ holds the wish and sys_capture_ the actual state. The wish survives a failed
  // start, so a later MonitorPass that rebuilds the devices tries again.
  need_caprender_ = v;
  if (!run_) {
    // Not started: the wish is kept and the first device pass after Init applies it.
    return 0;
  }
  if (v && sys_capture_) {
    AEC_LOG("SetSysCapture=%d; ignore to capRender_init more time.......\n", v);
  } else if (!v) {
    capRender_uninit();
    sys_capture_ = 0;
  } else if (capRender_init(&g_SysCapture_RecvData) < 0) {
    AEC_LOG("failed to capRender_init.................\n");
    capRender_uninit();
    sys_capture_ = 0;
  } else {
    sys_capture_ = 1;
  }
  return 0;
}

int32_t Kp_AEC_Impl::SetDownComCallBack(DownComCapturedFunc captured, void* captured_ctx,
                                        DownComRequestPlayFunc play, void* play_ctx) {
  std::lock_guard<std::mutex> lock(cb_mutex_);
  cb_.captured = captured;
  cb_.captured_ctx = captured_ctx;
  cb_.play = play;
  cb_.play_ctx = play_ctx;
  return 0;
}

// Returns a copy so that the host's functions run without cb_mutex_ held and may themselves change
// the callbacks. A thread can still be using an older copy after SetDownComCallBack returns, so
// the previous context must stay valid for that long.
Kp_AEC_Impl::Callbacks Kp_AEC_Impl::GetCallbacks() {
  std::lock_guard<std::mutex> lock(cb_mutex_);
  return cb_;
}

int Kp_AEC_Impl::queued_packets() {
  std::lock_guard<std::mutex> lock(queue_lock_);
  return static_cast<int>(queue_.size());
}

// ---- microphone queue and upload ----

void Kp_AEC_Impl::OfferPacket(MicPacket packet, bool from_mix) {
  int count = from_mix ? kBlockValues : std::min(packet.nSamples, kBlockValues);
  uint32_t power = BlockPower(packet.data.get(), count);
  uint32_t& offers = from_mix ? mix_offers_ : rec_offers_;
  uint32_t& drops = from_mix ? mix_drops_ : rec_drops_;
  uint32_t& deletes = from_mix ? mix_deletes_ : rec_deletes_;
  {
    std::lock_guard<std::mutex> lock(queue_lock_);
    int n = static_cast<int>(queue_.size());
    if (++offers % 300 == 0) AEC_LOG("((((((((((((((: +++++:  power=%d\n", power);
    // Three outcomes by queue length: at kQueueMax the new packet is dropped however loud it is,
    // from kQueueQuiet on just quiet ones are dropped, so a backlog shrinks in the pauses, and
    // below that all are queued. Packets already waiting keep their place.
    if (n >= kQueueMax) {
      if (++drops % 10 == 0) {
        if (from_mix)
          AEC_LOG("audio_mix:: >>>>>: drop mute pak: %d\n", n);
        else
          AEC_LOG(">>>>>: drop pak: %d\n", n);
      }
    } else if (n >= kQueueQuiet && power < kQuietPower) {
      if (++deletes % 10 == 0) {
        if (from_mix)
          AEC_LOG("audio_mix:: >>>>>: del mute pak: %d\n", n);
        else
          AEC_LOG(">>>>>: del mute pak: %d\n", n);
      }
    } else {
      queue_.push_back(std::move(packet));
    }
  }
  // The upload thread waits for either kind of data on one event: with system capture on it
  // must still see microphone packets pile up (system sound may not arrive at all).
  data_event_.Set();
}

// One 20 ms block becomes two packets: 320 samples at 16 kHz are resampled to 960, doubled to 1920
// stereo values and cut into two halves of 960. Takes proc_mutex_ itself, so the caller must have
// let go of it.
void Kp_AEC_Impl::audio_mix(const int16_t* samples, int16_t count) {
  if (count != kMicSamples || !samples) return;
  int16_t mono[3 * kMicSamples];
  int32_t n = 0;
  {
    std::lock_guard<std::mutex> lock(proc_mutex_);
    if (up_16_48_.Process(samples, mono, &n) != 0 || n != 3 * kMicSamples) return;
  }
  int16_t stereo[2 * 3 * kMicSamples];
  for (int i = 0; i < 3 * kMicSamples; ++i)
    stereo[2 * i] = stereo[2 * i + 1] = mono[i];
  mic_counter_ += 2;
  Callbacks cb = GetCallbacks();
  if (!cb.captured || !cb.captured_ctx) return;
  for (int j = 0; j < 2; ++j) {
    if (!micro_capture_) continue;
    MicPacket p;
    p.data.reset(new int16_t[kBlockValues]);
    std::memcpy(p.data.get(), stereo + j * kBlockValues, kBlockBytes);
    p.nSamples = 480;
    p.bytesPerSample = 0;
    p.channels = 2;
    p.samplesPerSec = 48000;
    OfferPacket(std::move(p), true);
  }
}

// Feeds the same queue from an outside device module, skipping the filter, gain and resampling
// steps. With the microphone switched off the block is dropped and 0 returned. The size must come
// to 1920 bytes, for example 480 x 4 or 960 x 2; channels and rate are noted in the packet but not
// converted.
int32_t Kp_AEC_Impl::PutRecordData(const void* samples, int32_t nSamples, uint8_t nBytesPerSample,
                                   uint8_t nChannels, int32_t samplesPerSec, int32_t totalDelayMs,
                                   int32_t clockDrift, int32_t currentMicLevel, uint8_t, int32_t*) {
  Callbacks cb = GetCallbacks();
  if (!cb.captured || !run_) return -1;
  if (!micro_capture_) return 0;
  // The upload thread sends each packet as one 1920-byte block: anything else is refused
  // rather than read past its end.
  if (!samples || nSamples <= 0 || static_cast<int64_t>(nSamples) * nBytesPerSample != kBlockBytes) {
    AEC_LOG("PutRecordData: refused block of %d x %d bytes\n", nSamples, nBytesPerSample);
    return -1;
  }
  MicPacket p;
  p.data.reset(new int16_t[kBlockValues]);
  std::memcpy(p.data.get(), samples, kBlockBytes);
  p.nSamples = nSamples;
  p.bytesPerSample = nBytesPerSample;
  p.channels = nChannels;
  p.samplesPerSec = samplesPerSec;
  p.totalDelayMs = totalDelayMs;
  p.clockDrift = clockDrift;
  p.micLevel = currentMicLevel;
  OfferPacket(std::move(p), false);
  return 0;
}

// Each pass takes at most one system block and one microphone packet and makes at most one upload.
// With system capture on, the wait is on the ring; otherwise it is on the packet queue.
void Kp_AEC_Impl::MicProc() {
  int16_t sys[kBlockValues];
  uint32_t no_mic_passes = 0, packet_passes = 0;
  while (run_) {
    std::memset(sys, 0, sizeof sys);
    bool sys_on = sys_capture_;
    bool have_sys = false;
    if (sys_on) {
      std::unique_lock<std::mutex> rl(g_captureRingLock);
      while (CaptureRingUsed(&capture_ring_) < kBlockBytes && run_ && sys_capture_) {
        // System sound that lags the microphone by more than a block is not waited for:
        // the microphone goes up alone rather than being held back and dropped.
        if (queued_packets() >= kSysLagPackets) break;
        // The ring lock is let go during the wait, or OnSystemSound could not write the block
        // being waited for.
        rl.unlock();
        if (!data_event_.Wait(1000))
          AEC_LOG("audio_mix:: no system data#######################################\n");
        rl.lock();
      }
      if (!run_) {
        AEC_LOG("audio_mix:: exit MicProc thread ..............\n");
        break;
      }
      // The loop can also end without a full block; sys then stays silent and mixing it in changes
      // nothing.
      if (CaptureRingUsed(&capture_ring_) >= kBlockBytes)
        have_sys = CaptureRingRead(&capture_ring_, sys, kBlockBytes);
    }

    MicPacket packet;
    bool have_packet = false;
    int n = 0;
    {
      std::lock_guard<std::mutex> lock(queue_lock_);
      n = static_cast<int>(queue_.size());
      if (n > 0) {
        packet = std::move(queue_.front());
        queue_.pop_front();
        have_packet = true;
      }
    }
    Callbacks cb = GetCallbacks();
    if (!have_packet) {
      if (sys_on) {
        if (++no_mic_passes % 500 == 0)
          AEC_LOG("audio_mix:: ########################################no mic data\n");
        // A pass that ended without a system block (capture switched off while waiting)
        // uploads nothing.
        if (!have_sys || !sys_capture_) continue;
        // Both channels take the left one, which RenderPass keeps free of received voices in this
        // mode.
        if (aec_mode_)
          for (int i = 0; i < kBlockValues; i += 2)
            sys[i + 1] = sys[i];
        if (cb.captured) cb.captured(cb.captured_ctx, reinterpret_cast<const char*>(sys), kBlockBytes);
      } else {
        if (!data_event_.Wait(500) && micro_capture_)
          AEC_LOG("audio_mix:: not sys-capture: get mic timeout.....\n");
      }
      continue;
    }
    if (!cb.captured || !micro_capture_) continue;
    if (sys_on && sys_capture_) {
      if (online_sys_capture_) {
        for (int i = 0; i < kBlockValues; i += 2)
          sys[i + 1] = sys[i];
        if (++packet_passes % 500 == 0) AEC_LOG("audio_mix:: mic list_cnt=%d\n", n);
      }
      MixTwo(packet.data.get(), sys, kBlockValues);
    }
    cb.captured(cb.captured_ctx, reinterpret_cast<const char*>(packet.data.get()), kBlockBytes);
  }
  AEC_LOG("exit MicProc thread ..............[1]\n");
}

// ---- capture chain ----

void Kp_AEC_Impl::FilterStep(const int16_t* in, int16_t* out) {
  // proc_mutex_ held by the caller.
  if (!ns_ || !hpf_) {
    std::memcpy(out, in, kMicSamples * sizeof(int16_t));
    return;
  }
  // The suppressor takes 160 samples, so the 20 ms block goes through as two halves in time order,
  // since both processors carry state from one to the next. The copy keeps the in-place high-pass
  // filter off the caller's samples.
  for (int h = 0; h < 2; ++h) {
    int16_t half[160];
    std::memcpy(half, in + 160 * h, sizeof half);
    HighPassFilterProcess(hpf_.get(), half, 160);
    ns_->Process(half, out + 160 * h);
  }
}

int32_t Kp_AEC_Impl::suggested_mic_level() {
  std::lock_guard<std::mutex> lock(proc_mutex_);
  return agc_ ? agc_->suggested_level() : -1;
}

void Kp_AEC_Impl::GainStep(const int16_t* in, int16_t* out) {
  if (!agc_) {
    std::memcpy(out, in, kMicSamples * sizeof(int16_t));
    return;
  }
  for (int h = 0; h < 2; ++h)
    agc_->Process(in + 160 * h, out + 160 * h);
}

void Kp_AEC_Impl::OnAurioBlock(int16_t* samples, int16_t count) {
  if (count != kMicSamples) {
    AEC_LOG("********************enter g_win7_get_aec_callback samples isn't 320;   len=%d\n", count);
    return;
  }
  if (!micro_capture_ || !samples) return;
  // The lowest bits of the first two samples carry a flag: odd then even gives 1, voice; even then
  // even gives 0, no voice. An odd second sample gives 2 or 3 and fails the asserted condition.
  int flag = (samples[0] & 1) + 2 * (samples[1] & 1);
  tvp_assert(flag < 2, "Kp_Aec_Impl", 182);
  bool voice = flag == 1;
  if (++aurio_calls_ % 10 == 0) std::printf("isVoice=%d\n", voice ? 1 : 0);
  int16_t filtered[kMicSamples];
  int16_t gained[kMicSamples];
  const int16_t* result = filtered;
  {
    std::lock_guard<std::mutex> lock(proc_mutex_);
    FilterStep(samples, filtered);
    if (voice) {
      GainStep(filtered, gained);
      result = gained;
    }
  }
  // Called after the lock is released, because audio_mix takes proc_mutex_ again and std::mutex is
  // not recursive.
  audio_mix(result, count);
}

void Kp_AEC_Impl::OnInletBlock(const char* pcm, int32_t len) {
  if (len != 2 * kMicSamples) {
    AEC_LOG("enter g_WaveIn_RecvMicData len isn't 640!!!!!!!!!!!: %d\n", len);
    return;
  }
  if (!micro_capture_ || !pcm) return;
  int16_t in[kMicSamples];
  std::memcpy(in, pcm, sizeof in);
  int16_t filtered[kMicSamples];
  int16_t gained[kMicSamples];
  {
    std::lock_guard<std::mutex> lock(proc_mutex_);
    FilterStep(in, filtered);
    GainStep(filtered, gained);
  }
  audio_mix(gained, kMicSamples);
}

void Kp_AEC_Impl::OnSystemSound(int16_t* pcm, int32_t bytes) {
  if (!sys_capture_ || !pcm || bytes <= 0) return;
  // Scales the caller's buffer in place to 80 percent: 32767 becomes 26213. The product is an int,
  // so it cannot overflow.
  for (int32_t i = 0; i < bytes / 2; ++i)
    pcm[i] = static_cast<int16_t>(pcm[i] * 8 / 10);
  {
    std::lock_guard<std::mutex> lock(g_captureRingLock);
    CaptureRingWrite(&capture_ring_, pcm, bytes);  // a block that does not fit is dropped whole
  }
  data_event_.Set();
}

// ---- playback ----

void Kp_AEC_Impl::OnPlayRequest(int32_t) {
  play_requests_++;
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    // Counted rather than just signalled, because two requests may arrive before the render thread
    // wakes and each is owed a block. The count rises before the event is set, so the woken thread
    // finds it.
    pending_requests_++;
  }
  render_event_.Set();
}

void Kp_AEC_Impl::SleepUntil(uint64_t deadline) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  for (;;) {
    if (stopping_) return;
    uint64_t now = Now();
    if (now >= deadline) return;
    stop_cv_.wait_for(lock, std::chrono::milliseconds(std::min<uint64_t>(deadline - now, kSliceMs)));
  }
}

// Paces RenderPass in two ways: one pass per request while Aurio works, otherwise one per 10 ms by
// the clock, so received audio is still drawn from the host with no device to play it.
void Kp_AEC_Impl::RenderProc() {
  uint64_t base = Now();
  uint64_t passes = 0;
  while (render_run_) {
    if (m_is_win7_aec_working) {
      bool none;
      {
        std::lock_guard<std::mutex> lock(request_lock_);
        none = pending_requests_ < 1;
      }
      if (none) render_event_.Wait(500);
      {
        std::lock_guard<std::mutex> lock(request_lock_);
        // Checked again, since the wait may have timed out, the signal may be left over, or a
        // rebuild may have cleared the count.
        if (pending_requests_ < 1) continue;
        pending_requests_--;
      }
      // Restarts the clock schedule, so that losing Aurio later does not cause a burst of overdue
      // passes.
      base = Now();
      passes = 0;
    } else {
      // Requests left from an earlier Aurio are cleared when it is started again
      // (RebuildCapturePath), not here: the blocks it asks for while starting, before it counts
      // as working, are its playback cushion.
      uint64_t now = Now();
      if (now < base) {
        base = now;
        passes = 0;
      } else if (now - base < 10 * passes) {
        // Sleep to the absolute schedule (so that time passing between reading the clock and
        // waiting is not lost); a play request (Aurio has just started) or DeInit cuts the
        // sleep short, and the loop looks again.
        render_event_.WaitUntil(base + 10 * passes);
        continue;
      }
      // With base 1000 and 3 passes done the next is due at 1030. A thread that gets here at 1055
      // runs the passes for 1030, 1040 and 1050 back to back and then sleeps until 1060.
      passes++;
    }
    RenderPass();
  }
  AEC_LOG("exit win7_PlayProc thread !!!!\n");
}

void Kp_AEC_Impl::RenderPass() {
  static thread_local uint32_t null_passes = 0;
  Callbacks cb = GetCallbacks();
  if (!cb.play || !cb.play_ctx) {
    if (null_passes++ % 500 == 0) AEC_LOG("m_fnPlay is null .............\n");
    return;
  }
  int16_t ch[4][kBlockValues];
  uint8_t present[4] = {0, 0, 0, 0};
  int16_t mix[kBlockValues];
  // Keeps GetPlayData from calling the host's play function at the same time.
  std::lock_guard<std::mutex> play(play_lock_);
  render_passes_++;
  for (int c = 0; c < 4; ++c) {
    std::memset(ch[c], 0, sizeof ch[c]);
    present[c] = cb.play(cb.play_ctx, reinterpret_cast<char*>(ch[c]), kBlockBytes, c) > 0;
  }
  const int16_t* chans[4] = {ch[0], ch[1], ch[2], ch[3]};
  Mix4Channels(chans, mix, present, kBlockValues);

  // MonitorPass holds the same lock while it replaces Aurio, so the device cannot change between
  // the test of m_is_win7_aec_working and Aurio_PutPlayData.
  std::lock_guard<std::mutex> device(device_lock_);
  // 48 kHz to 16 kHz through the bandlimited resampler, one channel at a time: plain
  // decimation would fold everything above 8 kHz into the playback and the echo reference.
  int16_t left[480], right[480], left16[160], right16[160];
  for (int i = 0; i < 480; ++i) {
    left[i] = mix[2 * i];
    right[i] = mix[2 * i + 1];
  }
  int32_t nl = 0, nr = 0;
  // No proc_mutex_ here: these two resamplers belong to the render thread, which Stop joins before
  // releasing them.
  down_left_.Process(left, left16, &nl);
  down_right_.Process(right, right16, &nr);
  int16_t render[kRenderValues];
  for (int j = 0; j < 160; ++j) {
    render[2 * j] = j < nl ? left16[j] : 0;
    render[2 * j + 1] = j < nr ? right16[j] : 0;
  }
  if (sys_capture_ && aec_mode_)
    for (int k = 0; k < kRenderValues; k += 2)
      render[k] = 0;
  if (m_is_win7_aec_working && Aurio_PutPlayData(0, render, kRenderValues)) blocks_to_aurio_++;
}

int32_t Kp_AEC_Impl::GetPlayData(int32_t nSamples, uint8_t, uint8_t nChannels, int32_t, void* samples,
                                 int32_t* nSamplesOut) {
  Callbacks cb = GetCallbacks();
  if (!cb.play || !cb.play_ctx) return -1;
  // The caller's buffer holds nSamples frames of nChannels values: only the two frame counts
  // this path produces are served.
  if (!samples || !nSamplesOut || (nSamples != 480 && nSamples != 441) || nChannels < 1 || nChannels > 2)
    return -1;
  auto* out = static_cast<int16_t*>(samples);
  std::lock_guard<std::mutex> play(play_lock_);
  int16_t ch[4][kBlockValues];
  uint8_t present[4] = {0, 0, 0, 0};
  // The channels are drawn before the modes are looked at, so the host is asked for audio even
  // when silence is returned.
  for (int c = 0; c < 4; ++c) {
    std::memset(ch[c], 0, sizeof ch[c]);
    present[c] = cb.play(cb.play_ctx, reinterpret_cast<char*>(ch[c]), kBlockBytes, c) > 0;
  }
  if (!(online_sys_capture_ && aec_mode_)) {
    std::memset(out, 0, static_cast<size_t>(nSamples) * nChannels * sizeof(int16_t));
    *nSamplesOut = nSamples * nChannels;
    return 0;
  }
  int16_t mix[kBlockValues];
  const int16_t* chans[4] = {ch[0], ch[1], ch[2], ch[3]};
  Mix4Channels(chans, mix, present, kBlockValues);
  int16_t mono[480];
  for (int i = 0; i < 480; ++i)
    mono[i] = mix[2 * i + 1];
  const int16_t* src = mono;
  int16_t mono441[441];
  int32_t frames = 480;
  if (nSamples == 441) {
    std::lock_guard<std::mutex> lock(proc_mutex_);
    int32_t n = 0;
    if (down_48_441_.Process(mono, mono441, &n) != 0) n = 0;
    for (int32_t i = n; i < 441; ++i)
      mono441[i] = 0;
    src = mono441;
    frames = 441;
  }
  // With system capture on, stereo output goes out on the right alone; mono output has no channel
  // to spare and keeps the sound.
  bool left_silent = sys_capture_;
  for (int32_t f = 0; f < frames; ++f) {
    if (nChannels == 2) {
      out[2 * f] = left_silent ? 0 : src[f];
      out[2 * f + 1] = src[f];
    } else {
      out[f] = src[f];
    }
  }
  *nSamplesOut = frames * nChannels;
  return 0;
}

// ---- device monitor ----

bool Kp_AEC_Impl::EnumerateEndpoints() {
  int32_t render = 0, capture = 0;
  // A failed query keeps the last known endpoints, so it does not look like an unplugged device.
  if (!Aurio_CountEndpoints(&render, &capture)) {
    AEC_LOG("Unable to retrieve device collection: %x\n", 1u);
    return false;
  }
  endpoint_render_ = render != 0;
  endpoint_capture_ = capture != 0;
  return endpoint_render_ && endpoint_capture_;
}

void Kp_AEC_Impl::MonitorProc() {
  EnumerateEndpoints();
  while (render_run_) {
    // The next pass is due 2 s after this one began, however long the pass took.
    const uint64_t due = Now() + 2000;
    MonitorPass();
    monitor_passes_++;
    SleepUntil(due);
  }
}

// Does nothing unless an endpoint kind appeared or vanished, or g_is_aurio_switch_to_wave was
// raised to ask for a rebuild.
void Kp_AEC_Impl::MonitorPass() {
  EnumerateEndpoints();
  std::lock_guard<std::mutex> device(device_lock_);
  bool cap = endpoint_capture_, ren = endpoint_render_;
  int32_t asked = __atomic_load_n(&g_is_aurio_switch_to_wave, __ATOMIC_SEQ_CST);
  if (cap == last_capture_ && ren == last_render_ && asked == 0) return;
  // Cleared before the rebuild, so a request raised while it runs is kept for the next pass.
  __atomic_store_n(&g_is_aurio_switch_to_wave, 0, __ATOMIC_SEQ_CST);
  // Stored whatever the outcome: a path that fails to start is tried again on the next change or
  // request, not every 2 s.
  last_capture_ = cap;
  last_render_ = ren;
  rebuilds_++;
  AEC_LOG("m_is_win7_aec_working=%d;  g_is_aurio_switch_to_wave=%d; EP:: cap=%d; render=%d\n",
          m_is_win7_aec_working ? 1 : 0, asked, cap ? 1 : 0, ren ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(sys_capture_lock_);
    bool stop = os_flag_ ? (!cap || !ren) : !cap;
    // need_caprender_ is left alone, so system sound can come back once the endpoints do.
    if (stop) {
      capRender_uninit();
      sys_capture_ = 0;
    } else if (need_caprender_ && !sys_capture_) {
      AEC_LOG("DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDd[%d]: has mic, ready to restart capture render\n",
              os_flag_ ? 1 : 0);
      capRender_uninit();
      sys_capture_ = capRender_init(&g_SysCapture_RecvData) >= 0;
    }
  }
  RebuildCapturePath(cap, ren);
}

// Called with device_lock_ held. Each case closes both Aurio and Inlet before opening at most one,
// so the two cannot feed the microphone queue together.
void Kp_AEC_Impl::RebuildCapturePath(bool cap, bool ren) {
  {
    std::lock_guard<std::mutex> lock(request_lock_);
    pending_requests_ = 0;  // asked for by the Aurio being replaced
  }
  if (cap && ren) {
    AEC_LOG("AAAAAAAAAAAAAAAAAAAA[0]\n");
    fnInlet_UnInit();
    Aurio_Uninit();
    bool ok = Aurio_Init(0, &g_win7_get_aec_callback, this) != 0;
    if (ok) {
      Aurio_AddPlayChannel(0, &g_win7_play_request);
      // Working before Start: the render thread then answers the blocks Aurio asks for as
      // it starts.
      m_is_win7_aec_working = true;
      ok = Aurio_Start(1) != 0;
    }
    if (!ok) {
      AEC_LOG("win7 aec Init fail !!!\n");
      // With the flag set false below, RenderProc goes back to pacing itself by the clock.
      Aurio_Uninit();
    }
    m_is_win7_aec_working = ok;
    AEC_LOG("AAAAAAAAAAAAAAAAAAAA[2]---end\n");
  } else if (cap) {
    AEC_LOG("BBBBBBBBBBBBBBBBBBBB[0]\n");
    Aurio_Uninit();
    m_is_win7_aec_working = false;
    fnInlet_UnInit();
    bool ok = fnInlet_Init(&g_WaveIn_RecvMicData, 16000, 1);
    AEC_LOG("fnInlet_Init: ret=%d\n", ok ? 1 : 0);
    if (!ok) fnInlet_UnInit();
    AEC_LOG("BBBBBBBBBBBBBBBBBBBB[2]---end\n");
  } else if (ren) {
    AEC_LOG("CCCCCCCCCCCCCCCCCCCC[0]\n");
    Aurio_Uninit();
    fnInlet_UnInit();
    // Aurio is opened here for playback without a microphone; Aurio_Start gets 0 where the first
    // case passes 1.
    bool ok = Aurio_Init(0, &g_win7_get_aec_callback, this) != 0;
    if (ok) {
      Aurio_AddPlayChannel(0, &g_win7_play_request);
      // Working before Start: the render thread then answers the blocks Aurio asks for as
      // it starts.
      m_is_win7_aec_working = true;
      ok = Aurio_Start(0) != 0;
    }
    if (!ok) {
      AEC_LOG("win7 aec Init fail !!!\n");
      Aurio_Uninit();
    }
    m_is_win7_aec_working = ok;
    AEC_LOG("CCCCCCCCCCCCCCCCCCCC[2]---end\n");
  } else {
    AEC_LOG("......................:: no any-capture endpoint !!![0]\n");
    fnInlet_UnInit();
    Aurio_Uninit();
    m_is_win7_aec_working = false;
  }
}

}  // namespace echona
