#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "aurio/aurio.h"
#include "engine_fixture.h"

namespace echona::testing {
namespace {

using aurio::Source;

TEST_F(EngineTest, MicrophoneBlocksBecomeTenMillisecondStereoUploads) {
  MakeEngine(1, 1);
  Start();
  ASSERT_TRUE(engine->aec_working());
  engine->SetMicroCapture(1);
  // 400 ms at the device's pace: each 20 ms block goes up as two 10 ms blocks.
  for (size_t i = 1; i <= 40; ++i) {
    ASSERT_TRUE(PushMic());
    if (i % 2 == 0) {
      ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= i; })) << i;
    }
  }
  EXPECT_EQ(uploads.size(), 40u);
  for (size_t b = 0; b < uploads.size(); ++b) {
    auto block = uploads.at(b);
    ASSERT_EQ(block.size(), 960u);
    for (int f = 0; f < 480; ++f)
      ASSERT_EQ(block[2 * f], block[2 * f + 1]);
  }
  // Something of the tone comes through once the chain has settled.
  auto last = uploads.at(39);
  EXPECT_GT(BlockPower(last.data(), 960), 100u);
}

TEST_F(EngineTest, MicrophoneOffUploadsNothing) {
  MakeEngine(1, 1);
  Start();
  engine->SetMicroCapture(0);
  for (int i = 0; i < 10; ++i)
    PushMic();
  engine->SetMicroCapture(1);
  for (int i = 0; i < 2; ++i)
    PushMic();
  ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= 2; }));
  EXPECT_EQ(uploads.size(), 2u);
  EXPECT_EQ(engine->queued_packets(), 0);
}

TEST_F(EngineTest, QueueDropsWhenFullAndQuietBlocksFromEight) {
  MakeEngine(0, 0);
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool open = false;
  std::atomic<bool> inside{false};
  uploads.gate = [&] {
    inside = true;
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_cv.wait(lock, [&] { return open; });
  };
  Start();
  engine->SetMicroCapture(1);
  std::vector<int16_t> loud(960, 300), quiet(960, 199), edge(960, 200);
  auto put = [&](std::vector<int16_t>& v) {
    return engine->PutRecordData(v.data(), 480, 4, 2, 48000, 0, 0, 0, 0, nullptr);
  };
  ASSERT_EQ(put(loud), 0);
  ASSERT_TRUE(WaitUntil([&] { return inside.load(); }));  // the upload thread holds one
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(put(loud), 0);
  EXPECT_EQ(engine->queued_packets(), 8);
  put(quiet);  // power 199 with 8 queued: deleted
  EXPECT_EQ(engine->queued_packets(), 8);
  put(edge);  // power 200: queued
  EXPECT_EQ(engine->queued_packets(), 9);
  for (int i = 0; i < 5; ++i)
    put(loud);
  EXPECT_EQ(engine->queued_packets(), 12);  // the 13th and later are dropped
  // A block of any other size is refused rather than read past its end.
  std::vector<int16_t> small(882, 300);
  EXPECT_EQ(engine->PutRecordData(small.data(), 441, 4, 2, 44100, 0, 0, 0, 0, nullptr), -1);
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
  }
  gate_cv.notify_all();
  ASSERT_TRUE(WaitUntil([&] { return uploads.size() == 13; }));
  EXPECT_EQ(uploads.at(9)[0], 200);
}

TEST_F(EngineTest, RecordEntryNeedsARunningEngineAndCallbacks) {
  MakeEngine(0, 0);
  std::vector<int16_t> v(960, 1000);
  engine->SetDownComCallBack(&Uploads::Captured, &uploads, &Voices::Play, &voices);
  EXPECT_EQ(engine->PutRecordData(v.data(), 480, 4, 2, 48000, 0, 0, 0, 0, nullptr), -1);
  Start();
  EXPECT_EQ(engine->PutRecordData(v.data(), 480, 4, 2, 48000, 0, 0, 0, 0, nullptr), 0);  // mic off
  EXPECT_EQ(engine->queued_packets(), 0);
  EXPECT_EQ(engine->Init(), 0);  // already running: nothing changes
  EXPECT_EQ(engine->DeInit(), 0);
  EXPECT_EQ(engine->DeInit(), 0);
  EXPECT_EQ(engine->PutRecordData(v.data(), 480, 4, 2, 48000, 0, 0, 0, 0, nullptr), -1);
}

TEST_F(EngineTest, RenderPacesItselfEveryTenMillisecondsWithoutAurio) {
  MakeEngine(0, 0);
  Start();
  ASSERT_FALSE(engine->aec_working());
  ASSERT_TRUE(WaitUntil([&] { return engine->render_passes() >= 1; }));
  uint64_t start = engine->render_passes();
  for (int i = 1; i <= 100; ++i) {
    clock.Advance(10);
    ASSERT_TRUE(WaitUntil([&] { return engine->render_passes() >= start + i; })) << i;
  }
  // 1 s of ticks: 100 passes, each pulling all four channels once.
  EXPECT_EQ(engine->render_passes(), start + 100);
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(voices.pulls[c].load(), static_cast<int>(start + 100));
}

TEST_F(EngineTest, AurioPlaybackIsBandLimitedAndPacedByRequests) {
  MakeEngine(1, 1);
  long phase = 0;
  std::atomic<double> freq{1000};
  voices.source = [&](int ch, int16_t* block) {
    if (ch != 0) return false;
    Tone48(block, freq.load(), 10000, &phase);
    return true;
  };
  Start();
  ASSERT_TRUE(engine->aec_working());
  aurio::StreamFormat f;
  ASSERT_TRUE(dev->PlaybackFormat(&f));
  EXPECT_EQ(f.rate, 16000);
  EXPECT_EQ(f.channels, 2);
  // Each pull plays a block the engine has made (never a silent one, however late the render
  // thread runs) and asks for the next one.
  uint64_t pulls = 0;
  auto level = [&](int blocks) {
    double e = 0;
    int16_t out[320];
    for (int b = 0; b < blocks; ++b) {
      EXPECT_TRUE(WaitUntil([&] { return engine->blocks_to_aurio() > pulls; }))
          << "no block waiting before pull " << pulls << " (" << engine->blocks_to_aurio() << " made)";
      EXPECT_TRUE(dev->Pull(out));
      ++pulls;
      if (b < 10) continue;
      for (int i = 0; i < 320; ++i)
        e += double(out[i]) * out[i];
    }
    return std::sqrt(e / ((blocks - 10) * 320));
  };
  double pass = level(60);
  EXPECT_GT(pass, 0.85 * 10000 / std::sqrt(2.0) * 0.89 * 0.8);
  freq = 11000;  // would fold to 5 kHz if the mix were simply decimated
  double alias = level(60);
  EXPECT_LT(alias, pass / 100) << "pass " << pass << " alias " << alias;
  // The clock stood still: every block was made for a request, a few ahead of the device at most.
  EXPECT_LE(engine->blocks_to_aurio(), pulls + 3);
  // The last request may still be served: the generator's state ends with this test.
  std::lock_guard<std::mutex> lock(voices.mutex);
  voices.source = nullptr;
}

// The blocks Aurio asks for while it starts are its cushion against a late render pass:
// they are made and waiting before the device plays its first block.
TEST_F(EngineTest, BlocksAskedForAtAurioStartAreMade) {
  MakeEngine(1, 1);
  long phase = 0;
  voices.source = [&](int ch, int16_t* block) { return ch == 0 && (Tone48(block, 500, 8000, &phase), true); };
  Start();
  ASSERT_TRUE(WaitUntil([&] { return engine->blocks_to_aurio() >= 2; }));
  int16_t out[320];
  for (int b = 0; b < 2; ++b) {
    ASSERT_TRUE(dev->Pull(out));  // no waiting for the engine: the blocks are there already
    double level = 0;
    for (int k = 0; k < 320; ++k)
      level += std::abs(out[k]);
    EXPECT_GT(level, 0) << b;
  }
}

TEST_F(EngineTest, SystemCaptureWithAecModeSilencesTheLeftPlayback) {
  MakeEngine(1, 1);
  long phase = 0;
  voices.source = [&](int ch, int16_t* block) { return ch == 0 && (Tone48(block, 500, 8000, &phase), true); };
  Start();
  engine->SetAecMode(1);
  engine->SetSysCapture(1);
  ASSERT_TRUE(engine->sys_capture());
  int16_t out[320];
  double right = 0;
  // The blocks made before the switch leave the queue. A pull asks for a block only while the
  // queue is below its working depth: when the engine answered the start's requests late, the
  // queue is deeper for a while and a pull asks for nothing.
  for (int b = 0; b < 20; ++b) {
    const uint64_t before = engine->render_passes();
    const uint64_t asked = engine->play_requests();
    ASSERT_TRUE(dev->Pull(out));
    if (engine->play_requests() > asked)
      ASSERT_TRUE(WaitUntil([&] { return engine->render_passes() > before; })) << "block " << b;
  }
  for (int b = 0; b < 5; ++b) {
    dev->Pull(out);
    for (int k = 0; k < 320; k += 2) {
      ASSERT_EQ(out[k], 0);
      right += std::abs(out[k + 1]);
    }
  }
  EXPECT_GT(right, 0);
}

TEST_F(EngineTest, SystemSoundAloneIsScaledAndUploaded) {
  MakeEngine(1, 1);
  Start();
  engine->SetAecMode(1);
  engine->SetSysCapture(1);
  std::vector<int16_t> sys(960);
  for (int f = 0; f < 480; ++f) {
    sys[2 * f] = static_cast<int16_t>(f % 2 ? -7 : 9);
    sys[2 * f + 1] = 1000;
  }
  ASSERT_TRUE(dev->Push(Source::kSystemSound, sys.data()));
  ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= 1; }));
  auto up = uploads.at(0);
  EXPECT_EQ(up[0], 7);   // 9 x 8 / 10
  EXPECT_EQ(up[2], -5);  // -7 x 8 / 10, toward zero
  for (int f = 0; f < 480; ++f)
    ASSERT_EQ(up[2 * f + 1], up[2 * f]);  // right = left
  engine->SetAecMode(0);
  ASSERT_TRUE(dev->Push(Source::kSystemSound, sys.data()));
  ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= 2; }));
  EXPECT_EQ(uploads.at(1)[1], 800);
}

TEST_F(EngineTest, MicrophoneIsMixedWithSystemSound) {
  MakeEngine(1, 1);
  Start();
  engine->SetMicroCapture(1);
  engine->SetSysCapture(1);
  engine->SetOnlineSysCapture(1);
  std::vector<int16_t> mic(960, 100), sys(960);
  for (int f = 0; f < 480; ++f) {
    sys[2 * f] = 1000;
    sys[2 * f + 1] = 5000;
  }
  // The packet waits for the system block, then both go up as one.
  ASSERT_EQ(engine->PutRecordData(mic.data(), 480, 4, 2, 48000, 0, 0, 0, 0, nullptr), 0);
  ASSERT_TRUE(dev->Push(Source::kSystemSound, sys.data()));
  ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= 1; }));
  auto up = uploads.at(0);
  EXPECT_EQ(up[0], 900);  // 100 + 1000 x 0.8
  EXPECT_EQ(up[1], 900);  // the right channel takes the left one's system sound
  engine->SetOnlineSysCapture(0);
  ASSERT_EQ(engine->PutRecordData(mic.data(), 480, 4, 2, 48000, 0, 0, 0, 0, nullptr), 0);
  ASSERT_TRUE(dev->Push(Source::kSystemSound, sys.data()));
  ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= 2; }));
  EXPECT_EQ(uploads.at(1)[0], 900);
  EXPECT_EQ(uploads.at(1)[1], 4100);
}

TEST_F(EngineTest, MicrophoneIsNotLostWhileSystemSoundIsSilent) {
  // Loopback devices deliver nothing while nothing plays: the microphone must still go up.
  MakeEngine(1, 1);
  Start();
  engine->SetMicroCapture(1);
  engine->SetSysCapture(1);
  ASSERT_TRUE(engine->sys_capture());
  // 400 ms at the device's pace: at most one 20 ms block is held back.
  for (size_t i = 1; i <= 40; ++i) {
    ASSERT_TRUE(PushMic());
    if (i % 2 == 0 && i > 2) {
      ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= i - 2; })) << i;
    }
  }
  EXPECT_LE(engine->queued_packets(), 2);
}

TEST_F(EngineTest, DeviceMonitorRebuildsOnEndpointChanges) {
  MakeEngine(1, 1);
  Start();
  aurio::StreamFormat f;
  ASSERT_TRUE(dev->OpenFormat(Source::kMicrophone, &f));
  EXPECT_EQ(f.frames_per_block, 160);  // Aurio's echo-cancelled capture
  engine->SetSysCapture(1);
  ASSERT_TRUE(engine->sys_capture());
  uint64_t rebuilds = engine->rebuilds();
  auto next_pass = [&] {
    uint64_t passes = engine->monitor_passes();
    clock.Advance(2000);
    return WaitUntil([&] { return engine->monitor_passes() > passes; });
  };
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(engine->rebuilds(), rebuilds);  // unchanged endpoints: nothing happens

  dev->SetEndpoints(1, 0);  // microphone unplugged
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(engine->rebuilds(), rebuilds + 1);
  EXPECT_TRUE(engine->aec_working());
  EXPECT_FALSE(dev->OpenFormat(Source::kMicrophone, &f));
  EXPECT_TRUE(dev->PlaybackFormat(&f));
  EXPECT_FALSE(engine->sys_capture());

  dev->SetEndpoints(0, 1);  // playback unplugged, microphone back: plain capture
  ASSERT_TRUE(next_pass());
  EXPECT_FALSE(engine->aec_working());
  ASSERT_TRUE(dev->OpenFormat(Source::kMicrophone, &f));
  EXPECT_EQ(f.rate, 16000);
  EXPECT_EQ(f.frames_per_block, 320);
  EXPECT_FALSE(dev->PlaybackFormat(&f));
  engine->SetMicroCapture(1);
  int16_t b[320] = {};
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(dev->Push(Source::kMicrophone, b));
  ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= 6; }));

  dev->SetEndpoints(1, 1);
  engine->SetSysCapture(1);  // asked again: restarted by the rebuild
  ASSERT_TRUE(next_pass());
  EXPECT_TRUE(engine->aec_working());
  EXPECT_TRUE(engine->sys_capture());

  uint64_t before = engine->rebuilds();
  __atomic_store_n(&g_is_aurio_switch_to_wave, 1, __ATOMIC_SEQ_CST);
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(engine->rebuilds(), before + 1);
  EXPECT_EQ(__atomic_load_n(&g_is_aurio_switch_to_wave, __ATOMIC_SEQ_CST), 0);

  dev->SetCountFails(true);  // a failed count keeps the last state
  ASSERT_TRUE(next_pass());
  EXPECT_EQ(engine->rebuilds(), before + 1);
  EXPECT_TRUE(engine->aec_working());
}

TEST_F(EngineTest, SystemCaptureSwitch) {
  MakeEngine(1, 1);
  Start();
  int opened = dev->opened_captures();
  engine->SetSysCapture(1);
  EXPECT_EQ(dev->opened_captures(), opened + 1);
  engine->SetSysCapture(1);  // already running: ignored
  EXPECT_EQ(dev->opened_captures(), opened + 1);
  engine->SetSysCapture(0);
  aurio::StreamFormat f;
  EXPECT_FALSE(dev->OpenFormat(Source::kSystemSound, &f));
  dev->SetOpenFails(true, false);
  engine->SetSysCapture(1);
  EXPECT_FALSE(engine->sys_capture());
  // With capture off the callback writes nothing into the ring.
  int16_t block[960] = {};
  engine->OnSystemSound(block, 1920);
  EXPECT_EQ(uploads.size(), 0u);
}

TEST_F(EngineTest, SystemCaptureAskedBeforeInitStartsWithTheEngine) {
  MakeEngine(1, 1);
  engine->SetSysCapture(1);  // not running yet: only the wish is kept
  aurio::StreamFormat f;
  EXPECT_FALSE(dev->OpenFormat(Source::kSystemSound, &f));
  Start();
  EXPECT_TRUE(engine->sys_capture());
  ASSERT_TRUE(dev->OpenFormat(Source::kSystemSound, &f));
  EXPECT_EQ(f.rate, 48000);
  EXPECT_EQ(f.frames_per_block, 480);
}

TEST_F(EngineTest, DeInitStopsEveryThreadAndDevice) {
  MakeEngine(1, 1);
  Start();
  engine->SetSysCapture(1);
  ASSERT_EQ(engine->DeInit(), 0);
  aurio::StreamFormat f;
  EXPECT_FALSE(dev->OpenFormat(Source::kMicrophone, &f));
  EXPECT_FALSE(dev->OpenFormat(Source::kSystemSound, &f));
  EXPECT_FALSE(dev->PlaybackFormat(&f));
  uint64_t passes = engine->monitor_passes();
  clock.Advance(10000);
  EXPECT_EQ(engine->monitor_passes(), passes);
  // Started again, it rebuilds the devices at once.
  ASSERT_EQ(engine->Init(), 0);
  ASSERT_TRUE(WaitUntil([&] { return engine->aec_working(); }));
}

TEST_F(EngineTest, DevicePlayPath) {
  MakeEngine(0, 0);
  long phase = 0;
  voices.source = [&](int ch, int16_t* block) {
    Tone48(block, 1000, ch == 0 ? 4000 : 0, &phase);
    return true;
  };
  std::vector<int16_t> out(960, 77);
  int32_t n = -1;
  EXPECT_EQ(engine->GetPlayData(480, 4, 2, 48000, out.data(), &n), -1);  // no callbacks
  Start();
  int pulls = voices.pulls[0];
  EXPECT_EQ(engine->GetPlayData(480, 4, 2, 48000, out.data(), &n), 0);
  EXPECT_EQ(n, 960);
  EXPECT_EQ(out, std::vector<int16_t>(960, 0));
  EXPECT_GE(voices.pulls[0] - pulls, 1);
  engine->SetAecMode(1);
  engine->SetOnlineSysCapture(1);
  EXPECT_EQ(engine->GetPlayData(480, 4, 2, 48000, out.data(), &n), 0);
  EXPECT_EQ(n, 960);
  bool any = false;
  for (int f = 0; f < 480; ++f)
    any |= out[2 * f] != 0;
  EXPECT_TRUE(any);
  EXPECT_EQ(engine->GetPlayData(441, 4, 2, 44100, out.data(), &n), 0);
  EXPECT_EQ(n, 882);
  EXPECT_EQ(engine->GetPlayData(100, 4, 2, 10000, out.data(), &n), -1);
}

// Gain control raises only the blocks Aurio marks as voice: the same quiet talk comes out
// louder when marked as voice than when not.
TEST_F(EngineTest, OnlyVoiceBlocksAreGainControlled) {
  auto level = [](bool voice) {
    Uploads up;
    Voices none;
    Kp_AEC_Impl e;
    e.SetDownComCallBack(&Uploads::Captured, &up, &Voices::Play, &none);
    EXPECT_EQ(e.Init(), 0);
    e.SetMicroCapture(1);
    const int blocks = 100;
    for (int b = 0; b < blocks; ++b) {
      int16_t s[320];
      for (int i = 0; i < 320; ++i) {
        int n = b * 320 + i;
        double syllable = (n / 3200) % 2 ? 1.0 : 0.3;  // 200 ms up, 200 ms down
        s[i] = static_cast<int16_t>(300 * syllable * std::sin(2 * M_PI * 300 * n / 16000.0));
      }
      s[0] = static_cast<int16_t>((s[0] & ~1) | (voice ? 1 : 0));
      s[1] = static_cast<int16_t>(s[1] & ~1);
      g_win7_get_aec_callback(s, 320, 0, &e);
      EXPECT_TRUE(WaitUntil([&] { return up.size() >= static_cast<size_t>(2 * (b + 1)); }));
    }
    double energy = 0;
    for (size_t k = up.size() / 2; k < up.size(); ++k)
      for (int16_t v : up.at(k))
        energy += double(v) * v;
    e.DeInit();
    return energy;
  };
  MakeEngine(0, 0);
  double voiced = level(true), unvoiced = level(false);
  EXPECT_GT(voiced, 2 * unvoiced) << voiced << " vs " << unvoiced;
}

void FeedBrokenVoiceFlag() {
  Kp_AEC_Impl e;
  e.SetMicroCapture(1);
  int16_t s[320] = {};
  s[1] = 1;  // flag 2: the device library broke its contract
  g_win7_get_aec_callback(s, 320, 0, &e);
}

TEST(EngineDeathTest, BrokenVoiceFlagStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FeedBrokenVoiceFlag(), ::testing::ExitedWithCode(3),
              "tvp_assert fail: file=Kp_Aec_Impl; line=182");
}

TEST_F(EngineTest, WrongBlockSizesAreDropped) {
  MakeEngine(0, 0);
  Start();
  engine->SetMicroCapture(1);
  int16_t s[320] = {};
  g_win7_get_aec_callback(s, 319, 0, engine.get());
  char bytes[640] = {};
  g_WaveIn_RecvMicData(bytes, 639);
  EXPECT_EQ(engine->queued_packets(), 0);
  EXPECT_EQ(uploads.size(), 0u);
  g_WaveIn_RecvMicData(bytes, 640);
  ASSERT_TRUE(WaitUntil([&] { return uploads.size() == 2; }));
}

namespace {
// The recorded phrase (2 s of 16 kHz mono speech).
std::vector<int16_t> Speech() {
  std::ifstream file(ECHONA_SPEECH_FIXTURE, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<int16_t> speech(bytes.size() / 2);
  std::memcpy(speech.data(), bytes.data(), speech.size() * 2);
  return speech;
}

// Goertzel power of `freq` over the samples (per sample).
double TonePower(const std::vector<double>& x, double freq, double rate) {
  const double w = 2 * M_PI * freq / rate, c = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - c * s1 * s2) / (x.size() * x.size() / 4.0);
}
}  // namespace

// The microphone chain as the engine runs it (high-pass filter, aggressive noise suppressor and
// adaptive gain controller with its limiter on 10 ms halves, then up to 48 kHz stereo) over a
// recorded phrase in steady noise with a 50 Hz hum: one second of noise alone, the phrase spoken
// quietly, then spoken loudly. The hum is filtered out, the noise alone is pressed down hard, the
// quiet voice stands out further from the noise and comes out louder, and the loud one is held
// well below full scale.
TEST_F(EngineTest, MicrophoneChainOverRecordedSpeechInNoise) {
  const std::vector<int16_t> speech = Speech();
  ASSERT_EQ(speech.size(), 32000u) << ECHONA_SPEECH_FIXTURE;
  constexpr int kLead = 16000, kQuiet = 16000 + 32000;
  const int total = kQuiet + 32000;
  std::vector<int> clean(total, 0);
  std::vector<int16_t> input(total);
  uint32_t seed = 7;
  for (int i = 0; i < total; ++i) {
    if (i >= kLead && i < kQuiet) clean[i] = speech[i - kLead] / 8;  // a quiet voice
    if (i >= kQuiet) clean[i] = speech[i - kQuiet] * 3 / 2;          // a loud one
    seed = seed * 1664525u + 1013904223u;
    const int noise = static_cast<int32_t>(seed >> 16) % 801 - 400;
    const int hum = static_cast<int>(600 * std::sin(2 * M_PI * 50 * i / 16000.0));
    input[i] = static_cast<int16_t>(std::clamp(clean[i] + noise + hum, -32768, 32767));
  }

  MakeEngine(0, 1);  // a microphone and no playback device: the chain without echo cancelling
  Start();
  ASSERT_FALSE(engine->aec_working());
  engine->SetMicroCapture(1);
  std::vector<int32_t> levels;  // the level the gain controller asks for, every 100 ms
  for (int b = 0; b < total / 320; ++b) {
    ASSERT_TRUE(dev->Push(aurio::Source::kMicrophone, &input[b * 320]));
    ASSERT_TRUE(WaitUntil([&] { return uploads.size() >= 2u * (b + 1); })) << b;
    if (b % 5 == 4) levels.push_back(engine->suggested_mic_level());
  }

  ASSERT_EQ(uploads.size(), 2u * (total / 320));
  // One channel of the uploads, three output samples to each input sample.
  std::vector<double> out;
  for (size_t u = 0; u < uploads.size(); ++u) {
    const std::vector<int16_t> block = uploads.at(u);
    for (int f = 0; f < 480; ++f)
      out.push_back(block[2 * f]);
  }

  auto energy = [](const auto& v, size_t from, size_t to) {
    double e = 0;
    for (size_t i = from; i < to; ++i)
      e += double(v[i]) * v[i];
    return e / (to - from);
  };
  std::vector<double> inLead(input.begin() + kLead / 2, input.begin() + kLead);
  std::vector<double> outLead(out.begin() + 3 * kLead / 2, out.begin() + 3 * kLead);
  const double humIn = TonePower(inLead, 50, 16000), humOut = TonePower(outLead, 50, 48000);
  const double noiseIn = energy(input, kLead / 2, kLead), noiseOut = energy(out, 3 * kLead / 2, 3 * kLead);
  // 20 ms frames of the quiet phrase: speech where the clean phrase is loud, noise where silent.
  double inSpeech = 0, outSpeech = 0, inNoise = 0, outNoise = 0;
  for (int b = kLead; b < kQuiet; b += 320) {
    const double c = energy(clean, b, b + 320);
    const double x = energy(input, b, b + 320), y = energy(out, 3 * b, 3 * (b + 320));
    if (c > 400.0 * 400.0) inSpeech += x, outSpeech += y;
    if (c < 20.0 * 20.0) inNoise += x, outNoise += y;
  }
  int peak = 0, clipped = 0;
  for (size_t i = 3 * kQuiet; i < out.size(); ++i) {
    peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    clipped += std::abs(out[i]) >= 32767;
  }
  const double loudIn = energy(input, kQuiet, total), loudOut = energy(out, 3 * kQuiet, out.size());
  const double snrIn = 10 * std::log10(inSpeech / inNoise);
  const double snrOut = 10 * std::log10(outSpeech / std::max(outNoise, 1.0));
  std::printf(
      "hum %.1f dB, lead-in noise %.1f dB, quiet speech %+.1f dB, contrast %.1f -> %.1f dB, "
      "loud %+.1f dB, peak %d, clipped %d\n",
      10 * std::log10(humOut / humIn), 10 * std::log10(noiseOut / noiseIn),
      10 * std::log10(outSpeech / inSpeech), snrIn, snrOut, 10 * std::log10(loudOut / loudIn), peak, clipped);
  EXPECT_LT(humOut, humIn / 250) << "the 50 Hz hum lost less than 24 dB";
  EXPECT_LT(noiseOut, noiseIn / 63) << "the noise alone lost less than 18 dB";
  EXPECT_GT(snrOut, snrIn + 12);
  EXPECT_GT(outSpeech, inSpeech * 1.5) << "the quiet voice was not raised";
  EXPECT_LT(peak, 26000) << "the loud voice was not held below full scale";
  EXPECT_EQ(clipped, 0);
  // Told the microphone is at level 0 of 0..255, the controller asks for a low level of that
  // range (the device's level is left alone).
  ASSERT_FALSE(levels.empty());
  const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
  EXPECT_GT(*low, 20);
  EXPECT_LT(*high, 64);
}

}  // namespace
}  // namespace echona::testing
