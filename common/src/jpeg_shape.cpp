#include "corvane/jpeg_shape.h"

#include <cstdint>

namespace corvane {

namespace {

bool IsFrameMarker(uint8_t m) {
  // SOF0..SOF15 without DHT (C4), JPG (C8) and DAC (CC).
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

}  // namespace

JpegShape ReadJpegShape(const void* data, size_t size, int maxScans) {
  JpegShape s;
  const auto* p = static_cast<const uint8_t*>(data);
  if (size < 4 || p[0] != 0xFF || p[1] != 0xD8) return s;
  bool frame = false;
  size_t i = 2;
  for (;;) {
    // Next marker: 0xFF, any number of fill bytes 0xFF, then the marker code.
    if (i >= size) break;  // ends without the end marker
    if (p[i] != 0xFF) return s;
    while (i < size && p[i] == 0xFF)
      ++i;
    if (i >= size) break;
    const uint8_t m = p[i++];
    if (m == 0xD9) {
      s.complete = true;
      break;
    }
    if (m == 0xD8 || m == 0x00) return s;
    if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) continue;  // no length
    if (size - i < 2) return s;
    const size_t len = (size_t(p[i]) << 8) | p[i + 1];
    if (len < 2 || len > size - i) return s;
    const uint8_t* seg = p + i + 2;
    const size_t n = len - 2;
    i += len;
    if (IsFrameMarker(m)) {
      if (frame || n < 6) return s;
      frame = true;
      s.height = (seg[1] << 8) | seg[2];
      s.width = (seg[3] << 8) | seg[4];
      s.components = seg[5];
      if (s.width == 0 || s.height == 0 || s.components == 0 || n < 6 + size_t(s.components) * 3) return s;
      s.progressive = m == 0xC2 || m == 0xC6 || m == 0xCA || m == 0xCE;
      s.arithmetic = m >= 0xC9;
      s.lossless = m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF;
      s.hierarchical = (m >= 0xC5 && m <= 0xC7) || m >= 0xCD;
      continue;
    }
    if (m != 0xDA) continue;
    if (!frame || n < 1 || n < 4 + size_t(seg[0]) * 2) return s;
    if (++s.scans > maxScans) break;
    // Entropy-coded data up to the next marker that is not a stuffed zero or a restart.
    while (i < size) {
      if (p[i] != 0xFF) {
        ++i;
        continue;
      }
      if (i + 1 >= size) {
        i = size;
        break;
      }
      const uint8_t next = p[i + 1];
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        i += 2;
        continue;
      }
      if (next == 0xFF) {  // fill before a marker
        ++i;
        continue;
      }
      break;
    }
  }
  s.valid = frame;
  return s;
}

}  // namespace corvane
