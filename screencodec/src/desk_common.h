// Helpers shared by the screen codec's encoders and decoders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace framlo {

// Packed 24-bit pixels (blue, green, red in memory) of width x height, source stride
// `src_stride` bytes, to contiguous I420 at `i420`: Y (stride width), then U and V
// (stride (width + 1) / 2, (height + 1) / 2 rows each). U carries the blue difference and V the
// red difference, as I420 has.
void ConvertDeskFrameToI420(const uint8_t* pixels, int src_stride, uint8_t* i420, int width, int height);

// Bytes of a contiguous I420 picture of width x height (chroma rounded up).
inline size_t I420Size(int width, int height) {
  return static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
}

inline void PutU16LE(uint8_t* p, unsigned v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
}
inline unsigned GetU16LE(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
inline void PutU32BE(uint8_t* p, uint32_t v) {
  p[0] = v >> 24;
  p[1] = (v >> 16) & 0xFF;
  p[2] = (v >> 8) & 0xFF;
  p[3] = v & 0xFF;
}
inline uint32_t GetU32BE(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// True once per `every` calls of the same counter (the first call included).
bool LogEvery(int& counter, int every);

}  // namespace framlo
