// Audio packets: the server's reading of a member's packet header and AudioFrame, and the
// client's Opus decoder fed the frame as present or lost.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk_media.h"
#include "zovavir/media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zovavir::AudioPacketView v;
  if (zovavir::ParseAudioPacket(data, size, &v)) {
    if (v.frame_len > 8 + 2048 || v.frame + v.frame_len != data + size) __builtin_trap();
  }
  static COpusDecoder* dec = [] {
    auto* d = new COpusDecoder;
    d->Open(48000, 1, 2, 0);
    return d;
  }();
  static std::vector<uint8_t> out(96000 * 4);
  if (size >= 1) {
    const int r = dec->Decode(data + 1, static_cast<int>(size - 1), out.data(), static_cast<int>(out.size()),
                              data[0] & 1, 0);
    if (r > static_cast<int>(out.size())) __builtin_trap();
    if (r < 0) {
      dec->Close();
      dec->Open(48000, 1, 2, 0);
    }
  }
  return 0;
}
