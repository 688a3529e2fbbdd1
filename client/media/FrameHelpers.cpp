/*
 * Cuts, scales, shades, pastes, mirrors and converts I420 pictures by working out the plane
 * addresses from width and height, then copying rows or handing the planes to libyuv. The caller
 * provides every buffer, large enough for the sizes it passes; nothing is allocated here. I420Crop
 * and BitmapToI420 check their arguments before writing, while the others take pointers and sizes
 * as given.
 */
#include "FrameHelpers.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "corvane/picture_fit.h"
#include "libyuv.h"

bool I420Crop(const uint8_t* src, const int size[2], const int rect[4], uint8_t* dst) {
  if (!src || !size || !rect || !dst) return false;
  const int W = size[0], H = size[1];
  const int x = rect[0], y = rect[1], w = rect[2], h = rect[3];
  // An odd offset or size would cut through a 2 x 2 block that shares one chroma sample, so it is
  // refused rather than rounded.
  for (int v : {W, H, x, y, w, h}) {
    if (v < 0 || (v & 1)) return false;
  }
  if (w == 0 || h == 0 || x + w > W || y + h > H) return false;
  // One output pointer runs through all three loops, which leaves the result packed as Y, U, V
  // without gaps.
  uint8_t* out = dst;
  for (int j = y; j < y + h; ++j) {
    std::memcpy(out, src + j * W + x, w);
    out += w;
  }
  const uint8_t* u = src + W * H;
  const uint8_t* v = u + W * H / 4;
  for (int j = y; j < y + h; j += 2) {
    // Example with W = 640 and the corner at (100, 50): Y starts at 50 x 640 + 100 = 32100, U at
    // 25 x 320 + 50 = 8050 within its plane.
    std::memcpy(out, u + (j / 2) * (W / 2) + x / 2, w / 2);
    out += w / 2;
  }
  for (int j = y; j < y + h; j += 2) {
    std::memcpy(out, v + (j / 2) * (W / 2) + x / 2, w / 2);
    out += w / 2;
  }
  return true;
}

int I420ScaleTo(const uint8_t* src, uint8_t* dst, int W, int H, int w, int h) {
  // Chroma sizes are rounded up, as libyuv does for odd sizes: a width of 5 has 3 chroma columns.
  const int cs = (W + 1) / 2, cd = (w + 1) / 2;
  const uint8_t* su = src + W * H;
  const uint8_t* sv = su + cs * ((H + 1) / 2);
  uint8_t* du = dst + w * h;
  uint8_t* dv = du + cd * ((h + 1) / 2);
  return libyuv::I420Scale(src, W, su, cs, sv, cs, W, H, dst, w, du, cd, dv, cd, w, h, libyuv::kFilterBox);
}

int I420ScaleFitTo(const uint8_t* src, int W, int H, uint8_t* dst, int w, int h) {
  const corvane::AspectRect r = corvane::FitAspect(W, H, w, h);
  if (r.width <= 0) return -1;
  // The whole target is blackened first and the picture scaled over it, so only the bars remain
  // black. When the picture fills the target this work is skipped.
  if (r.width != w || r.height != h) {
    std::memset(dst, 0, static_cast<size_t>(w) * h);
    std::memset(dst + w * h, 128, static_cast<size_t>(w / 2) * (h / 2) * 2);
  }
  const int cs = W / 2, cd = w / 2;
  const uint8_t* su = src + W * H;
  const uint8_t* sv = su + cs * (H / 2);
  // A fit of 640 x 360 at (0, 60) in a 640 x 480 target starts Y at 60 x 640 = 38400 and each
  // chroma plane at 30 x 320 = 9600.
  uint8_t* y = dst + r.y * w + r.x;
  uint8_t* u = dst + w * h + (r.y / 2) * cd + r.x / 2;
  uint8_t* v = dst + w * h + cd * (h / 2) + (r.y / 2) * cd + r.x / 2;
  return libyuv::I420Scale(src, W, su, cs, sv, cs, W, H, y, w, u, cd, v, cd, r.width, r.height,
                           libyuv::kFilterBox);
}

void I420ShadeRect(uint8_t* picture, int W, int H, int x, int y, int w, int h) {
  // Clipping comes before rounding down to even: x = -3 with w = 10 ends at 7, so columns 0 to 5
  // are shaded. A rectangle outside the picture leaves nothing and returns.
  int x0 = std::max(0, x) & ~1, y0 = std::max(0, y) & ~1;
  int x1 = std::min(W, x + w) & ~1, y1 = std::min(H, y + h) & ~1;
  if (x1 <= x0 || y1 <= y0) return;
  for (int j = y0; j < y1; ++j) {
    uint8_t* row = picture + j * W;
    for (int i = x0; i < x1; ++i)
      row[i] = static_cast<uint8_t>(row[i] / 4);
  }
  uint8_t* u = picture + W * H;
  uint8_t* v = u + (W / 2) * (H / 2);
  for (int j = y0 / 2; j < y1 / 2; ++j) {
    std::memset(u + j * (W / 2) + x0 / 2, 128, (x1 - x0) / 2);
    std::memset(v + j * (W / 2) + x0 / 2, 128, (x1 - x0) / 2);
  }
}

void I420Paste(uint8_t* dst, int W, int H, const uint8_t* src, int w, int h, int x, int y) {
  for (int i = 0; i < h; ++i)
    std::memcpy(dst + (y + i) * W + x, src + i * w, w);
  // Chroma offsets are halved, so x and y should be even; an odd corner would shift colour against
  // brightness by a pixel.
  uint8_t* du = dst + W * H + (y / 2) * (W / 2) + x / 2;
  uint8_t* dv = dst + W * H + (W / 2) * (H / 2) + (y / 2) * (W / 2) + x / 2;
  const uint8_t* su = src + w * h;
  const uint8_t* sv = src + w * h + (h / 2) * (w / 2);
  for (int i = 0; i < h / 2; ++i) {
    std::memcpy(du + i * (W / 2), su + i * (w / 2), w / 2);
    std::memcpy(dv + i * (W / 2), sv + i * (w / 2), w / 2);
  }
}

int I420MirrorTo(const uint8_t* src, uint8_t* dst, int w, int h) {
  // Rounded up like in I420ScaleTo, so both chroma planes are located correctly for odd sizes too.
  const int c = (w + 1) / 2;
  const int chroma = c * ((h + 1) / 2);
  return libyuv::I420Mirror(src, w, src + w * h, c, src + w * h + chroma, c, dst, w, dst + w * h, c,
                            dst + w * h + chroma, c, w, h);
}

namespace {
// Needed before the cast to a byte, which would wrap: pure blue gives U = 130 + 128 = 258, kept at
// 255, and pure yellow gives -3, kept at 0.
inline int Clamp(int v) {
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}
}  // namespace

int BitmapToI420(const uint8_t* bgr, int width, int height, int stride, uint8_t* dst) {
  if (!bgr || !dst || width <= 0 || height <= 0 || stride < width * 3) return 0;
  uint8_t* yp = dst;
  uint8_t* up = dst + width * height;
  uint8_t* vp = up + width * height / 4;
  for (int r = 0; r < height; ++r) {
    const uint8_t* row = bgr + static_cast<size_t>(r) * stride;
    for (int c = 0; c < width; ++c) {
      const int B = row[3 * c], G = row[3 * c + 1], R = row[3 * c + 2];
      // The weights add up to 256, so white gives exactly 255 and black 0.
      yp[r * width + c] = static_cast<uint8_t>(Clamp((77 * R + 150 * G + 29 * B) >> 8));
    }
  }
  const int cw = width / 2, ch = height / 2;
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      int su = 0, sv = 0, n = 0;
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int py = 2 * r + dy, px = 2 * c + dx;
          if (py >= height || px >= width) continue;
          const uint8_t* p = bgr + static_cast<size_t>(py) * stride + 3 * px;
          const int B = p[0], G = p[1], R = p[2];
          // Each pixel is converted and clamped on its own, and the block is averaged afterwards;
          // averaging the colours first could give other values.
          su += Clamp(((131 * B - 44 * R - 87 * G) >> 8) + 128);
          sv += Clamp(((131 * R - 110 * G - 21 * B) >> 8) + 128);
          ++n;
        }
      }
      // The average is cut, not rounded: 128 + 128 + 128 + 131 = 515 gives 128.
      up[r * cw + c] = static_cast<uint8_t>(n == 4 ? su >> 2 : su / n);
      vp[r * cw + c] = static_cast<uint8_t>(n == 4 ? sv >> 2 : sv / n);
    }
  }
  return 1;
}
