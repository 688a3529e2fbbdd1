// The tile descriptor a client receives before each key frame of the mosaic: the first two
// bytes pick the picture size the zones are checked against, the rest is the descriptor.
#include <cstddef>
#include <cstdint>

#include "sdk_media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int w = 2 * (1 + data[0] * 5), h = 2 * (1 + data[1] * 3);
  std::vector<uint8_t> z = SDK_Video_ZonesFromDummy(data + 2, size - 2, 7);
  if (z.empty()) return 0;
  if (z.size() != 4 + 28 * static_cast<size_t>(z[2]) || z[2] > 25) __builtin_trap();
  SDK_Video_ZonesFit(z, w, h);
  return 0;
}
