#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "engine_fixture.h"
#include "pulse_daemon.h"

namespace echona::testing {
namespace {

// Level of `freq` in the left channel of 48 kHz stereo blocks (Goertzel, per sample).
// The level of `freq` in one block (left channel of 48 kHz stereo).
double BlockToneLevel(const std::vector<int16_t>& b, double freq) {
  double coeff = 2 * std::cos(2 * M_PI * freq / 48000), s1 = 0, s2 = 0;
  long n = 0;
  for (size_t i = 0; i < b.size(); i += 2, ++n) {
    double s = b[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return 2 * std::sqrt(std::max(power, 0.0)) / std::max<long>(n, 1);
}

// The median of the blocks' levels: each 10 ms block holds whole periods of the tones measured,
// and a block that came late or was lost on a busy machine breaks no phase across the others.
double ToneLevel(const std::vector<std::vector<int16_t>>& blocks, double freq) {
  std::vector<double> levels;
  for (const auto& b : blocks)
    levels.push_back(BlockToneLevel(b, freq));
  if (levels.empty()) return 0;
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  return levels[levels.size() / 2];
}

// A call in progress: channel 0 plays a 1000 Hz tone; the engine captures the microphone and
// the system sound.
struct Call {
  Uploads uploads;
  Voices voices;
  long phase = 0;
  Call() {
    voices.source = [this](int ch, int16_t* block) {
      if (ch != 0) return false;
      Tone48(block, 1000, 8000, &phase);
      return true;
    };
  }
  void Start(Kp_AEC_Impl& engine) {
    engine.SetDownComCallBack(&Uploads::Captured, &uploads, &Voices::Play, &voices);
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_TRUE(WaitUntil([&] { return engine.monitor_passes() >= 1 && engine.aec_working(); }));
    engine.SetMicroCapture(1);
    engine.SetSysCapture(1);
    ASSERT_TRUE(engine.sys_capture());
  }
};

TEST(PulseTest, EnginePlaysAToneAndHearsItThroughTheMonitor) {
  PulseDaemon daemon;
  if (!daemon.backend()) GTEST_SKIP() << "no PulseAudio daemon could be started";
  int render = 0, capture = 0;
  ASSERT_TRUE(daemon.backend()->CountEndpoints(&render, &capture));
  EXPECT_EQ(render, 1);
  EXPECT_EQ(capture, 1);  // the sine source; the sink's monitor does not count
  aurio::SetDeviceBackend(daemon.backend());

  Call call;
  Uploads& uploads = call.uploads;
  {
    Kp_AEC_Impl engine;
    ASSERT_NO_FATAL_FAILURE(call.Start(engine));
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
  ASSERT_TRUE(WaitUntil([&] { return engine.monitor_passes() >= 1 && engine.aec_working(); }));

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

// The speakers are removed in the middle of a call and come back: the engine falls back to
// plain microphone capture (the microphone keeps going up), stops the system sound that has
// nothing left to capture, and returns to echo-cancelled capture with the speakers.
TEST(PulseTest, EngineFollowsAPlaybackDeviceThatDisappears) {
  PulseDaemon daemon;
  if (!daemon.backend()) GTEST_SKIP() << "no PulseAudio daemon could be started";
  auto pactl = [&](const std::string& args) {
    std::string cmd = "pactl --server='" + daemon.server() + "' " + args + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
  };
  if (!pactl("info")) GTEST_SKIP() << "no pactl";
  aurio::SetDeviceBackend(daemon.backend());
  corvane::ManualClock clock(1000);
  Call call;
  Uploads& uploads = call.uploads;
  {
    Kp_AEC_Impl engine;
    auto next_pass = [&] {
      uint64_t passes = engine.monitor_passes();
      clock.Advance(2000);
      return WaitUntil([&] { return engine.monitor_passes() > passes; });
    };
    ASSERT_NO_FATAL_FAILURE(call.Start(engine));

    ASSERT_TRUE(pactl("unload-module module-null-sink"));
    ASSERT_TRUE(next_pass());
    EXPECT_FALSE(engine.aec_working());
    EXPECT_FALSE(engine.sys_capture());
    size_t before = uploads.size();
    EXPECT_TRUE(WaitUntil([&] { return uploads.size() >= before + 20; }));

    ASSERT_TRUE(pactl("load-module module-null-sink sink_name=s rate=48000 channels=2"));
    ASSERT_TRUE(next_pass());
    EXPECT_TRUE(engine.aec_working());
    EXPECT_TRUE(engine.sys_capture());  // still asked for: started again
    ASSERT_EQ(engine.DeInit(), 0);
  }
  aurio::SetDeviceBackend(nullptr);
}

// The sound server restarts between two device counts (the counts look unchanged): playback,
// microphone and system sound all come back on the new server.
TEST(PulseTest, EverythingComesBackAfterAQuickServerRestart) {
  auto daemon = std::make_unique<PulseDaemon>();
  if (!daemon->backend()) GTEST_SKIP() << "no PulseAudio daemon could be started";
  const std::string dir = daemon->dir();
  setenv("PULSE_SERVER", daemon->server().c_str(), 1);
  aurio::SetDeviceBackend(nullptr);  // the automatic choice, as in the program
  corvane::ManualClock clock(1000);
  Call call;
  Uploads& uploads = call.uploads;
  {
    Kp_AEC_Impl engine;
    ASSERT_NO_FATAL_FAILURE(call.Start(engine));
    // The played tone reaches the uploads through the system sound only (the microphone is a
    // 700 Hz source).
    auto tone_arrives = [&] {
      return WaitUntil(
          [&] {
            size_t n = uploads.size();
            return n > 0 && ToneLevel({uploads.at(n - 1)}, 1000) > 2000;
          },
          20);
    };
    ASSERT_TRUE(tone_arrives());

    daemon->Stop();
    PulseDaemon again(dir);
    ASSERT_TRUE(again.backend());
    uint64_t passes = engine.monitor_passes();
    clock.Advance(2000);
    ASSERT_TRUE(WaitUntil([&] { return engine.monitor_passes() > passes; }));
    EXPECT_TRUE(engine.aec_working());
    EXPECT_TRUE(engine.sys_capture());
    size_t before = uploads.size();
    ASSERT_TRUE(WaitUntil([&] { return uploads.size() > before; }));
    EXPECT_TRUE(tone_arrives());
    ASSERT_EQ(engine.DeInit(), 0);
  }
  unsetenv("PULSE_SERVER");
  aurio::SetDeviceBackend(nullptr);
}

// A sound server that hangs is given up on after a few seconds rather than the library's
// 30 s, so the device monitor and the engine's stop do not wait on it.
TEST(PulseTest, AServerThatHangsIsGivenUpOn) {
  PulseDaemon daemon;
  if (!daemon.backend()) GTEST_SKIP() << "no PulseAudio daemon could be started";
  auto backend = daemon.backend();
  daemon.Pause();
  auto start = std::chrono::steady_clock::now();
  int r = 0, c = 0;
  EXPECT_FALSE(backend->CountEndpoints(&r, &c));  // every wait on the server is bounded alike
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 20);  // far from the library's own 30 s
  daemon.Resume();
  EXPECT_TRUE(backend->CountEndpoints(&r, &c));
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
