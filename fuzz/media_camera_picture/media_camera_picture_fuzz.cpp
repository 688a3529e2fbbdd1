// Fuzz target: what a camera or a caller hands the picture code. The first byte chooses:
// even: the rest is a JPEG picture decoded into a 64 x 32 or (by the second byte) 320 x 240
// I420 destination; odd: the rest is overlay settings (position, colour mode, text) drawn on a
// 64 x 48 picture in the format the second byte names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "JpegCodec.h"
#include "TextOverlay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool overlay = data[0] & 1;
  const uint8_t option = data[1];
  data += 2;
  size -= 2;
  if (!overlay) {
    static JpegCodec codec;
    const int w = option & 1 ? 320 : 64, h = option & 1 ? 240 : 32;
    std::vector<uint8_t> dst(w * h * 3 / 2);
    int yuvSize = 0, sub = 0;
    codec.DecodeToI420(data, static_cast<int>(size), dst.data(), &yuvSize, &sub, w, h);
    return 0;
  }
  OverlaySettings settings;
  std::memset(&settings, 0, sizeof(settings));
  const size_t n = size < sizeof(settings) ? size : sizeof(settings);
  std::memcpy(&settings, data, n);
  std::vector<uint8_t> picture(64 * 48 * 2, 0);
  OverlayFrame frame{picture.data(), 64, 48, option % 6};
  static TextOverlay text;
  text.Draw(&settings, &frame);
  return 0;
}
