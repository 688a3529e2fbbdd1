// Fuzz target: a sequence of tile desk records into the tile desktop decoder. The input is a
// series of records, each preceded by its length as an unsigned 16-bit little-endian value.
#include <cstddef>
#include <cstdint>

#include "desk_bpg_decoder.h"

namespace {
void Ignore(unsigned char*, int, int, int, int, uint32_t, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  framlo::DeskBpgDecoder decoder;
  if (!decoder.Init(640, 480)) return 0;
  decoder.SetShowImageCallback(Ignore, nullptr);
  size_t pos = 0;
  while (pos + 2 <= size) {
    size_t len = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    if (len > size - pos) len = size - pos;
    decoder.Decode(data + pos, static_cast<int>(len));
    pos += len;
  }
  return 0;
}
