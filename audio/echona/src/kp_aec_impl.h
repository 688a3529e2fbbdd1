// The audio engine object: one per process in the library (echona_exports.cpp); tests make
// their own over a fake device back end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "band_resample.h"
#include "capture_chain.h"
#include "dgtl_store_buffer.h"
#include "echona.h"

namespace echona {

constexpr int kBlockBytes = 1920;  // 10 ms of 48 kHz 16-bit stereo
constexpr int kBlockValues = 960;
constexpr int kMicSamples = 320;    // 20 ms of 16 kHz mono
constexpr int kRenderValues = 320;  // 10 ms of 16 kHz stereo for Aurio
constexpr int kQueueMax = 12;       // microphone packets (120 ms)
constexpr int kQueueQuiet = 8;      // from here on quiet packets are dropped
constexpr int kQuietPower = 200;
constexpr int kSysLagPackets = 3;  // system sound this far behind: upload the microphone alone
constexpr int kCaptureRingBytes = 9600;

// An event waited on against the engine's tick source (corvane::TickMs64), so that tests
// with a ManualClock drive the time-outs. Real waits are cut into short slices in which the
// tick source is read again.
class TickEvent {
 public:
  explicit TickEvent(bool manual_reset = false) : manual_(manual_reset) {}
  void Set();
  void Reset();
  // True when signalled before `ms` milliseconds of the tick source passed.
  bool Wait(uint32_t ms);
  // True when signalled before the tick source reaches `deadline`.
  bool WaitUntil(uint64_t deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;
  bool manual_;
};

struct MicPacket {
  std::unique_ptr<int16_t[]> data;
  int32_t nSamples = 0;
  uint8_t bytesPerSample = 0;
  uint8_t channels = 0;
  int32_t samplesPerSec = 0;
  int32_t totalDelayMs = 0;
  int32_t clockDrift = 0;
  int32_t micLevel = 0;
};

// Sum of |v| over every 8th value divided by count / 8.
uint32_t BlockPower(const int16_t* values, int count);
// out[i] = sum of the present channels' value i, clipped.
void Mix4Channels(const int16_t* const ch[4], int16_t* out, const uint8_t present[4], int count);
// a[i] + b[i] clipped, into a.
void MixTwo(int16_t* a, const int16_t* b, int count);

class Kp_AEC_Impl {
 public:
  Kp_AEC_Impl();
  virtual ~Kp_AEC_Impl();
  Kp_AEC_Impl(const Kp_AEC_Impl&) = delete;
  Kp_AEC_Impl& operator=(const Kp_AEC_Impl&) = delete;

  int32_t Init();
  int32_t DeInit();
  int32_t SetAecMode(uint8_t v);
  int32_t SetMicroCapture(uint8_t v);
  int32_t SetOnlineSysCapture(uint8_t v);
  int32_t SetSysCapture(uint8_t v);
  int32_t SetDownComCallBack(DownComCapturedFunc captured, void* captured_ctx, DownComRequestPlayFunc play,
                             void* play_ctx);

  void audio_mix(const int16_t* samples, int16_t count);
  int32_t PutRecordData(const void* samples, int32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                        int32_t samplesPerSec, int32_t totalDelayMs, int32_t clockDrift,
                        int32_t currentMicLevel, uint8_t keyPressed, int32_t* newMicLevel);
  int32_t GetPlayData(int32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels, int32_t samplesPerSec,
                      void* samples, int32_t* nSamplesOut);

  // Capture chain entries (called by the device callbacks).
  void OnAurioBlock(int16_t* samples, int16_t count);
  void OnInletBlock(const char* pcm, int32_t len);
  void OnSystemSound(int16_t* pcm, int32_t bytes);
  void OnPlayRequest(int32_t value);

  // One pass of the render thread: pull the four channels, mix, hand 10 ms to Aurio.
  void RenderPass();

  // State for tests and statistics.
  bool running() const { return run_.load(); }
  bool aec_working() const { return m_is_win7_aec_working.load(); }
  bool sys_capture() const { return sys_capture_.load(); }
  int queued_packets();
  uint64_t render_passes() const { return render_passes_.load(); }
  // Blocks the playback device has asked for so far.
  uint64_t play_requests() const { return play_requests_.load(); }
  uint64_t blocks_to_aurio() const { return blocks_to_aurio_.load(); }
  uint64_t monitor_passes() const { return monitor_passes_.load(); }
  uint64_t rebuilds() const { return rebuilds_.load(); }
  // The microphone level the capture chain's gain controller asks for (-1 when not running).
  int32_t suggested_mic_level();

 private:
  struct Callbacks {
    DownComCapturedFunc captured = nullptr;
    void* captured_ctx = nullptr;
    DownComRequestPlayFunc play = nullptr;
    void* play_ctx = nullptr;
  };
  Callbacks GetCallbacks();
  void OfferPacket(MicPacket packet, bool from_mix);
  void MicProc();
  void RenderProc();
  void MonitorProc();
  void MonitorPass();
  void RebuildCapturePath(bool capture, bool render);
  void FilterStep(const int16_t* in, int16_t* out);
  void GainStep(const int16_t* in, int16_t* out);
  bool EnumerateEndpoints();
  void StopDevices();
  // Stops and joins the threads and releases what Init made (lifecycle lock held).
  void Stop();
  // Sleeps until the tick source reaches `deadline`, or DeInit.
  void SleepUntil(uint64_t deadline);

  std::atomic<uint8_t> aec_mode_{0};
  std::atomic<uint8_t> micro_capture_{0};
  std::atomic<uint8_t> sys_capture_{0};
  std::atomic<uint8_t> online_sys_capture_{0};
  std::atomic<uint8_t> need_caprender_{0};

  std::mutex lifecycle_mutex_;  // Init / DeInit
  std::mutex play_lock_;
  std::mutex cb_mutex_;
  Callbacks cb_;

  std::atomic<bool> run_{false};
  std::thread mic_thread_;
  std::mutex queue_lock_;
  std::deque<MicPacket> queue_;
  TickEvent data_event_;  // microphone packets and system sound arrived

  std::atomic<bool> render_run_{false};
  std::thread render_thread_;
  std::thread monitor_thread_;
  TickEvent render_event_;
  std::mutex request_lock_;
  int32_t pending_requests_ = 0;
  std::atomic<bool> m_is_win7_aec_working{false};

  std::mutex stop_mutex_;  // wakes the pacing and monitor sleeps on DeInit
  std::condition_variable stop_cv_;
  bool stopping_ = false;

  std::mutex device_lock_;
  std::mutex sys_capture_lock_;
  bool os_flag_ = true;
  uint8_t endpoint_render_ = 0;
  uint8_t endpoint_capture_ = 0;
  bool last_capture_ = false;
  bool last_render_ = false;

  CaptureRing capture_ring_;

  // Resamplers: 16 kHz microphone to 48 kHz; 48 kHz mix to 16 kHz render block (one per
  // channel); 48 kHz to 44.1 kHz for the device-module play path.
  CBandResample up_16_48_;
  CBandResample down_left_;
  CBandResample down_right_;
  CBandResample down_48_441_;

  std::mutex proc_mutex_;  // the processors below and the capture work buffers
  std::unique_ptr<NoiseSuppressor> ns_;
  std::unique_ptr<GainControl> agc_;
  std::unique_ptr<HighPassFilterState> hpf_;

  std::atomic<uint64_t> render_passes_{0};
  std::atomic<uint64_t> play_requests_{0};
  std::atomic<uint64_t> blocks_to_aurio_{0};
  std::atomic<uint64_t> monitor_passes_{0};
  std::atomic<uint64_t> rebuilds_{0};
  std::atomic<uint32_t> mic_counter_{0};
  uint32_t mix_offers_ = 0, mix_drops_ = 0, mix_deletes_ = 0;
  uint32_t rec_offers_ = 0, rec_drops_ = 0, rec_deletes_ = 0;
  uint32_t aurio_calls_ = 0;
};

// The device callbacks handed to Aurio, Inlet and Duplexa.
void g_win7_get_aec_callback(int16_t* samples, int16_t count, uint8_t reserved, void* ctx);
void g_WaveIn_RecvMicData(char* pcm, int32_t len);
void g_SysCapture_RecvData(int16_t* pcm, int32_t bytes);
void g_win7_play_request(int32_t value);

}  // namespace echona
