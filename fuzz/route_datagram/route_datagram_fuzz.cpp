// Fuzz target: the route's datagram decoder (length, CRC, code byte, header, type checks).
// When the first input byte is odd the CRC is fixed up first, so that the checks behind it are
// reached too.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rondel/CP2PRoute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> d(data, data + size);
  if (size > 2 && (data[0] & 1)) {
    const uint16_t c = Route_Crc16(d.data() + 2, d.size() - 2);
    d[0] = static_cast<uint8_t>(c);
    d[1] = static_cast<uint8_t>(c >> 8);
  }
  AVDSlice s;
  const RouteDecodeResult r = Route_DecodeDatagram(d.data(), d.size(), &s);
  if (r != kRouteOk) return 0;
  if (s.payloadLen > kSlicePayloadMax) abort();
  // What decodes must encode back to the same datagram (sender node id included).
  uint8_t again[kRouteDatagramMax];
  const size_t n = Route_EncodeDatagram(s, s.nodeId, s.routeCode, again);
  if (n != d.size() || memcmp(again, d.data(), n) != 0) abort();
  return 0;
}
