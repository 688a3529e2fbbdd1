// The voice object over a real engine, fake devices and a simulated clock: what the client
// sees, block by block.
#include <gtest/gtest.h>

#include <cmath>

#include "../../echona/tests/engine_fixture.h"
#include "test_engine_api.h"
#include "voice_context.h"

namespace sonra {
namespace {

using echona::Kp_AEC_Impl;
using echona::testing::WaitUntil;

using testing::TestEngine;
using testing::TestEngineApi;

struct Client {
  std::mutex mutex;
  std::vector<uint64_t> upload_ticks;
  std::vector<int32_t> upload_sizes;
  std::atomic<int> requests{0};
  VoiceContext* voice = nullptr;
  long phase = 0;
  std::atomic<bool> play_tone{true};
};
Client* g_client = nullptr;

void OnUpload(const char*, int32_t len) {
  std::lock_guard<std::mutex> lock(g_client->mutex);
  g_client->upload_ticks.push_back(corvane::TickMs64());
  g_client->upload_sizes.push_back(len);
}

// The client answers each request with 20 ms of decoded audio for channel 0.
void OnRequest() {
  Client* c = g_client;
  if (c->play_tone && c->voice) {
    int16_t block[1920];
    echona::testing::Tone48(block, 600, 6000, &c->phase);
    echona::testing::Tone48(block + 960, 600, 6000, &c->phase);
    c->voice->Play(0, reinterpret_cast<const char*>(block), 3840);
  }
  c->requests++;
}

class VoiceEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = std::make_shared<aurio::FakeDeviceBackend>(1, 1);
    aurio::SetDeviceBackend(dev);
    engine = std::make_unique<Kp_AEC_Impl>();
    TestEngine() = engine.get();
    g_client = &client;
    voice = std::make_unique<VoiceContext>(TestEngineApi());
    client.voice = voice.get();
    ASSERT_TRUE(voice->Init(&OnUpload, &OnRequest));
    ASSERT_TRUE(WaitUntil([&] { return engine->monitor_passes() >= 1 && engine->aec_working(); }));
  }
  void TearDown() override {
    engine.reset();  // stops the render and upload threads first
    voice.reset();
    aurio::SetDeviceBackend(nullptr);
  }
  void PushMic() {
    int16_t b[160];
    for (int i = 0; i < 160; ++i)
      b[i] = static_cast<int16_t>(2000 * std::sin(2 * M_PI * 300 * (mic_phase + i) / 16000.0));
    mic_phase += 160;
    ASSERT_TRUE(dev->Push(aurio::Source::kMicrophone, b));
  }
  // The device plays one 10 ms block and waits for the engine to answer its request, when it
  // made one (with three blocks waiting it asks for none).
  void PullPlayback(int16_t* out) {
    const uint64_t before = engine->render_passes();
    const uint64_t asked = engine->play_requests();
    ASSERT_TRUE(dev->Pull(out));
    if (engine->play_requests() == asked) return;
    ASSERT_TRUE(WaitUntil([&] { return engine->render_passes() > before; }));
  }

  corvane::ManualClock clock{5000};
  std::shared_ptr<aurio::FakeDeviceBackend> dev;
  std::unique_ptr<Kp_AEC_Impl> engine;
  std::unique_ptr<VoiceContext> voice;
  Client client;
  long mic_phase = 0;
};

TEST_F(VoiceEngineTest, TwentyMillisecondUploadsAndRequestsAtTheDevicePace) {
  voice->SetMicroCapture(true);
  int16_t out[320];
  double played = 0;
  for (int step = 1; step <= 100; ++step) {  // 1 s of device time
    clock.Advance(10);
    PushMic();
    PullPlayback(out);
    if (step % 2 == 0) {
      ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(client.mutex);
        return client.upload_sizes.size() >= static_cast<size_t>(step / 2);
      })) << step;
      // The request thread wakes on an auto-reset event: let it answer this wake before the
      // next one, as it has 20 ms to on a real device.
      ASSERT_TRUE(WaitUntil([&] { return client.requests.load() >= 1 + step / 2; })) << step;
    }
    if (step > 50)
      for (int i = 0; i < 320; ++i)
        played += double(out[i]) * out[i];
  }
  // Requests come from the voice library's own thread: let it catch up before counting.
  const int expected_requests = 1 + (100 + 2) / 2;
  WaitUntil([&] { return client.requests.load() >= expected_requests - 1; });
  std::lock_guard<std::mutex> lock(client.mutex);
  ASSERT_EQ(client.upload_sizes.size(), 50u);
  for (int32_t len : client.upload_sizes)
    EXPECT_EQ(len, 3840);
  // One upload per 20 ms of device time.
  for (size_t i = 1; i < client.upload_ticks.size(); ++i)
    EXPECT_EQ(client.upload_ticks[i] - client.upload_ticks[i - 1], 20u) << i;
  // One request at start, then one per two channel-0 pulls (the first two were asked for by
  // the device before it started playing).
  EXPECT_NEAR(client.requests.load(), expected_requests, 1);
  // The client's audio reaches the speakers.
  double rms = std::sqrt(played / (50 * 320));
  EXPECT_GT(rms, 6000 * 0.89 / std::sqrt(2.0) * 0.8);
}

TEST_F(VoiceEngineTest, FourChannelsAreMixedWithClipping) {
  client.play_tone = false;
  std::vector<int16_t> dc(960, 10000);
  int16_t out[320];
  // Let the blocks asked for at start go through before the channels are filled.
  for (int i = 0; i < 3; ++i)
    PullPlayback(out);
  ASSERT_TRUE(WaitUntil([&] {
    uint64_t p = engine->render_passes();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return engine->render_passes() == p;
  }));
  for (int round = 0; round < 10; ++round) {
    for (uint16_t ch = 0; ch < 4; ++ch)
      ASSERT_TRUE(voice->Play(ch, reinterpret_cast<const char*>(dc.data()), 1920));
    PullPlayback(out);
  }
  // 4 x 10000 clips at 32767 before the 48 to 16 kHz filter (gain 0.89).
  for (int i = 0; i < 320; ++i) {
    EXPECT_GE(out[i], 29000) << i;
    EXPECT_LE(out[i], 29300) << i;
  }
  EXPECT_FALSE(voice->Play(0, nullptr, 0) == false);  // refused silently, still true
}

}  // namespace
}  // namespace sonra
