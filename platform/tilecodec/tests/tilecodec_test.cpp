/*
 * Runs synthetic I420 tiles through the real encoder and decoder and checks what comes back. One
 * test compares size and luma quality over a range of tile shapes; the other feeds refused
 * arguments and damaged data. Both use a fixture that opens one encoder handle and one decoder
 * handle, so tiles within a test share their state and also exercise its reuse.
 */
#include "tilecodec/tilecodec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Luma runs as a slanted ramp from 16 to 215 that wraps, and chroma cycles through 100 to 139, so
// misplaced rows or columns show up as errors.
std::vector<uint8_t> Pattern(int w, int h) {
  std::vector<uint8_t> p(w * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[y * w + x] = static_cast<uint8_t>(16 + (x * 7 + y * 3) % 200);
  for (size_t i = w * h; i < p.size(); ++i)
    p[i] = static_cast<uint8_t>(100 + (i % 40));
  return p;
}

// Compares the first n bytes, which are the luma plane when n is w * h. Identical input gives 99
// rather than a division by zero.
double PsnrY(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int n) {
  double se = 0;
  for (int i = 0; i < n; ++i)
    se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * n / se);
}

// Member order matters: params must be initialised before enc, whose initialiser reads it.
struct Codec {
  TilepressParams params{1920, 1080, 1, 0, 0, 1, 23};
  TilepressHandle* enc = x265_init_hevc_encoder_handler(&params);
  TilereadHandle* dec = Tileread_Create();
  ~Codec() {
    x265_release_hevc_encoder_handler(enc);
    Tileread_Release(dec);
  }
};

TEST(TileCodec, RoundTripsEveryEvenSizeIncludingTinyEdges) {
  Codec c;
  ASSERT_NE(c.enc, nullptr);
  ASSERT_NE(c.dec, nullptr);
  // 2x2 pads to 16x16 and reuses the encoder opened for 4x4. 960x540 needs the seventh distinct
  // padded size, so it also forces an eviction.
  const int sizes[][2] = {{4, 4}, {4, 96}, {120, 4}, {2, 2}, {18, 10}, {64, 48}, {242, 136}, {960, 540}};
  std::vector<uint8_t> coded(1920 * 1080 * 3 / 2), out(1920 * 1080 * 3 / 2);
  for (auto& s : sizes) {
    const int w = s[0], h = s[1];
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const auto in = Pattern(w, h);
    const int n = x265_encoder_picture(c.enc, in.data(), w, h, coded.data(), static_cast<int>(coded.size()));
    ASSERT_GT(n, 4);
    const TilereadSize got =
        Tileread_DecodeTile(c.dec, coded.data(), n, out.data(), static_cast<int>(out.size()));
    ASSERT_EQ(got.width, w);
    ASSERT_EQ(got.height, h);
    // 35 dB allows a mean squared luma error of about 20.6.
    EXPECT_GT(PsnrY(in, out, w * h), 35.0);
  }
}

TEST(TileCodec, RefusesBadSizesAndSmallOutput) {
  Codec c;
  std::vector<uint8_t> in = Pattern(64, 64), coded(64 * 64 * 2), out(64 * 64 * 2);
  // In turn: an odd width, a zero width, a width above the handle's 1920, and a buffer with only 6
  // bytes left after the prefix.
  EXPECT_EQ(x265_encoder_picture(c.enc, in.data(), 63, 64, coded.data(), 8000), -1);
  EXPECT_EQ(x265_encoder_picture(c.enc, in.data(), 0, 64, coded.data(), 8000), -1);
  EXPECT_EQ(x265_encoder_picture(c.enc, in.data(), 1922, 2, coded.data(), 8000), -1);
  EXPECT_EQ(x265_encoder_picture(c.enc, in.data(), 64, 64, coded.data(), 10), -1);
  TilepressParams bad{64, 64, 1, 0, 0, 1, 60};
  EXPECT_EQ(x265_init_hevc_encoder_handler(&bad), nullptr);

  const int n = x265_encoder_picture(c.enc, in.data(), 64, 64, coded.data(), 8000);
  ASSERT_GT(n, 4);
  // Too little room for the decoded tile.
  TilereadSize s = Tileread_DecodeTile(c.dec, coded.data(), n, out.data(), 64 * 64);
  EXPECT_EQ(s.width, 0);
  // A prefix larger than the picture inside.
  coded[0] = 0x80;
  s = Tileread_DecodeTile(c.dec, coded.data(), n, out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(s.width, 0);
  // Garbage, and the decoder still works afterwards.
  std::vector<uint8_t> junk(300, 0x55);
  // The prefix claims a valid 16x16 tile that fits the buffer, so the refusal has to come from
  // decoding the stream.
  junk[0] = 16, junk[1] = 0, junk[2] = 16, junk[3] = 0;
  s = Tileread_DecodeTile(c.dec, junk.data(), static_cast<int>(junk.size()), out.data(), 8000);
  EXPECT_EQ(s.width, 0);
  // Restores the real width, so the same bytes must decode again after the failures.
  coded[0] = 64;
  s = Tileread_DecodeTile(c.dec, coded.data(), n, out.data(), static_cast<int>(out.size()));
  EXPECT_EQ(s.width, 64);
}

}  // namespace
