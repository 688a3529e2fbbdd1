#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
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

// The whole chain (high-pass filter, noise suppressor, gain controller, on 10 ms halves as the
// engine runs them) over a recorded phrase spoken quietly into steady noise, with a second of noise
// before it: the noise alone is pressed down, the speech stands out further from the noise than
// it did, and the quiet voice comes out louder, never clipped.
TEST(CaptureChainTest, RecordedSpeechInNoise) {
  std::ifstream file(ECHONA_SPEECH_FIXTURE, std::ios::binary);
  ASSERT_TRUE(file.good()) << ECHONA_SPEECH_FIXTURE;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<int16_t> speech(bytes.size() / 2);
  std::memcpy(speech.data(), bytes.data(), speech.size() * 2);
  ASSERT_EQ(speech.size(), 32000u);

  constexpr int kLead = 16000;  // one second of noise alone
  const int total = (kLead + static_cast<int>(speech.size())) / 320 * 320;
  std::vector<int16_t> clean(total, 0), noisy(total), out(total);
  uint32_t seed = 7;
  for (int i = 0; i < total; ++i) {
    if (i >= kLead) clean[i] = static_cast<int16_t>(speech[i - kLead] / 8);  // a quiet voice
    seed = seed * 1664525u + 1013904223u;
    const int noise = static_cast<int32_t>(seed >> 16) % 801 - 400;
    noisy[i] = static_cast<int16_t>(clean[i] + noise);
  }

  HighPassFilterState hpf;
  HighPassFilterInit(&hpf, 16000);
  NoiseSuppressor ns;
  GainControl agc;
  ASSERT_TRUE(ns.ok());
  ASSERT_TRUE(agc.ok());
  for (int b = 0; b < total; b += 320) {
    int16_t filtered[320];
    for (int h = 0; h < 2; ++h) {
      int16_t half[160];
      std::memcpy(half, &noisy[b + 160 * h], sizeof half);
      HighPassFilterProcess(&hpf, half, 160);
      ns.Process(half, filtered + 160 * h);
    }
    for (int h = 0; h < 2; ++h)
      agc.Process(filtered + 160 * h, &out[b + 160 * h]);
  }

  // Frames of 20 ms: speech where the clean phrase is loud, noise where it is silent.
  double inSpeech = 0, outSpeech = 0, inNoise = 0, outNoise = 0, inLead = 0, outLead = 0;
  int peak = 0;
  for (int b = 0; b < total; b += 320) {
    double c = 0, x = 0, y = 0;
    for (int i = b; i < b + 320; ++i) {
      c += double(clean[i]) * clean[i];
      x += double(noisy[i]) * noisy[i];
      y += double(out[i]) * out[i];
      peak = std::max(peak, std::abs(int(out[i])));
    }
    if (b >= kLead / 2 && b < kLead) {  // the second half of the lead-in: the suppressor has learnt
      inLead += x;
      outLead += y;
    } else if (b >= kLead && c / 320 > 400.0 * 400.0) {
      inSpeech += x;
      outSpeech += y;
    } else if (b >= kLead && c / 320 < 20.0 * 20.0) {
      inNoise += x;
      outNoise += y;
    }
  }
  ASSERT_GT(inSpeech, 0);
  ASSERT_GT(inNoise, 0);
  const double snrIn = 10 * std::log10(inSpeech / inNoise);
  const double snrOut = 10 * std::log10(outSpeech / std::max(outNoise, 1.0));
  std::printf("lead-in noise %.1f dB, speech %+.1f dB, contrast %.1f -> %.1f dB, peak %d\n",
              10 * std::log10(std::max(outLead, 1.0) / inLead), 10 * std::log10(outSpeech / inSpeech), snrIn,
              snrOut, peak);
  EXPECT_LT(outLead, inLead * 0.25);  // at least 6 dB less noise
  EXPECT_GT(snrOut, snrIn + 6);
  EXPECT_GT(outSpeech, inSpeech * 1.5);  // the quiet voice is raised
  EXPECT_LT(peak, 32767);
}

}  // namespace
}  // namespace echona
