// The route datagram: CRC, header scrambling, parsing.
#include <cstring>

#include "rondel/CP2PRoute.h"
#include "corvane/byte_order.h"

namespace {

// Scramble strings: one per code, both peers hold the same table.
const char kScramble[4][16] = {
    "q7Vd2LmX9rTb4Ka",
    "Zp3Hs8Nw1Gy6Ju0",
    "e5Rc9Ft2Bx7Mh4W",
    "L1oQ6vS3kD8nY2i",
};

uint16_t g_crc_table[256];
// Fills the table during static initialisation, one entry per byte value. Index 1 starts as
// 0x0100, reaches 0x8000 after seven shifts, and the eighth shifts the top bit out and leaves
// 0x1021.
struct CrcTableInit {
  CrcTableInit() {
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b)
        c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : (c << 1));
      g_crc_table[i] = c;
    }
  }
} g_crc_table_init;

// XORs header bytes 0..12 (those below the payload length) with the code's string and the payload.
void Scramble(uint8_t* header, const uint8_t* payload, size_t n, uint8_t code) {
  // XOR undoes itself, so the same call scrambles and unscrambles. Byte 13 holds the code and
  // stays plain, since the receiver needs it first; a hand-shake of 8 payload bytes leaves header
  // bytes 8 to 12 plain too.
  for (size_t i = 0; i < 13 && i < n; ++i)
    header[i] ^= static_cast<uint8_t>(kScramble[code][i]) ^ payload[i];
}

using corvane::GetLe16;
using corvane::GetLe32;
using corvane::PutLe16;
using corvane::PutLe32;

}  // namespace

uint16_t Route_Crc16(const uint8_t* data, size_t len) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < len; ++i)
    crc = static_cast<uint16_t>((crc << 8) ^ g_crc_table[((crc >> 8) ^ data[i]) & 0xFF]);
  return crc;
}

size_t Route_EncodeDatagram(const AVDSlice& slice, uint16_t nodeId, uint8_t code, uint8_t* out) {
  const size_t n = slice.payloadLen;
  if (n > kSlicePayloadMax) return 0;
  code &= 3;
  uint8_t* h = out + 2;
  PutLe32(h + 0, slice.dataNo);
  PutLe16(h + 4, slice.index);
  PutLe16(h + 6, slice.remaining);
  PutLe16(h + 8, nodeId);
  h[10] = slice.pipeFlags;
  h[11] = slice.gapStamp;
  h[12] = slice.type;
  h[13] = static_cast<uint8_t>(0x44 | code);
  memcpy(out + kRouteHeaderSize, slice.payload, n);
  Scramble(h, out + kRouteHeaderSize, n, code);
  // The CRC is taken last, over the scrambled header and the payload, because the receiver checks
  // it before unscrambling. For 100 payload bytes it covers 114 and the datagram is 116 long.
  PutLe16(out, Route_Crc16(out + 2, n + 14));
  return n + kRouteHeaderSize;
}

RouteDecodeResult Route_DecodeDatagram(const uint8_t* data, size_t len, AVDSlice* out) {
  if (!data || len < kRouteHeaderSize || len > kRouteDatagramMax) return kRouteBadLength;
  if (Route_Crc16(data + 2, len - 2) != GetLe16(data)) return kRouteBadCrc;
  const uint8_t codeByte = data[15];
  // The low two bits carry the code, so 0x44 to 0x47 pass.
  if ((codeByte & 0xFC) != 0x44) return kRouteBadCode;
  const size_t n = len - kRouteHeaderSize;
  uint8_t h[14];
  memcpy(h, data + 2, sizeof(h));
  Scramble(h, data + kRouteHeaderSize, n, codeByte & 3);
  out->dataNo = GetLe32(h + 0);
  out->index = GetLe16(h + 4);
  out->remaining = GetLe16(h + 6);
  out->nodeId = GetLe16(h + 8);
  out->pipeFlags = h[10];
  out->gapStamp = h[11];
  out->type = h[12];
  out->routeCode = codeByte & 3;
  out->payloadLen = static_cast<uint16_t>(n);
  memcpy(out->payload, data + kRouteHeaderSize, n);
  // The tail is cleared so that whoever reads beyond payloadLen finds zeros, not leftover memory
  // from the new slice.
  if (n < kSlicePayloadMax) memset(out->payload + n, 0, kSlicePayloadMax - n);
  const uint8_t t = out->type;
  if (t == 7 || t > 9) return kRouteBadType;
  return kRouteOk;
}
