#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "engine_fixture.h"
#include "pulse_daemon.h"

namespace echona::testing {
namespace {

// Level of `freq` in the left channel of 48 kHz stereo blocks (Goertzel, per sample).
double ToneLevel(const std::vector<std::vector<int16_t>>& blocks, double freq) {
  double coeff = 2 * std::cos(2 * M_PI * freq / 48000), s1 = 0, s2 = 0;
  long n = 0;
  for (const auto& b : blocks)
    for (size_t i = 0; i < b.size(); i += 2, ++n) {
      double s = b[i] + coeff * s1 - s2;
      s2 = s1;
      s1 = s;
    }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / std::max<long>(n, 1);
}

TEST(PulseTest, EnginePlaysAToneAndHearsItThroughTheMonitor) {
  PulseDaemon daemon;
  if (!daemon.backend()) GTEST_SKIP() << "no PulseAudio daemon could be started";
  int render = 0, capture = 0;
  ASSERT_TRUE(daemon.backend()->CountEndpoints(&render, &capture));
  EXPECT_EQ(render, 1);
  EXPECT_EQ(capture, 1);  // the sine source; the sink's monitor does not count
  aurio::SetDeviceBackend(daemon.backend());

  Uploads uploads;
  Voices voices;
  long phase = 0;
  voices.source = [&](int ch, int16_t* block) {
    if (ch != 0) return false;
    Tone48(block, 1000, 8000, &phase);
    return true;
  };
  {
    Kp_AEC_Impl engine;
    engine.SetDownComCallBack(&Uploads::Captured, &uploads, &Voices::Play, &voices);
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine.aec_working(); }));
    engine.SetMicroCapture(1);
    engine.SetSysCapture(1);
    ASSERT_TRUE(engine.sys_capture());
    // A fresh null sink holds its first buffer for up to 2 s before it plays at the real
    // rate; from then on about 100 render passes and 100 uploads happen each second.
    ASSERT_TRUE(WaitUntil([&] { return engine.render_passes() >= 60; }, 20));
    size_t first = uploads.size();
    uint64_t passes = engine.render_passes();
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= first + 100; }, 20));
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 0.7);
    EXPECT_LT(seconds, 1.6);
    EXPECT_GT(engine.render_passes() - passes, 60u);
    ASSERT_EQ(engine.DeInit(), 0);
  }
  aurio::SetDeviceBackend(nullptr);
  std::vector<std::vector<int16_t>> tail;
  {
    std::lock_guard<std::mutex> lock(uploads.mutex);
    tail.assign(uploads.blocks.end() - 50, uploads.blocks.end());
  }
  double tone = ToneLevel(tail, 1000), off = ToneLevel(tail, 2300);
  // Played at 8000, through the resampler (0.89) and the system-sound scale (0.8).
  EXPECT_GT(tone, 3000) << "off-tone level " << off;
  EXPECT_LT(off, tone / 20);
}

TEST(PulseTest, EngineFollowsTheSoundServerAsItGoesAndComes) {
  auto daemon = std::make_unique<PulseDaemon>();
  if (!daemon->backend()) GTEST_SKIP() << "no PulseAudio daemon could be started";
  const std::string dir = daemon->dir();
  setenv("PULSE_SERVER", daemon->server().c_str(), 1);
  aurio::SetDeviceBackend(nullptr);  // the automatic choice, as in the program
  ASSERT_EQ(aurio::CurrentDeviceBackend()->Name(), "auto");
  corvane::ManualClock clock(1000);
  Kp_AEC_Impl engine;
  auto next_pass = [&] {
    uint64_t passes = engine.monitor_passes();
    clock.Advance(2000);
    return WaitUntil([&] { return engine.monitor_passes() > passes; });
  };
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine.aec_working(); }));

  daemon->Stop();  // the server goes away: no devices
  ASSERT_TRUE(next_pass());
  EXPECT_FALSE(engine.aec_working());

  PulseDaemon again(dir);  // and comes back on the same socket (the first keeps the folder)
  ASSERT_TRUE(again.backend());
  ASSERT_TRUE(next_pass());
  EXPECT_TRUE(engine.aec_working());
  ASSERT_EQ(engine.DeInit(), 0);
  unsetenv("PULSE_SERVER");
  aurio::SetDeviceBackend(nullptr);
}

TEST(PulseTest, NoServerMeansNoBackEnd) {
  EXPECT_EQ(aurio::MakePulseBackend("unix:/nonexistent/corvane-socket"), nullptr);
  auto null = aurio::MakeNullBackend();
  int r = 5, c = 5;
  ASSERT_TRUE(null->CountEndpoints(&r, &c));
  EXPECT_EQ(r + c, 0);
  EXPECT_EQ(null->OpenPlayback(aurio::StreamFormat{}, [](int16_t*, int) {}), nullptr);
}

}  // namespace
}  // namespace echona::testing
