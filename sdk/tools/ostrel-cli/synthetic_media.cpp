/*
 * Draws test pictures that carry a tag, a counter and a capture time as black and white cells,
 * makes tones whose pitch follows the tag, and reads both kinds back. DrawPattern fills the whole
 * picture, so it must run before DrawName and DrawBusy, which write over parts of it. DrawBusy
 * covers the luma of everything below the top third, so a name has to be drawn after it to stay
 * visible. ReadPattern undoes the packing of Bits, and AgeMs turns the time it returns into a
 * delay.
 */
#include "synthetic_media.h"

#include <iconv.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "TextOverlay.h"

namespace ostrel_cli {

namespace {
constexpr int kCells = 24;

uint64_t WallMs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Tag 7 with counter 42 packs to 0xA0702A. The counter wraps at 4096 and the tag at 256.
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
  // Cell sizes round down: at 1280x720 a cell is 53x120, so the last 8 columns keep the
  // background.
  const int cw = w / kCells, ch = h / 6;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < kCells; ++c) {
      // The highest bit is leftmost; ReadPattern shifts bits in using the same order.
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

std::string NameOverlayBytes(const std::string& utf8) {
  if (utf8.empty() || utf8[0] == '@') return std::string();
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  // Twice the input is enough: a one-byte character stays one byte, and longer ones take at most
  // four.
  std::string in = utf8, out(utf8.size() * 2 + 8, '\0');
  char* src = &in[0];
  char* dst = &out[0];
  size_t left = in.size(), room = out.size();
  iconv(cd, &src, &left, &dst, &room);  // a bad sequence ends the name where it stands
  iconv_close(cd);
  out.resize(out.size() - room);
  // Cut at a character boundary within the overlay's 99 bytes: a lead byte of 0x81 or more starts
  // two bytes, or four when the second is a digit.
  size_t keep = 0;
  for (size_t i = 0; i < out.size();) {
    const uint8_t b = static_cast<uint8_t>(out[i]);
    size_t n = 1;
    if (b >= 0x81) n = (i + 1 < out.size() && out[i + 1] >= '0' && out[i + 1] <= '9') ? 4 : 2;
    // Also drops a character whose last bytes are missing. Two-byte characters stop at 98, since
    // another would reach 100.
    if (i + n > out.size() || i + n > 99) break;
    i += n;
    keep = i;
  }
  out.resize(keep);
  return out;
}

void NamePlace(int w, int h, int* x, int* y) {
  (void)w;
  *x = 16;
  *y = h / 3 + 12;
}

void DrawName(uint8_t* p, int w, int h, const std::string& bytes) {
  if (bytes.empty()) return;
  int x, y;
  NamePlace(w, h, &x, &y);
  // Sums 12 pixels per single byte and 24 per byte pair, so a four-byte code counts as two pairs,
  // 48 pixels.
  int width = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool wide = static_cast<uint8_t>(bytes[i]) >= 0x80;
    width += wide ? 24 : 12;
    if (wide) ++i;
  }
  width = std::min(width, w - 2 * x);
  if (width <= 0 || y + 24 + 4 > h) return;
  // The band: dark and colourless, four pixels around the text.
  const int bx = x - 4, by = y - 4, bw = width + 8, bh = 32;
  for (int r = by; r < by + bh; ++r)
    std::memset(p + r * w + bx, 16, static_cast<size_t>(bw));
  uint8_t* u = p + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  // Chroma planes have half the resolution, hence the halved coordinates; 128 is neutral and
  // removes the tag's tint.
  for (int r = by / 2; r < (by + bh) / 2; ++r) {
    std::memset(u + r * (w / 2) + bx / 2, 128, static_cast<size_t>(bw / 2));
    std::memset(v + r * (w / 2) + bx / 2, 128, static_cast<size_t>(bw / 2));
  }
  static TextOverlay overlay;
  overlay.DrawLine(p, w, h, x, y, bytes.data(), bytes.size(), 235);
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
  // Adding 1 keeps counter 0 from giving a zero state, which the xorshift steps could never leave.
  uint32_t r = 88172645u * static_cast<uint32_t>(counter + 1);
  const int top = h / 3;
  // Staying below w keeps a copy of w bytes inside the 2 * w grain row.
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
      // Samples the middle of each cell, away from edges blurred by scaling: in a 1280x720
      // rectangle the first sample is at (26, 60).
      const int sx = x + (c * rw) / kCells + rw / (2 * kCells);
      const int sy = y0 + (r * rh) / 6 + rh / 12;
      row[r] = (row[r] << 1) | (p[sy * w + sx] > 128 ? 1u : 0u);
    }
  // Without the marker nothing is written to *out.
  if ((row[0] >> 20) != 0xA) return false;
  out->tag = static_cast<int>((row[0] >> 12) & 0xFF);
  out->counter = static_cast<int>(row[0] & 0xFFF);
  out->time24 = row[1];
  return true;
}

int AgeMs(uint32_t time24, uint32_t now24) {
  // The mask carries the difference across the wrap: from 0xFFFFF0 to 0x000010 is 32 ms.
  return static_cast<int>((now24 - time24) & 0xFFFFFF);
}

int ToneHz(int tag) {
  return 300 + 100 * (tag % 16);
}

void ToneBlock(int16_t* out, int tag, uint64_t start_ms) {
  const double hz = ToneHz(tag);
  for (int i = 0; i < 960; ++i) {
    // Phase comes from absolute time, so blocks whose starts are 20 ms apart join without a jump.
    const double t_ms = static_cast<double>(start_ms) + i / 48.0;
    const bool on = std::fmod(t_ms, 1000.0) < 200.0;
    const double t = t_ms / 1000.0;
    const int16_t s = on ? static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * t)) : 0;
    out[2 * i] = s;
    out[2 * i + 1] = s;
  }
}

// Measures the left channel only; silence yields zero for both results.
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
