/*
 * Draws repeatable test pictures in packed 24-bit BGR and supplies helpers that capture encoder
 * records and measure picture error. Each picture depends only on the scene kind, the size and the
 * frame index, so runs can be compared. Frame draws into one shared buffer and returns a reference
 * to it, so a caller that needs an earlier picture must copy it before the next call.
 */
#include "test_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace framlo_test {

namespace {

// Stands in for a random generator: unsigned arithmetic wraps, so the same input gives the same
// marks and noise in every run.
uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

// x1 and y1 are exclusive, and nothing is clipped: the rectangle must lie inside the image.
void Fill(std::vector<uint8_t>& img, int w, int x0, int y0, int x1, int y1, uint8_t b, uint8_t g, uint8_t r) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      uint8_t* p = &img[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = b, p[1] = g, p[2] = r;
    }
}

}  // namespace

SyntheticScreen::SyntheticScreen(ScreenKind kind, int width, int height)
    : kind_(kind), width_(width), height_(height), frame_(static_cast<size_t>(width) * height * 3) {
  if (kind == ScreenKind::kScrolling) {
    const int ph = height * 4;
    // Four screens of text are drawn once here, so that scrolling only has to copy a window out of
    // the page.
    page_.assign(static_cast<size_t>(width) * ph * 3, 255);
    DrawText(page_, width, ph, 0, 1 << 30);
  }
}

// Dark glyph-like marks, 8 x 14 cells on lines 20 pixels apart, with a blue heading every 12 lines.
void SyntheticScreen::DrawText(std::vector<uint8_t>& img, int w, int h, int y_offset, int max_chars) {
  int drawn = 0;
  for (int line = 0; (line + 1) * 20 + 24 <= h; ++line) {
    const int ty = 24 + line * 20;
    const bool heading = line % 12 == 0;
    for (int col = 0; (col + 1) * 9 + 40 <= w - 40; ++col) {
      const uint32_t c = Hash(line * 1000 + col + 7);
      if (c % 9 == 0 || (col + line) % 11 == 10) continue;  // spaces
      // Spaces are not counted. A mark depends only on its line and column, so a larger limit
      // keeps the earlier marks and adds new ones after them.
      if (drawn++ >= max_chars) return;
      const int tx = 40 + col * 9;
      for (int gy = 0; gy < 14; ++gy)
        for (int gx = 0; gx < 7; ++gx) {
          // Pixels in a 2 x 2 block share one hash, and about a quarter of the blocks are dark;
          // bits of `c` add a left stem and a bar at row 11.
          const bool on =
              (Hash(c + gy / 2 * 4 + gx / 2) & 3) == 0 || (gx == 0 && (c & 1)) || (gy == 11 && (c & 2));
          if (!on) continue;
          uint8_t* p = &img[(static_cast<size_t>(ty + gy) * w + tx + gx) * 3];
          if (heading) {
            p[0] = 160, p[1] = 60, p[2] = 20;
          } else {
            p[0] = p[1] = p[2] = 30;
          }
        }
    }
  }
  (void)y_offset;
}

const std::vector<uint8_t>& SyntheticScreen::Frame(int index) {
  const int w = width_, h = height_;
  switch (kind_) {
    case ScreenKind::kStaticText:
      // The buffer starts zeroed, so the first call draws whatever its index. Text starts at x 40,
      // y 24, so the corner pixel stays white and later calls reuse the picture.
      if (index == 0 || frame_[0] != 255) {
        std::fill(frame_.begin(), frame_.end(), 255);
        DrawText(frame_, w, h, 0, 1 << 30);
      }
      break;
    case ScreenKind::kTyping:
      std::fill(frame_.begin(), frame_.end(), 255);
      DrawText(frame_, w, h, 0, 400 + index * 3);
      break;
    case ScreenKind::kScrolling: {
      const int ph = h * 4;
      // Moves 8 rows per frame and wraps below ph - h, so the copy stays inside the page: at
      // height 480 the limit is 1440 and frame 180 is back at row 0.
      const int offset = (index * 8) % (ph - h);
      std::memcpy(frame_.data(), page_.data() + static_cast<size_t>(offset) * w * 3, frame_.size());
      break;
    }
    case ScreenKind::kMovingWindow:
    case ScreenKind::kVideoInWindow: {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint8_t* p = &frame_[(static_cast<size_t>(y) * w + x) * 3];
          p[0] = static_cast<uint8_t>(120 + y * 60 / h), p[1] = static_cast<uint8_t>(90 + x * 40 / w),
          p[2] = 40;
        }
      // The height must be at least 48, as the 24-row title bar is taken from half of it.
      const int ww = w / 2, wh = h / 2;
      int wx = w / 8, wy = h / 8;
      if (kind_ == ScreenKind::kMovingWindow) {
        // The modulo keeps the whole window on screen. At width 640, frame 24 gives (40 + 288) %
        // 320 = 8, a jump back to the left.
        wx = (w / 16 + index * 12) % (w - ww);
        wy = (h / 16 + index * 6) % (h - wh);
      }
      Fill(frame_, w, wx, wy, wx + ww, wy + 24, 200, 120, 40);
      Fill(frame_, w, wx, wy + 24, wx + ww, wy + wh, 255, 255, 255);
      std::vector<uint8_t> body(static_cast<size_t>(ww) * (wh - 24) * 3, 255);
      if (kind_ == ScreenKind::kVideoInWindow) {
        for (int y = 0; y < wh - 24; ++y)
          for (int x = 0; x < ww; ++x) {
            uint8_t* p = &body[(static_cast<size_t>(y) * ww + x) * 3];
            const double t = index * 0.15;
            p[0] = static_cast<uint8_t>(128 + 100 * std::sin(x * 0.03 + t));
            p[1] = static_cast<uint8_t>(128 + 100 * std::sin(y * 0.04 - t * 1.3));
            // Noise of 0 to 15 changes with the index; the sum stays within 68 to 203, so the cast
            // cannot wrap.
            p[2] = static_cast<uint8_t>(128 + 60 * std::sin((x + y) * 0.02 + t * 0.7) +
                                        (Hash(x * 7 + y * 131 + index) & 15));
          }
      } else {
        DrawText(body, ww, wh - 24, 0, 1 << 30);
      }
      for (int y = 0; y < wh - 24; ++y)
        std::memcpy(&frame_[(static_cast<size_t>(wy + 24 + y) * w + wx) * 3],
                    &body[static_cast<size_t>(y) * ww * 3], static_cast<size_t>(ww) * 3);
      break;
    }
  }
  return frame_;
}

void CollectRecord(unsigned char* data, unsigned int len, bool isFrameData, bool bpgMode, bool keyOrFull,
                   bool lastOfFrame, void* user) {
  // Copies the bytes, so a record stays valid after the encoder reuses its buffer. `user` must
  // point to a vector of Record.
  static_cast<std::vector<Record>*>(user)->push_back(
      {std::vector<uint8_t>(data, data + len), isFrameData, bpgMode, keyOrFull, lastOfFrame});
}

double LumaPsnr(const uint8_t* a, const uint8_t* b, int width, int height) {
  const size_t n = static_cast<size_t>(width) * height;
  double se = 0;
  for (size_t i = 0; i < n; ++i)
    se += double(a[i] - b[i]) * (a[i] - b[i]);
  // Identical pictures would divide by zero, so they score 99. An error of 1 in every sample gives
  // about 48.1 dB.
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / se);
}

double I420Psnr(const uint8_t* a, const uint8_t* b, int width, int height) {
  // Chroma sides round up: 5 x 3 has 15 + 2 * 3 * 2 = 27 samples. The three planes must be
  // contiguous.
  const size_t n =
      static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  double se = 0;
  for (size_t i = 0; i < n; ++i)
    se += double(a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / se);
}

}  // namespace framlo_test
