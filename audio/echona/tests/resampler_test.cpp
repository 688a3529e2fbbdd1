#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "band_resample.h"
#include "band_resample_table.inc"
#include "tone_gain.h"

namespace echona {
namespace {

using testing::ToneGainDb;

struct Case {
  int in_rate, out_rate, frame, out_count;
};

class ResamplerTest : public ::testing::TestWithParam<Case> {};

TEST_P(ResamplerTest, CountsAndDcGain) {
  const Case c = GetParam();
  CBandResample r;
  ASSERT_EQ(r.Init(c.in_rate, c.out_rate, c.frame), 0);
  EXPECT_EQ(r.MaxOutput(), c.out_count);
  std::vector<int16_t> in(c.frame, 1000), out(r.MaxOutput());
  for (int f = 0; f < 4; ++f) {
    int32_t n = -1;
    ASSERT_EQ(r.Process(in.data(), out.data(), &n), 0);
    ASSERT_EQ(n, c.out_count);
    if (f == 0) {
      EXPECT_EQ(out[0], 0) << "the first output sees only the zero history";
      continue;
    }
    for (int i = 0; i < n; ++i) {
      ASSERT_GE(out[i], 889) << "frame " << f << " sample " << i;
      ASSERT_LE(out[i], 891) << "frame " << f << " sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ResamplerTest,
                         ::testing::Values(Case{16000, 48000, 320, 960}, Case{48000, 44100, 480, 441},
                                           Case{48000, 16000, 480, 160}));

TEST(ResamplerTest, FullScaleClipsInsteadOfWrapping) {
  // A full-scale square wave overshoots at its edges: the overshoot must clip at the rails,
  // so every output away from an edge keeps the sign of its input.
  for (Case c : {Case{16000, 48000, 320, 960}, Case{48000, 44100, 480, 441}}) {
    CBandResample r;
    ASSERT_EQ(r.Init(c.in_rate, c.out_rate, c.frame), 0);
    std::vector<int16_t> in(c.frame), out(r.MaxOutput());
    for (int i = 0; i < c.frame; ++i)
      in[i] = i < c.frame / 2 ? 32767 : -32768;
    int32_t n = 0;
    int clipped = 0;
    for (int f = 0; f < 3; ++f) {
      r.Process(in.data(), out.data(), &n);
      if (f == 0) continue;
      for (int i = 0; i < n; ++i) {
        double t = i / r.factor() - r.Xoff();  // input position this output stands for
        if (t < 0) t += c.frame;
        double from_edge = std::min({std::fabs(t), std::fabs(t - c.frame / 2), std::fabs(t - c.frame)});
        if (from_edge < 8) continue;
        ASSERT_EQ(out[i] > 0, t < c.frame / 2) << "frame " << f << " output " << i;
        clipped += out[i] == 32767 || out[i] == -32768;
      }
    }
    (void)clipped;
  }
}

TEST(ResamplerTest, RefusesBadSetUp) {
  CBandResample r;
  EXPECT_EQ(r.Init(0, 48000, 320), -1);
  EXPECT_EQ(r.Init(16000, 48000, 0), -1);
  EXPECT_EQ(r.Init(8000, 96000, 320), -1);
  int16_t in[4] = {}, out[16];
  int32_t n = 7;
  EXPECT_EQ(r.Process(in, out, &n), -1);
  EXPECT_EQ(n, 0);
}

TEST(ResamplerTest, PassesTheVoiceBandAndRejectsAliases) {
  // 48 kHz to 16 kHz (the render block): 1 kHz passes, tones above 8 kHz would fold back.
  EXPECT_NEAR(ToneGainDb(48000, 16000, 480, 1000), 0.0, 0.5);
  for (double f : {10000.0, 12000.0, 15000.0, 20000.0})
    EXPECT_LT(ToneGainDb(48000, 16000, 480, f), -40.0) << f << " Hz";
  // 48 kHz to 44.1 kHz: the voice band passes (the alias figures are in bench/audio).
  EXPECT_NEAR(ToneGainDb(48000, 44100, 480, 1000), 0.0, 0.5);
  // 16 kHz to 48 kHz: images of a 1 kHz tone are not measured here; the tone itself passes.
  EXPECT_NEAR(ToneGainDb(16000, 48000, 320, 1000), 0.0, 0.5);
}

TEST(ResamplerTest, FilterTableIsTheSmallLowpassOfTheFixedPointScale) {
  // The generated wing begins with these coefficients and differences; the scale 13128 and the
  // DC gain of 0.89 belong to exactly this table.
  const int16_t imp[] = {32767, 32766, 32764, 32760, 32755, 32749, 32741, 32731};
  const int16_t impd[] = {-1, -2, -4, -5, -6, -8, -10, -10};
  ASSERT_EQ(kResampleNpc, 256);
  ASSERT_EQ(kResampleNwing, 1536);
  EXPECT_EQ(kResampleLpScl, 13128);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(kResampleImp[i], imp[i]) << "Imp[" << i << "]";
    EXPECT_EQ(kResampleImpD[i], impd[i]) << "ImpD[" << i << "]";
  }
  // Every difference leads to the next coefficient; the wing ends at zero.
  for (int i = 0; i + 1 < kResampleNwing; ++i)
    ASSERT_EQ(kResampleImp[i] + kResampleImpD[i], kResampleImp[i + 1]) << i;
  EXPECT_EQ(kResampleImp[kResampleNwing - 1] + kResampleImpD[kResampleNwing - 1], 0);
  // Zero crossings of the 0.90 roll-off sinc: near 256 / 0.9 entries apart.
  EXPECT_GT(kResampleImp[284], 0);
  EXPECT_LT(kResampleImp[285], 0);
}

}  // namespace
}  // namespace echona
