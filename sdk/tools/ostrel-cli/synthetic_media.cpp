#include "synthetic_media.h"

#include <time.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace ostrel_cli {

namespace {
constexpr int kCells = 24;

uint64_t WallMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void Bits(uint32_t row[2], int tag, int counter, uint32_t time24) {
  row[0] = (0xAu << 20) | (uint32_t(tag & 0xFF) << 12) | uint32_t(counter & 0xFFF);
  row[1] = time24 & 0xFFFFFF;
}
}  // namespace

uint32_t WallMs24() {
  return static_cast<uint32_t>(WallMs() & 0xFFFFFF);
}

void DrawPattern(uint8_t* p, int w, int h, int tag, int counter, uint32_t time24) {
  uint8_t* y = p;
  uint8_t* u = p + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  std::memset(y, 60, static_cast<size_t>(w) * h);
  std::memset(u, static_cast<uint8_t>(64 + (tag * 37) % 128), static_cast<size_t>(w / 2) * (h / 2));
  std::memset(v, static_cast<uint8_t>(192 - (tag * 53) % 128), static_cast<size_t>(w / 2) * (h / 2));
  uint32_t row[2];
  Bits(row, tag, counter, time24);
  const int cw = w / kCells, ch = h / 6;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < kCells; ++c) {
      const bool one = (row[r] >> (kCells - 1 - c)) & 1;
      for (int yy = r * ch; yy < (r + 1) * ch; ++yy)
        std::memset(y + yy * w + c * cw, one ? 235 : 16, static_cast<size_t>(cw));
    }
  // A bar moving across the lower half.
  const int bw = w / 10;
  const int bx = (counter * 8) % (w - bw);
  for (int yy = h / 2; yy < h; ++yy)
    std::memset(y + yy * w + bx, 200, static_cast<size_t>(bw));
}

void DrawBusy(uint8_t* p, int w, int h, int counter) {
  // A fixed grain texture twice the picture's width, read at an offset that moves every picture,
  // with a fresh speckle on every 128th pixel.
  static std::vector<uint8_t> grain;
  const int gw = 2 * w;
  if (grain.size() != static_cast<size_t>(gw) * h) {
    grain.resize(static_cast<size_t>(gw) * h);
    uint32_t x = 2463534242u;
    for (auto& g : grain) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      g = static_cast<uint8_t>(90 + (x % 80));
    }
  }
  uint32_t r = 88172645u * static_cast<uint32_t>(counter + 1);
  const int top = h / 3;
  const int dx = (counter * 5) % w;
  for (int yy = top; yy < h; ++yy) {
    const int gy = (yy + counter * 3) % h;
    std::memcpy(p + yy * w, grain.data() + static_cast<size_t>(gy) * gw + dx, static_cast<size_t>(w));
    for (int xx = (yy * 7) % 64; yy % 2 == 0 && xx < w; xx += 64) {
      r ^= r << 13;
      r ^= r >> 17;
      r ^= r << 5;
      p[yy * w + xx] = static_cast<uint8_t>(40 + (r % 160));
    }
  }
}

bool ReadPattern(const uint8_t* p, int w, int h, int x, int y0, int rw, int rh, PatternInfo* out) {
  if (rw < kCells * 2 || rh < 12 || x < 0 || y0 < 0 || x + rw > w || y0 + rh > h) return false;
  uint32_t row[2] = {0, 0};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < kCells; ++c) {
      const int sx = x + (c * rw) / kCells + rw / (2 * kCells);
      const int sy = y0 + (r * rh) / 6 + rh / 12;
      row[r] = (row[r] << 1) | (p[sy * w + sx] > 128 ? 1u : 0u);
    }
  if ((row[0] >> 20) != 0xA) return false;
  out->tag = static_cast<int>((row[0] >> 12) & 0xFF);
  out->counter = static_cast<int>(row[0] & 0xFFF);
  out->time24 = row[1];
  return true;
}

int AgeMs(uint32_t time24, uint32_t now24) {
  return static_cast<int>((now24 - time24) & 0xFFFFFF);
}

int ToneHz(int tag) {
  return 300 + 100 * (tag % 16);
}

void ToneBlock(int16_t* out, int tag, uint64_t start_ms) {
  const double hz = ToneHz(tag);
  for (int i = 0; i < 960; ++i) {
    const double t_ms = static_cast<double>(start_ms) + i / 48.0;
    const bool on = std::fmod(t_ms, 1000.0) < 200.0;
    const double t = t_ms / 1000.0;
    const int16_t s = on ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * t)) : 0;
    out[2 * i] = s;
    out[2 * i + 1] = s;
  }
}

void Analyse(const int16_t* pcm, int frames, double* hz, double* rms) {
  double sum = 0;
  int crossings = 0;
  for (int i = 0; i < frames; ++i) {
    const double s = pcm[2 * i];
    sum += s * s;
    if (i > 0 && ((pcm[2 * (i - 1)] < 0) != (pcm[2 * i] < 0))) crossings++;
  }
  *rms = std::sqrt(sum / std::max(1, frames));
  *hz = crossings * 48000.0 / (2.0 * std::max(1, frames));
}

}  // namespace ostrel_cli
