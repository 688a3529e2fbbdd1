// I420 helpers and the JPEG codec.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <vector>

#include "FrameHelpers.h"
#include "JpegCodec.h"

namespace {

// A W x H picture whose every byte depends on plane, row and column.
std::vector<uint8_t> Pattern(int W, int H) {
  // I420 layout: W * H luma bytes, then a quarter of that for U and a quarter for V, which is why
  // both sides have to be even. The casts let sums wrap at 256, so x = 40 in row 0 stores 280 -
  // 256 = 24.
  std::vector<uint8_t> p(W * H * 3 / 2);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      p[y * W + x] = static_cast<uint8_t>(x * 7 + y * 3);
  // U climbs faster along a row and V faster down a column, so swapped planes or a shifted row
  // give different bytes.
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      p[W * H + y * (W / 2) + x] = static_cast<uint8_t>(x * 5 + y);
      p[W * H * 5 / 4 + y * (W / 2) + x] = static_cast<uint8_t>(x + y * 11);
    }
  return p;
}

uint8_t Y(const std::vector<uint8_t>& p, int W, int x, int y) {
  return p[y * W + x];
}
// cx and cy count chroma samples, which are half the luma coordinates; each chroma row is W / 2
// bytes long.
uint8_t U(const std::vector<uint8_t>& p, int W, int H, int cx, int cy) {
  return p[W * H + cy * (W / 2) + cx];
}
uint8_t V(const std::vector<uint8_t>& p, int W, int H, int cx, int cy) {
  return p[W * H * 5 / 4 + cy * (W / 2) + cx];
}

}  // namespace

TEST(FrameHelpers, CropCutsTheRectangleAndRefusesBadOnes) {
  const std::vector<uint8_t> src = Pattern(960, 576);
  const int size[2] = {960, 576};
  // x, y, width, height. The right edge is 160 + 640 = 800 and the bottom 48 + 480 = 528, both
  // inside the source.
  const int rect[4] = {160, 48, 640, 480};
  std::vector<uint8_t> dst(640 * 480 * 3 / 2);
  ASSERT_TRUE(I420Crop(src.data(), size, rect, dst.data()));
  // Odd steps make the samples land on even and odd rows and columns alike.
  for (int y = 0; y < 480; y += 37)
    for (int x = 0; x < 640; x += 29)
      ASSERT_EQ(Y(dst, 640, x, y), Y(src, 960, x + 160, y + 48));
  for (int y = 0; y < 240; y += 17)
    for (int x = 0; x < 320; x += 13) {
      // The chroma origin is half the luma origin: 160 / 2 = 80 and 48 / 2 = 24.
      ASSERT_EQ(U(dst, 640, 480, x, y), U(src, 960, 576, x + 80, y + 24));
      ASSERT_EQ(V(dst, 640, 480, x, y), V(src, 960, 576, x + 80, y + 24));
    }

  // In turn: odd x, odd y, odd width, odd height, then 322 + 640 = 962 past the right edge, 98 +
  // 480 = 578 past the bottom, a negative x and a zero width. Odd values are refused because they
  // would split a chroma sample.
  const int bad[][4] = {{161, 48, 640, 480}, {160, 47, 640, 480}, {160, 48, 641, 480}, {160, 48, 640, 479},
                        {322, 48, 640, 480}, {160, 98, 640, 480}, {-2, 0, 640, 480},   {0, 0, 0, 480}};
  for (const auto& r : bad) {
    // The fill value shows up even a partial write made before the refusal.
    std::vector<uint8_t> untouched(dst.size(), 0x5A);
    EXPECT_FALSE(I420Crop(src.data(), size, r, untouched.data())) << r[0] << "," << r[1] << "," << r[2];
    EXPECT_EQ(untouched, std::vector<uint8_t>(dst.size(), 0x5A));
  }
  // 800 x 600 does not fit into 960 x 576.
  const int tall[4] = {80, -12, 800, 600};
  // dst holds 460800 bytes and an 800 x 600 picture needs 720000, so the refusal has to come
  // before any copying.
  EXPECT_FALSE(I420Crop(src.data(), size, tall, dst.data()));
}

TEST(FrameHelpers, PasteKeepsTheSideBars) {
  std::vector<uint8_t> canvas(1068 * 600 * 3 / 2);
  std::fill(canvas.begin(), canvas.begin() + 1068 * 600, 0);
  // Neutral chroma is 128, not 0; with luma 0 it makes the canvas black.
  std::fill(canvas.begin() + 1068 * 600, canvas.end(), 128);
  const std::vector<uint8_t> before = canvas;
  const std::vector<uint8_t> pic = Pattern(800, 600);
  // The picture covers columns 134 to 933, leaving 134 on either side of the 1068. An even offset
  // lets the chroma start exactly at 67.
  I420Paste(canvas.data(), 1068, 600, pic.data(), 800, 600, 134, 0);
  for (int y = 0; y < 600; y += 13) {
    // 133 and 934 are the bar columns touching the picture, so an error of one column at either
    // edge is caught.
    for (int x : {0, 133, 934, 1067})
      EXPECT_EQ(Y(canvas, 1068, x, y), 0) << x;
    for (int x : {134, 500, 933})
      EXPECT_EQ(Y(canvas, 1068, x, y), Y(pic, 800, x - 134, y));
  }
  for (int cy = 0; cy < 300; cy += 11) {
    // Chroma of the picture covers columns 67 to 466; 66 and 467 are its neighbours in the bars.
    for (int cx : {0, 66, 467, 533}) {
      EXPECT_EQ(U(canvas, 1068, 600, cx, cy), 128);
      EXPECT_EQ(V(canvas, 1068, 600, cx, cy), 128);
    }
    EXPECT_EQ(U(canvas, 1068, 600, 67, cy), U(pic, 800, 600, 0, cy));
    EXPECT_EQ(V(canvas, 1068, 600, 466, cy), V(pic, 800, 600, 399, cy));
  }
}

TEST(FrameHelpers, MirrorSwapsLeftAndRightAndScaleKeepsFlatPictures) {
  const std::vector<uint8_t> pic = Pattern(64, 32);
  std::vector<uint8_t> out(pic.size());
  ASSERT_EQ(I420MirrorTo(pic.data(), out.data(), 64, 32), 0);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(Y(out, 64, x, y), Y(pic, 64, 63 - x, y));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) {
      // Chroma rows are 32 samples wide, so they mirror around 31, not 63.
      ASSERT_EQ(U(out, 64, 32, x, y), U(pic, 64, 32, 31 - x, y));
      ASSERT_EQ(V(out, 64, 32, x, y), V(pic, 64, 32, 31 - x, y));
    }

  // With one value per plane, interpolation can only give that value back, so exact comparison
  // works whatever filter is used. Three different values reveal mixed-up planes.
  std::vector<uint8_t> flat(1068 * 600 * 3 / 2);
  std::fill(flat.begin(), flat.begin() + 1068 * 600, 81);
  std::fill(flat.begin() + 1068 * 600, flat.begin() + 1068 * 600 * 5 / 4, 90);
  std::fill(flat.begin() + 1068 * 600 * 5 / 4, flat.end(), 240);
  std::vector<uint8_t> scaled(640 * 360 * 3 / 2);
  ASSERT_EQ(I420ScaleTo(flat.data(), scaled.data(), 1068, 600, 640, 360), 0);
  EXPECT_EQ(Y(scaled, 640, 639, 359), 81);
  EXPECT_EQ(U(scaled, 640, 360, 319, 179), 90);
  EXPECT_EQ(V(scaled, 640, 360, 0, 0), 240);
}

TEST(FrameHelpers, BitmapToI420UsesTheIntegerFormula) {
  // Colours are listed in the bitmap's byte order, blue first, so {0, 0, 255} is red.
  struct Case {
    uint8_t b, g, r;
    uint8_t y, u, v;
  } cases[] = {{0, 0, 255, 76, 84, 255},
               {255, 255, 255, 255, 128, 128},
               {0, 0, 0, 0, 128, 128},
               {255, 0, 0, 28, 255, 107},
               {0, 255, 0, 149, 41, 18}};
  // The expected values are exact: blue must give luma 28, although 0.114 * 255 is about 29, so a
  // conversion that rounds would not pass.
  for (const Case& c : cases) {
    std::vector<uint8_t> bgr(4 * 2 * 3);
    for (int i = 0; i < 8; ++i)
      bgr[3 * i] = c.b, bgr[3 * i + 1] = c.g, bgr[3 * i + 2] = c.r;
    std::vector<uint8_t> out(4 * 2 * 3 / 2);
    // Success is 1 here, while the mirror and scale helpers return 0. The stride of 12 is 4 pixels
    // of 3 bytes without padding.
    ASSERT_EQ(BitmapToI420(bgr.data(), 4, 2, 12, out.data()), 1);
    // The 12 output bytes are 8 of luma, 2 of U and 2 of V, so the planes start at 0, 8 and 10.
    EXPECT_EQ(out[0], c.y);
    EXPECT_EQ(out[8], c.u);
    EXPECT_EQ(out[10], c.v);
  }
  // A 2 x 2 block of red, white / black, blue averages its chroma; rows may be padded.
  const uint8_t block[] = {0, 0, 255, 255, 255, 255, 0xEE, 0xEE, 0, 0, 0, 255, 0, 0, 0xEE, 0xEE};
  std::vector<uint8_t> out(6);
  // Each row has 6 pixel bytes and 2 of padding. Reading the 0xEE bytes as pixels would spoil the
  // second row.
  ASSERT_EQ(BitmapToI420(block, 2, 2, 8, out.data()), 1);
  // Luma comes out in the order of the input rows, without a vertical flip. The averages are cut,
  // not rounded: 595 >> 2 = 148 and 618 >> 2 = 154.
  EXPECT_EQ(
      out, (std::vector<uint8_t>{76, 255, 0, 28, (84 + 128 + 128 + 255) >> 2, (255 + 128 + 128 + 107) >> 2}));
  EXPECT_EQ(BitmapToI420(block, 2, 2, 5, out.data()), 0);  // stride shorter than a row
  EXPECT_EQ(BitmapToI420(nullptr, 2, 2, 8, out.data()), 0);
}

namespace {

// Builds a JPEG with the wanted subsampling straight from planes, so no colour conversion adds its
// own error to the comparison.
std::vector<uint8_t> EncodePlanes(const std::vector<uint8_t>& i420, int w, int h, int sub) {
  // Chroma planes at the subsampling's size, made from the I420 chroma by repeating samples.
  const int cw = tjPlaneWidth(1, w, sub), ch = tjPlaneHeight(1, h, sub);
  std::vector<uint8_t> u(cw * ch), v(cw * ch);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      // At 320 x 240 with 4:4:4, cw is 320 and sx = x * 160 / 320, so each sample is used twice
      // across, and likewise down. With 4:2:2 only the rows are doubled.
      const int sx = x * (w / 2) / cw, sy = y * (h / 2) / ch;
      u[y * cw + x] = i420[w * h + sy * (w / 2) + sx];
      v[y * cw + x] = i420[w * h * 5 / 4 + sy * (w / 2) + sx];
    }
  const unsigned char* planes[3] = {i420.data(), u.data(), v.data()};
  int strides[3] = {w, cw, cw};
  tjhandle tj = tjInitCompress();
  // A null pointer with flags 0 lets TurboJPEG allocate the buffer, which must go back through
  // tjFree once it has been copied.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void.
  EXPECT_EQ(tjCompressFromYUVPlanes(tj, planes, w, strides, h, sub, &jpeg, &size, 98, 0), 0);
  std::vector<uint8_t> out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(tj);
  return out;
}

// Smooth content, so that a JPEG at high quality stays close.
std::vector<uint8_t> Smooth(int w, int h) {
  std::vector<uint8_t> p(w * h * 3 / 2);
  // For 320 x 240 luma runs from 40 to 40 + 159 + 39 = 238. It stays within a byte, so there is no
  // wrap and no hard edge for the JPEG to blur.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p[y * w + x] = static_cast<uint8_t>(40 + x * 160 / w + y * 40 / h);
  // i % (w / 2) is the chroma column and i / (w / 2) the row: U rises to the right, V falls
  // towards the bottom.
  for (int i = 0; i < w * h / 4; ++i) {
    p[w * h + i] = static_cast<uint8_t>(100 + (i % (w / 2)) * 50 / (w / 2));
    p[w * h * 5 / 4 + i] = static_cast<uint8_t>(160 - (i / (w / 2)) * 40 / (h / 2));
  }
  return p;
}

double MeanAbsDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  // Bytes are promoted to int before subtracting, so negative differences survive. Each chroma
  // plane is a sixth of the total: a V plane off by 12 everywhere adds 2 to the mean. a must not
  // be empty, and b must be at least as long.
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(a[i] - b[i]);
  return sum / a.size();
}

}  // namespace

TEST(JpegCodec, DecodesEverySamplingToI420) {
  const int w = 320, h = 240;
  const std::vector<uint8_t> src = Smooth(w, h);
  // One codec serves all four pictures, so nothing left from one sampling may disturb the next.
  JpegCodec codec;
  for (int sub : {TJSAMP_422, TJSAMP_420, TJSAMP_444, TJSAMP_440}) {
    const std::vector<uint8_t> jpeg = EncodePlanes(src, w, h, sub);
    std::vector<uint8_t> out(src.size(), 0);
    int yuvSize = 0, got = -1;
    ASSERT_EQ(codec.DecodeToI420(jpeg.data(), jpeg.size(), out.data(), &yuvSize, &got, w, h), 0) << sub;
    EXPECT_EQ(got, sub);
    // The reported size follows the JPEG's own sampling, not the I420 output: 4:2:2 gives 153600
    // while out holds 115200.
    EXPECT_EQ(yuvSize, static_cast<int>(tjBufSizeYUV2(w, 2, h, sub)));
    EXPECT_LT(MeanAbsDiff(out, src), 2.0) << sub;
  }
}

TEST(JpegCodec, RefusesWhatDoesNotFit) {
  const std::vector<uint8_t> src = Smooth(320, 240);
  const std::vector<uint8_t> jpeg = EncodePlanes(src, 320, 240, TJSAMP_422);
  JpegCodec codec;
  int yuvSize = 0, sub = -1;
  // No destination: the size and subsampling are still reported.
  EXPECT_EQ(codec.DecodeToI420(jpeg.data(), jpeg.size(), nullptr, &yuvSize, &sub, 320, 240), -1);
  EXPECT_EQ(sub, TJSAMP_422);
  EXPECT_EQ(yuvSize, static_cast<int>(tjBufSizeYUV2(320, 2, 240, TJSAMP_422)));
  // A picture of another size than the destination is not written.
  std::vector<uint8_t> small(160 * 120 * 3 / 2, 7);
  EXPECT_EQ(codec.DecodeToI420(jpeg.data(), jpeg.size(), small.data(), &yuvSize, &sub, 160, 120), -1);
  // The full picture would need 115200 bytes and small has 28800, so the dimensions must be
  // compared before decoding into it.
  EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 7));
  // Not a JPEG at all, or cut short.
  const uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(codec.DecodeToI420(junk, sizeof(junk), small.data(), &yuvSize, &sub, 160, 120), -1);
  // This buffer has the right size, so only the missing data can cause the failure.
  std::vector<uint8_t> out(src.size());
  EXPECT_EQ(codec.DecodeToI420(jpeg.data(), 100, out.data(), &yuvSize, &sub, 320, 240), -1);
}

TEST(JpegCodec, StrayBytesAreAWarningNotAFailure) {
  const std::vector<uint8_t> src = Smooth(320, 240);
  std::vector<uint8_t> jpeg = EncodePlanes(src, 320, 240, TJSAMP_422);
  // A JPEG ends with a two-byte marker starting with 0xFF; this confirms that the insertion below
  // lands directly in front of it.
  ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  jpeg.insert(jpeg.end() - 2, {0x00, 0x11, 0x22});  // junk before the end marker, as cameras send
  JpegCodec codec;
  std::vector<uint8_t> out(src.size());
  int yuvSize = 0, sub = -1;
  // TurboJPEG returns -1 for warnings as well as for errors, so the codec has to tell them apart
  // to return 0 here.
  ASSERT_EQ(codec.DecodeToI420(jpeg.data(), jpeg.size(), out.data(), &yuvSize, &sub, 320, 240), 0);
  EXPECT_LT(MeanAbsDiff(out, src), 2.0);
  // A picture that fails leaves the destination as it was.
  std::vector<uint8_t> broken = jpeg;
  // The first 700 bytes and the end marker stay as they were.
  for (size_t i = 700; i < broken.size() - 2; ++i)
    broken[i] = 0xFF;  // markers everywhere
  std::vector<uint8_t> kept = out;
  // Whether this damage counts as fatal is left open; only a failed decode has to keep the earlier
  // picture in out.
  if (codec.DecodeToI420(broken.data(), broken.size(), out.data(), &yuvSize, &sub, 320, 240) != 0) {
    EXPECT_EQ(out, kept);
  }
}

TEST(JpegCodec, EncodeRoundTripAndSizeCheck) {
  const int w = 320, h = 240;
  const std::vector<uint8_t> src = Smooth(w, h);
  uint8_t* jpeg = nullptr;
  unsigned long size = 0;
  // The encoder allocates the JPEG and hands it over; the caller releases it with FreeJpeg, after
  // the last read.
  ASSERT_EQ(JpegCodec::EncodeI420ToJpeg(src.data(), src.size(), w, h, TJSAMP_420, &jpeg, &size, 95), 0);
  ASSERT_NE(jpeg, nullptr);
  JpegCodec codec;
  std::vector<uint8_t> out(src.size());
  int yuvSize = 0, sub = -1;
  ASSERT_EQ(codec.DecodeToI420(jpeg, size, out.data(), &yuvSize, &sub, w, h), 0);
  EXPECT_EQ(sub, TJSAMP_420);
  EXPECT_LT(MeanAbsDiff(out, src), 2.0);
  JpegCodec::FreeJpeg(jpeg);

  // A size that does not match leaves the outputs as they were and is not a success.
  uint8_t* keep = reinterpret_cast<uint8_t*>(0x1);
  unsigned long keepSize = 1234;
  EXPECT_LT(JpegCodec::EncodeI420ToJpeg(src.data(), src.size() - 2, w, h, TJSAMP_420, &keep, &keepSize, 50),
            0);
  EXPECT_EQ(keep, reinterpret_cast<uint8_t*>(0x1));
  EXPECT_EQ(keepSize, 1234u);
}

// Scaling into a picture of another shape keeps the proportions: bars above and below, or at the
// sides, in black.
TEST(FrameHelpers, ScaleFitKeepsProportionsWithBlackBars) {
  // W and H are the source size, w and h the target.
  struct Case {
    int W, H, w, h;
    int inX, inY, barX, barY;  // a pixel of the picture and one of a bar, in the target
  } cases[] = {{64, 36, 64, 48, 32, 24, 32, 2}, {48, 48, 64, 36, 32, 18, 4, 18}, {64, 36, 32, 18, 16, 9, -1, -1}};
  // 64 x 36 in 64 x 48 leaves (48 - 36) / 2 = 6 rows above, so row 2 is bar. 48 x 48 in 64 x 36
  // shrinks to 36 x 36 with 14 columns at each side, so column 4 is bar. The last case has equal
  // proportions and no bars, marked by -1.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " in " << c.w << "x" << c.h);
    std::vector<uint8_t> src(c.W * c.H * 3 / 2, 90);
    std::fill(src.begin(), src.begin() + c.W * c.H, 200);
    // 7 is neither black luma nor neutral chroma, so bars that were merely skipped would fail the
    // checks.
    std::vector<uint8_t> dst(c.w * c.h * 3 / 2, 7);
    ASSERT_EQ(I420ScaleFitTo(src.data(), c.W, c.H, dst.data(), c.w, c.h), 0);
    EXPECT_EQ(dst[c.inY * c.w + c.inX], 200);
    EXPECT_EQ(dst[c.w * c.h + (c.inY / 2) * (c.w / 2) + c.inX / 2], 90);
    if (c.barX >= 0) {
      EXPECT_EQ(dst[c.barY * c.w + c.barX], 0);
      EXPECT_EQ(dst[c.w * c.h + (c.barY / 2) * (c.w / 2) + c.barX / 2], 128);
    }
  }
}
