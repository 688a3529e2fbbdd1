// Input: the payload of a request slice (at most 1400 bytes). A list that decodes must encode
// again into slices that decode to the same numbers and counts (counts in seven bits).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

#include "ferrit/AVDSlice.h"
#include "ferrit/DetList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] { return freopen("/dev/null", "w", stdout) != nullptr; }();
  (void)quiet;
  if (size > kSlicePayloadMax) size = kSlicePayloadMax;
  DataNoMap map;
  const uint32_t n = DetList_Unpack(data, map, static_cast<uint16_t>(size));
  if (n > kDetListMaxNumbers) abort();
  if (n != 0) {
    std::list<AVDSlice*> slices;
    DetList_BuildSlices(map, 1, slices);
    DataNoMap back;
    for (AVDSlice* s : slices) {
      if (s->payloadLen == 0 || s->payloadLen > kSlicePayloadMax) abort();
      DataNoMap part;
      if (DetList_Unpack(s->payload, part, s->payloadLen) == 0) abort();
      back.insert(part.begin(), part.end());
      AVDSlice_Free(s);
    }
    DataNoMap expect;
    for (const auto& kv : map)
      expect[kv.first] = kv.second & 0x7F;
    if (back != expect) abort();
  }
  // The same bytes as a notice payload.
  AVDSlice s{};
  std::memcpy(s.payload, data, size);
  s.payloadLen = static_cast<uint16_t>(size);
  uint8_t reserved = 0, count = 0;
  DataNoMap notice;
  if (DetList_ParseNotice(s, reserved, count, notice) && notice.size() > count) abort();
  uint16_t pipe;
  uint32_t no;
  DetList_ParseMaxNo(s, pipe, no);
  return 0;
}
