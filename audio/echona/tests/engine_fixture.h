// An engine over fake devices and a ManualClock, with recorders for its uploads and
// scripted voice channels.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "aurio/device_backend.h"
#include "corvane/tick.h"
#include "kp_aec_impl.h"

namespace echona::testing {

// Waits (in real time, at most `seconds`) until `pred` holds.
inline bool WaitUntil(const std::function<bool()>& pred, int seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct Uploads {
  std::mutex mutex;
  std::vector<std::vector<int16_t>> blocks;
  std::function<void()> gate;  // runs inside the callback (on the upload thread)

  static void Captured(void* ctx, const char* pcm, int32_t len) {
    auto* self = static_cast<Uploads*>(ctx);
    if (self->gate) self->gate();
    std::lock_guard<std::mutex> lock(self->mutex);
    const auto* v = reinterpret_cast<const int16_t*>(pcm);
    self->blocks.emplace_back(v, v + len / 2);
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.size();
  }
  std::vector<int16_t> at(size_t i) {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks.at(i);
  }
};

// Four voice channels: each pull gets the channel's generator output (or nothing).
struct Voices {
  std::mutex mutex;
  std::function<bool(int channel, int16_t* block)> source;
  std::atomic<int> pulls[4] = {};

  static int32_t Play(void* ctx, char* buf, int32_t len, int32_t channel) {
    auto* self = static_cast<Voices*>(ctx);
    self->pulls[channel]++;
    std::lock_guard<std::mutex> lock(self->mutex);
    if (!self->source) return 0;
    return self->source(channel, reinterpret_cast<int16_t*>(buf)) ? len : 0;
  }
};

// A stereo 48 kHz tone block of 480 frames continuing from `*phase` samples.
inline void Tone48(int16_t* block, double freq, double amp, long* phase) {
  for (int i = 0; i < 480; ++i) {
    int16_t v = static_cast<int16_t>(amp * std::sin(2 * M_PI * freq * (*phase + i) / 48000.0));
    block[2 * i] = block[2 * i + 1] = v;
  }
  *phase += 480;
}

class EngineTest : public ::testing::Test {
 protected:
  void MakeEngine(int render, int capture) {
    dev = std::make_shared<aurio::FakeDeviceBackend>(render, capture);
    aurio::SetDeviceBackend(dev);
    engine = std::make_unique<Kp_AEC_Impl>();
  }
  void Start(bool with_callbacks = true) {
    if (with_callbacks) engine->SetDownComCallBack(&Uploads::Captured, &uploads, &Voices::Play, &voices);
    ASSERT_EQ(engine->Init(), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine->monitor_passes() >= 1; }));
  }
  void TearDown() override {
    engine.reset();
    aurio::SetDeviceBackend(nullptr);
  }
  // One 10 ms microphone block through the fake device (16 kHz mono).
  bool PushMic(double freq = 440, double amp = 3000) {
    int16_t b[160];
    for (int i = 0; i < 160; ++i)
      b[i] = static_cast<int16_t>(amp * std::sin(2 * M_PI * freq * (mic_phase + i) / 16000.0));
    mic_phase += 160;
    return dev->Push(aurio::Source::kMicrophone, b);
  }

  corvane::ManualClock clock{1000};
  std::shared_ptr<aurio::FakeDeviceBackend> dev;
  std::unique_ptr<Kp_AEC_Impl> engine;
  Uploads uploads;
  Voices voices;
  long mic_phase = 0;
};

}  // namespace echona::testing
