// Audio engine figures: CPU per 20 ms block of the capture chain and of the playback mix,
// echo reduction on the echo fixture, capture-to-upload delay, resampler alias rejection.
//
//   audio_bench            all figures
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "aurio/device_backend.h"
#include "aurio/echo_canceller.h"
#include "band_resample.h"
#include "echo_fixture.h"
#include "kp_aec_impl.h"
#include "test_engine_api.h"
#include "tone_gain.h"
#include "voice_context.h"

using Clock = std::chrono::steady_clock;
using echona::Kp_AEC_Impl;

namespace {

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void DropUpload(void*, const char*, int32_t) {}
// Four voices of decoded audio, made once so that the figure is the mix alone.
int32_t ToneChannels(void*, char* buf, int32_t len, int32_t channel) {
  static const std::vector<int16_t> tones = [] {
    std::vector<int16_t> t(4 * 960);
    for (int c = 0; c < 4; ++c)
      for (int i = 0; i < 480; ++i)
        t[c * 960 + 2 * i] = t[c * 960 + 2 * i + 1] =
            static_cast<int16_t>(6000 * std::sin(2 * M_PI * (300 + 200 * c) * i / 48000.0));
    return t;
  }();
  std::memcpy(buf, &tones[channel * 960], 1920);
  return len;
}

// The capture chain per 20 ms: echo cancellation and voice detection (two 10 ms frames with
// their far-end frames), then the engine's high-pass filter, noise suppression, gain control,
// 16 to 48 kHz resampling and packet queueing.
void CaptureChainCost() {
  aurio::SetDeviceBackend(aurio::MakeNullBackend());
  Kp_AEC_Impl engine;
  engine.SetDownComCallBack(&DropUpload, &engine, &ToneChannels, &engine);
  engine.Init();
  engine.SetMicroCapture(1);
  aurio::EchoCanceller aec;
  std::vector<int16_t> far = echona::testing::VoiceLike(16000 * 4, 11, 9000);
  std::vector<int16_t> near = echona::testing::VoiceLike(16000 * 4, 29, 5000);
  const int blocks = 1000;  // 20 s of audio
  auto start = Clock::now();
  for (int b = 0; b < blocks; ++b) {
    int16_t block[320];
    for (int h = 0; h < 2; ++h) {
      size_t off = static_cast<size_t>((b * 320 + h * 160) % (far.size() - 160));
      aec.AnalyzeFarEnd(&far[off]);
      int16_t frame[160];
      std::memcpy(frame, &near[off], sizeof frame);
      bool voice = aec.ProcessNearEnd(frame);
      std::memcpy(block + 160 * h, frame, sizeof frame);
      if (h == 1) block[0] = static_cast<int16_t>((block[0] & ~1) | (voice ? 1 : 0));
    }
    block[1] &= ~1;
    echona::g_win7_get_aec_callback(block, 320, 0, &engine);
  }
  double per_block = Us(Clock::now() - start) / blocks;
  std::printf("capture chain: %.1f us per 20 ms block = %.2f %% of one core\n", per_block,
              per_block / 20000 * 100);

  const int passes = 4000;  // 40 s of playback, two passes per 20 ms
  start = Clock::now();
  for (int p = 0; p < passes; ++p)
    engine.RenderPass();
  per_block = Us(Clock::now() - start) / (passes / 2);
  std::printf("playback mix (4 channels, band-limited to 16 kHz): %.1f us per 20 ms = %.3f %% of one core\n",
              per_block, per_block / 20000 * 100);
  engine.DeInit();
  aurio::SetDeviceBackend(nullptr);
}

void EchoReduction() {
  for (int delay : {50, 150, 300}) {
    aurio::EchoCanceller aec;
    echona::testing::EchoScenario s;
    s.delay_ms = delay;
    auto r = echona::testing::RunEchoScenario(s, [&](const int16_t* far, int16_t* mic) {
      aec.AnalyzeFarEnd(far);
      aec.ProcessNearEnd(mic);
    });
    std::printf("echo reduction at %3d ms echo delay: %.1f dB after 5 s (near end kept at %.1f dB)\n", delay,
                r.erle_db, r.near_kept_db);
  }
}

// Capture to upload, in real time over the fake device: a 10 ms microphone block every
// 10 ms; a tone burst every 400 ms; the delay runs from the moment the burst's first sample
// was captured to the moment the 3840-byte upload holding it reaches the client.
struct Probe {
  std::mutex mutex;
  std::vector<std::pair<Clock::time_point, std::vector<int16_t>>> uploads;
};
Probe* g_probe = nullptr;
void ProbeUpload(const char* pcm, int32_t len) {
  auto now = Clock::now();
  const auto* v = reinterpret_cast<const int16_t*>(pcm);
  std::lock_guard<std::mutex> lock(g_probe->mutex);
  g_probe->uploads.emplace_back(now, std::vector<int16_t>(v, v + len / 2));
}
void NoRequest() {}

void CaptureToUpload() {
  auto dev = std::make_shared<aurio::FakeDeviceBackend>(1, 1);
  aurio::SetDeviceBackend(dev);
  auto engine = std::make_unique<Kp_AEC_Impl>();
  sonra::testing::TestEngine() = engine.get();
  const sonra::EngineApi api = sonra::testing::TestEngineApi();
  Probe probe;
  g_probe = &probe;
  auto voice = std::make_unique<sonra::VoiceContext>(api);
  voice->Init(&ProbeUpload, &NoRequest);
  voice->SetMicroCapture(true);
  while (!engine->aec_working())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const int blocks = 400;  // 4 s
  std::vector<Clock::time_point> burst_capture;
  auto next = Clock::now();
  long n = 0;
  int16_t out[320];
  for (int b = 0; b < blocks; ++b) {
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    int16_t block[160];
    for (int i = 0; i < 160; ++i, ++n) {
      long in_period = n % 6400;  // 400 ms
      block[i] =
          in_period < 800 ? static_cast<int16_t>(12000 * std::sin(2 * M_PI * 1000 * in_period / 16000.0)) : 0;
      if (in_period == 0)
        burst_capture.push_back(next - std::chrono::microseconds((160 - i) * 1000000 / 16000));
    }
    dev->Push(aurio::Source::kMicrophone, block);
    dev->Pull(out);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  engine.reset();
  voice.reset();
  aurio::SetDeviceBackend(nullptr);

  // Onset of each burst in the upload stream: the first upload whose level jumps. Its delay
  // is counted from the capture of the burst's first sample (the latest burst before it).
  std::vector<double> delays;
  bool quiet = true;
  for (auto& [when, v] : probe.uploads) {
    double e = 0;
    for (int16_t s : v)
      e += double(s) * s;
    double rms = std::sqrt(e / v.size());
    if (quiet && rms > 1000) {
      auto it = std::upper_bound(burst_capture.begin(), burst_capture.end(), when);
      if (it != burst_capture.begin() && it - burst_capture.begin() > 1)  // skip the first burst
        delays.push_back(Us(when - *(it - 1)) / 1000.0);
      quiet = false;
    } else if (rms < 300) {
      quiet = true;
    }
  }
  if (delays.empty()) {
    std::printf("capture-to-upload delay: no burst detected\n");
    return;
  }
  std::sort(delays.begin(), delays.end());
  std::printf(
      "capture-to-upload delay: median %.1f ms, max %.1f ms over %zu bursts "
      "(first sample of a burst captured -> the upload holding it reaches the client)\n",
      delays[delays.size() / 2], delays.back(), delays.size());
}

using echona::testing::ToneGainDb;

void Resampler() {
  std::printf("resampler 48 -> 16 kHz (render block): 1 kHz %.2f dB; alias rejection",
              ToneGainDb(48000, 16000, 480, 1000));
  for (double f : {9000.0, 10000.0, 12000.0, 16000.0, 20000.0})
    std::printf(" %.0f Hz %.1f dB,", f, ToneGainDb(48000, 16000, 480, f));
  std::printf("\nresampler 48 -> 44.1 kHz: 1 kHz %.2f dB; alias rejection",
              ToneGainDb(48000, 44100, 480, 1000));
  for (double f : {22500.0, 23000.0, 23500.0})
    std::printf(" %.0f Hz %.1f dB,", f, ToneGainDb(48000, 44100, 480, f));
  std::printf("\n");
  echona::CBandResample up;
  up.Init(16000, 48000, 320);
  std::vector<int16_t> in(320, 1000), out(960);
  int32_t n;
  const int frames = 20000;
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i)
    up.Process(in.data(), out.data(), &n);
  std::printf("resampler 16 -> 48 kHz: %.2f us per 20 ms frame\n", Us(Clock::now() - start) / frames);
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // The engine's own log lines go to the same output; the figures are the lines above them.
  CaptureChainCost();
  EchoReduction();
  CaptureToUpload();
  Resampler();
  return 0;
}
