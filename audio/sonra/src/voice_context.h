// The voice object behind the Sonra exports: pairs the engine's 10 ms capture blocks into
// 20 ms uploads, keeps received audio in one ring per channel until the engine's render
// thread pulls it, and asks the client for more every second pull of channel 0.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "dgtl_store_buffer.h"
#include "echona.h"
#include "sonra.h"

namespace sonra {

constexpr int kChannels = 4;
constexpr int kEngineBlock = 1920;
constexpr int kUploadBlock = 3840;
constexpr int kChannelRingBytes = 15360;  // 80 ms

// The engine entry points the voice object calls (the Echona exports, or a test's own).
struct EngineApi {
  int32_t (*init)();
  int32_t (*get_upcom)(UpComPutFunc*, void**, UpComGetFunc*, void**);
  int32_t (*set_downcom)(DownComCapturedFunc, void*, DownComRequestPlayFunc, void*);
  int32_t (*set_aec_mode)(uint8_t);
  int32_t (*set_micro_capture)(uint8_t);
  int32_t (*set_sys_capture)(uint8_t);
  int32_t (*set_online_cap_sys)(uint8_t);
};

class VoiceContext {
 public:
  explicit VoiceContext(const EngineApi& api);
  ~VoiceContext();  // stops the request thread
  VoiceContext(const VoiceContext&) = delete;
  VoiceContext& operator=(const VoiceContext&) = delete;

  bool Init(Sonra_CapturedCallback captured, Sonra_RequestCallback request);
  bool Play(uint16_t channel, const char* pcm, int32_t len);
  bool SetAecMode(bool on);
  bool SetMicroCapture(bool on);
  bool SetSysCapture(bool on);
  bool SetOnlineCapSys(bool on);

  // The callbacks registered with the engine (context = this object).
  static void DownComPutCaptureData(void* ctx, const char* pcm, int32_t len);
  static int32_t DownComGetPlayData(void* ctx, char* buf, int32_t len, int32_t channel);

  int32_t ChannelUsed(int channel) { return rings_[channel].Used(); }
  uint64_t requests_made() const { return requests_made_.load(); }

 private:
  void RequestThread();

  EngineApi api_;
  std::mutex init_mutex_;
  bool started_ok_ = false;
  std::atomic<Sonra_CapturedCallback> captured_{nullptr};
  std::atomic<Sonra_RequestCallback> request_{nullptr};
  std::mutex channel_locks_[kChannels];
  echona::DgtlStoreBuffer rings_[kChannels];
  std::atomic<bool> initialised_{false};

  std::atomic<bool> run_{false};
  std::thread request_thread_;
  std::mutex event_mutex_;  // the request event: manual reset
  std::condition_variable event_cv_;
  bool event_set_ = false;

  uint32_t pair_count_ = 0;  // upload thread only; unsigned, so the parity survives the wrap
  char pair_buffer_[kUploadBlock] = {};
  uint32_t channel0_requests_ = 0;  // unsigned, so the parity survives the wrap
  std::atomic<uint64_t> requests_made_{0};
};

}  // namespace sonra
