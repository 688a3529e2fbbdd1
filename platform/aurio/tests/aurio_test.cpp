#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "aurio/aurio.h"
#include "aurio/device_backend.h"

namespace {

using aurio::FakeDeviceBackend;
using aurio::Source;

std::vector<std::vector<int16_t>> g_blocks;
std::atomic<int> g_requests{0};
std::vector<int32_t> g_sizes;

void OnCapture(int16_t* s, int16_t count, uint8_t reserved, void* ctx) {
  EXPECT_EQ(reserved, 0);
  EXPECT_EQ(ctx, &g_blocks);
  g_blocks.emplace_back(s, s + count);
}
void OnRequest(int32_t) {
  g_requests++;
}
void OnSystem(int16_t*, int32_t bytes) {
  g_sizes.push_back(bytes);
}
void OnInlet(char*, int32_t bytes) {
  g_sizes.push_back(bytes);
}

class AurioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dev = std::make_shared<FakeDeviceBackend>(1, 1);
    aurio::SetDeviceBackend(dev);
    g_blocks.clear();
    g_sizes.clear();
    g_requests = 0;
  }
  void TearDown() override {
    Aurio_Uninit();
    capRender_uninit();
    fnInlet_UnInit();
    aurio::SetDeviceBackend(nullptr);
  }
  std::shared_ptr<FakeDeviceBackend> dev;
};

TEST_F(AurioTest, CaptureComesInTwentyMillisecondBlocksWithTheVoiceFlag) {
  ASSERT_NE(Aurio_Init(0, &OnCapture, &g_blocks), 0);
  ASSERT_NE(Aurio_AddPlayChannel(0, &OnRequest), 0);
  ASSERT_NE(Aurio_Start(1), 0);
  EXPECT_EQ(g_requests.load(), 2);  // asked ahead of the device
  std::vector<int16_t> frame(160);
  for (int f = 0; f < 200; ++f) {
    for (int i = 0; i < 160; ++i)  // odd values everywhere: the flag bits must be set by Aurio
      frame[i] = static_cast<int16_t>(2 * static_cast<int>(8000 * std::sin(0.2 * (f * 160 + i))) + 1);
    ASSERT_TRUE(dev->Push(Source::kMicrophone, frame.data()));
  }
  ASSERT_EQ(g_blocks.size(), 100u);
  int voiced = 0;
  for (auto& b : g_blocks) {
    ASSERT_EQ(b.size(), 320u);
    EXPECT_EQ(b[1] & 1, 0);
    voiced += b[0] & 1;
  }
  EXPECT_GT(voiced, 0);
}

TEST_F(AurioTest, PlaybackServesQueuedBlocksAndAsksForMore) {
  ASSERT_NE(Aurio_Init(0, &OnCapture, &g_blocks), 0);
  Aurio_AddPlayChannel(0, &OnRequest);
  ASSERT_NE(Aurio_Start(0), 0);
  aurio::StreamFormat f;
  EXPECT_FALSE(dev->OpenFormat(Source::kMicrophone, &f));  // playback only
  std::vector<int16_t> block(320, 1234), out(320, 0);
  EXPECT_EQ(Aurio_PutPlayData(0, block.data(), 319), 0);
  EXPECT_EQ(Aurio_PutPlayData(1, block.data(), 320), 0);
  EXPECT_NE(Aurio_PutPlayData(0, block.data(), 320), 0);
  int before = g_requests;
  ASSERT_TRUE(dev->Pull(out.data()));
  EXPECT_EQ(out, block);
  EXPECT_EQ(g_requests, before + 1);
  ASSERT_TRUE(dev->Pull(out.data()));  // nothing queued: silence
  EXPECT_EQ(out, std::vector<int16_t>(320, 0));
  Aurio_Stop();
  EXPECT_FALSE(dev->Pull(out.data()));
}

// Blocks that piled up (answers that came late while the device played silence) are not kept
// as delay for good: no block is asked for until the queue is back to its working depth.
TEST_F(AurioTest, PlaybackQueueComesBackToItsWorkingDepth) {
  ASSERT_NE(Aurio_Init(0, &OnCapture, &g_blocks), 0);
  Aurio_AddPlayChannel(0, &OnRequest);
  ASSERT_NE(Aurio_Start(0), 0);
  std::vector<int16_t> block(320, 1234), out(320, 0);
  for (int i = 0; i < 6; ++i)
    ASSERT_NE(Aurio_PutPlayData(0, block.data(), 320), 0);
  std::vector<int> asked;  // requests after each block played
  for (int i = 0; i < 6; ++i) {
    const int before = g_requests;
    ASSERT_TRUE(dev->Pull(out.data()));
    asked.push_back(g_requests - before);
  }
  // 5, 4 and 3 left: none; then 2, 1, 0 left: one each.
  EXPECT_EQ(asked, (std::vector<int>{0, 0, 0, 1, 1, 1}));
  // Answered at once, one block per request, the queue stays at that depth.
  for (int i = 0; i < 3; ++i)
    ASSERT_NE(Aurio_PutPlayData(0, block.data(), 320), 0);
  for (int i = 0; i < 20; ++i) {
    const int before = g_requests;
    ASSERT_TRUE(dev->Pull(out.data()));
    for (int k = g_requests - before; k > 0; --k)
      ASSERT_NE(Aurio_PutPlayData(0, block.data(), 320), 0);
    EXPECT_EQ(out, block) << "pull " << i;
  }
}

TEST_F(AurioTest, InitNeedsAPlaybackDevice) {
  dev->SetEndpoints(0, 1);
  EXPECT_EQ(Aurio_Init(0, &OnCapture, &g_blocks), 0);
  EXPECT_EQ(Aurio_Start(1), 0);
  EXPECT_NE(Aurio_Uninit(), 0);  // harmless when nothing is initialised
  dev->SetEndpoints(1, 1);
  EXPECT_EQ(Aurio_Init(1, &OnCapture, &g_blocks), 0);
}

TEST_F(AurioTest, SystemSoundAndPlainCaptureBlocks) {
  ASSERT_EQ(capRender_init(&OnSystem), 0);
  std::vector<int16_t> sys(960, 5);
  ASSERT_TRUE(dev->Push(Source::kSystemSound, sys.data()));
  ASSERT_TRUE(fnInlet_Init(&OnInlet, 16000, 1));
  std::vector<int16_t> mic(320, 5);
  ASSERT_TRUE(dev->Push(Source::kMicrophone, mic.data()));
  EXPECT_EQ(g_sizes, (std::vector<int32_t>{1920, 640}));
  EXPECT_FALSE(fnInlet_Init(&OnInlet, 16001, 1));
  EXPECT_FALSE(fnInlet_Init(&OnInlet, 16000, 3));
  EXPECT_FALSE(fnInlet_Init(nullptr, 16000, 1));
  EXPECT_LT(capRender_init(nullptr), 0);
  dev->SetOpenFails(true, false);
  EXPECT_LT(capRender_init(&OnSystem), 0);
  int32_t r = 7, c = 7;
  dev->SetCountFails(true);
  EXPECT_FALSE(Aurio_CountEndpoints(&r, &c));
  EXPECT_EQ(r, 7);
  EXPECT_FALSE(Aurio_CountEndpoints(nullptr, &c));
}

// A stream that breaks while the endpoint counts stay the same (a sound server restarted
// between two counts) is not left dead: Aurio asks the engine for a rebuild, and system
// sound and plain capture are opened again by the next count.
TEST_F(AurioTest, BrokenStreamsAreOpenedAgainOrRebuilt) {
  ASSERT_NE(Aurio_Init(0, &OnCapture, &g_blocks), 0);
  ASSERT_NE(Aurio_Start(0), 0);
  ASSERT_EQ(capRender_init(&OnSystem), 0);
  ASSERT_TRUE(fnInlet_Init(&OnInlet, 16000, 1));
  __atomic_store_n(&g_is_aurio_switch_to_wave, 0, __ATOMIC_SEQ_CST);
  int opened = dev->opened_captures();
  std::vector<int16_t> sys(960, 5), mic(320, 5);

  dev->BreakStreams();
  dev->SetOpenFails(true, false);  // the device is not back yet
  int32_t r = 0, c = 0;
  ASSERT_TRUE(Aurio_CountEndpoints(&r, &c));
  EXPECT_EQ(__atomic_load_n(&g_is_aurio_switch_to_wave, __ATOMIC_SEQ_CST), 1);
  EXPECT_FALSE(dev->Push(Source::kSystemSound, sys.data()));

  dev->SetOpenFails(false, false);  // back: the next count opens both captures again
  ASSERT_TRUE(Aurio_CountEndpoints(&r, &c));
  EXPECT_EQ(dev->opened_captures(), opened + 2);
  ASSERT_TRUE(dev->Push(Source::kSystemSound, sys.data()));
  ASSERT_TRUE(dev->Push(Source::kMicrophone, mic.data()));
  EXPECT_EQ(g_sizes, (std::vector<int32_t>{1920, 640}));
  ASSERT_TRUE(Aurio_CountEndpoints(&r, &c));  // healthy streams are left alone
  EXPECT_EQ(dev->opened_captures(), opened + 2);

  capRender_uninit();
  dev->BreakStreams();
  ASSERT_TRUE(Aurio_CountEndpoints(&r, &c));  // a stopped capture stays stopped
  EXPECT_EQ(dev->opened_captures(), opened + 3);
  aurio::StreamFormat f;
  EXPECT_FALSE(dev->OpenFormat(Source::kSystemSound, &f));
  __atomic_store_n(&g_is_aurio_switch_to_wave, 0, __ATOMIC_SEQ_CST);
}

}  // namespace
