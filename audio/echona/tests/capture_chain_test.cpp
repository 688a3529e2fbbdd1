/*
 * Exercises the signal steps of the capture path one by one on generated samples, with no engine
 * object or device. The high-pass filter, noise suppressor and gain controller keep state from
 * block to block, so their tests feed consecutive blocks to one instance. The mixers and the power
 * measure depend on their arguments alone and are held to exact values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "capture_chain.h"
#include "kp_aec_impl.h"

namespace echona {
namespace {

TEST(HighPassFilterTest, RemovesAConstant) {
  HighPassFilterState hpf;
  HighPassFilterInit(&hpf, 16000);
  std::vector<int16_t> x(320, 1000);
  HighPassFilterProcess(&hpf, x.data(), 160);
  // Goes through the same state as the first half, so the filter keeps settling across the block
  // boundary.
  HighPassFilterProcess(&hpf, x.data() + 160, 160);
  EXPECT_EQ(std::vector<int16_t>(x.begin(), x.begin() + 5), (std::vector<int16_t>{979, 934, 889, 845, 801}));
  EXPECT_LT(*std::min_element(x.begin(), x.end()), 0);  // swings below zero
  EXPECT_EQ(x.back(), 0);
}

TEST(HighPassFilterTest, EightKilohertzSetAndSaturation) {
  HighPassFilterState hpf;
  HighPassFilterInit(&hpf, 8000);
  EXPECT_EQ(hpf.ba[0], 3798);
  HighPassFilterInit(&hpf, 16000);
  std::vector<int16_t> x(320);
  for (int i = 0; i < 320; ++i)
    x[i] = (i % 2) ? 32767 : -32768;
  HighPassFilterProcess(&hpf, x.data(), 320);
  // Full-scale input at the Nyquist rate (gain about 0.8 there) stays in range, never wraps.
  for (int i = 10; i < 320; ++i) {
    // The first ten samples are left out as start-up; after that 0.8 * 32768 is about 26214, just
    // above this limit.
    ASSERT_GT(std::abs(x[i]), 25000) << i;
    ASSERT_LT(x[i] * x[i - 1], 0) << i;
  }
}

TEST(MixTest, FourChannelsClipAndOppositesCancel) {
  std::vector<int16_t> pos(960, 32767), neg(960, -32768), out(960);
  const int16_t* all_pos[4] = {pos.data(), pos.data(), pos.data(), pos.data()};
  uint8_t present[4] = {1, 1, 1, 1};
  Mix4Channels(all_pos, out.data(), present, 960);
  for (int16_t v : out)
    ASSERT_EQ(v, 32767);
  // Channels 2 and 3 hold full-scale data but are flagged absent: 32767 - 32768 gives -1, while
  // adding them too would clip to 32767.
  const int16_t* mixed[4] = {pos.data(), neg.data(), pos.data(), pos.data()};
  uint8_t two[4] = {1, 1, 0, 0};
  Mix4Channels(mixed, out.data(), two, 960);
  for (int16_t v : out)
    ASSERT_EQ(v, -1);
  uint8_t none[4] = {0, 0, 0, 0};
  Mix4Channels(mixed, out.data(), none, 960);
  for (int16_t v : out)
    ASSERT_EQ(v, 0);
  std::vector<int16_t> a(4, 30000), b{-10, 5000, -30000, 0};
  MixTwo(a.data(), b.data(), 4);
  EXPECT_EQ(a, (std::vector<int16_t>{29990, 32767, 0, 30000}));
}

TEST(BlockPowerTest, EveryEighthValue) {
  std::vector<int16_t> v(960, 0);
  for (int i = 0; i < 960; i += 8)
    v[i] = -199;
  EXPECT_EQ(BlockPower(v.data(), 960), 199u);
  v[1] = 30000;  // not sampled
  EXPECT_EQ(BlockPower(v.data(), 960), 199u);
  // 4 / 8 is 0 in integers, so a block this short has to give 0 and not divide by zero.
  EXPECT_EQ(BlockPower(v.data(), 4), 0u);
}

TEST(NoiseGainTest, SuppressesNoiseAndRaisesQuietSpeech) {
  NoiseSuppressor ns;
  GainControl agc;
  ASSERT_TRUE(ns.ok());
  ASSERT_TRUE(agc.ok());
  // Steady noise loses energy once the suppressor has learnt it.
  uint32_t seed = 1;
  double in_e = 0, out_e = 0;
  for (int f = 0; f < 300; ++f) {
    int16_t x[160], y[160];
    for (int i = 0; i < 160; ++i) {
      seed = seed * 1664525u + 1013904223u;
      x[i] = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) % 600 - 300);
    }
    ns.Process(x, y);
    // The first 200 frames (2 s) are processed but not measured, which leaves the last 100 for the
    // energy sums.
    if (f < 200) continue;
    for (int i = 0; i < 160; ++i) {
      in_e += x[i] * x[i];
      out_e += y[i] * y[i];
    }
  }
  EXPECT_LT(out_e, in_e * 0.5);
  // A quiet tone gains level through the gain controller.
  double tin = 0, tout = 0;
  for (int f = 0; f < 300; ++f) {
    int16_t x[160], y[160];
    // The sample index runs on across frames, so the tone has no phase jump every 160 samples.
    for (int i = 0; i < 160; ++i)
      x[i] = static_cast<int16_t>(300 * std::sin(2 * M_PI * 300 * (f * 160 + i) / 16000.0));
    agc.Process(x, y);
    if (f < 200) continue;
    for (int i = 0; i < 160; ++i) {
      tin += x[i] * x[i];
      tout += y[i] * y[i];
    }
  }
  EXPECT_GT(tout, tin * 2);
}

}  // namespace
}  // namespace echona
