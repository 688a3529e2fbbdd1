// Fuzz target: one H.264 desk record (timestamp + Annex B frame) into the H.264 desktop decoder.
// A leading byte of 0xFF splits the input in two records at the position given by the next byte,
// so that a key frame followed by a damaged frame is reachable.
#include <cstddef>
#include <cstdint>

#include "desk_x264_decoder.h"

namespace {
void Ignore(unsigned char*, int, int, int, int, uint32_t, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  framlo::DeskX264Decoder decoder(/*start_playout=*/false);
  if (!decoder.Init(640, 480)) return 0;
  decoder.SetShowImageCallback(Ignore, nullptr);
  decoder.Queue().SetWaitForTest([](uint32_t) {});
  if (size >= 2 && data[0] == 0xFF) {
    const size_t cut = 2 + (static_cast<size_t>(data[1]) * 16 > size - 2 ? size - 2 : data[1] * 16);
    decoder.Decode(data + 2, static_cast<int>(cut - 2));
    decoder.Decode(data + cut, static_cast<int>(size - cut));
  } else {
    decoder.Decode(data, static_cast<int>(size));
  }
  decoder.Queue().DrainOnce();
  return 0;
}
