/*
 * Creates, copies and frees slice records and converts them to and from their wire form. Encode
 * and Decode mirror each other field by field through the little-endian DetList helpers, so the
 * header offsets in both must change together. The payload length is not sent; the receiver
 * derives it from the datagram size.
 */
#include "ferrit/AVDSlice.h"

#include <cstring>
#include <new>

#include "ferrit/DetList.h"

AVDSlice* AVDSlice_Alloc() {
  // The nothrow form turns exhausted memory into a null return, so callers must test the result.
  AVDSlice* s = new (std::nothrow) AVDSlice;
  if (s) std::memset(s, 0, sizeof(AVDSlice));
  return s;
}

void AVDSlice_Free(const AVDSlice* slice) {
  delete slice;
}

AVDSlice* AVDSlice_Clone(const AVDSlice& slice) {
  AVDSlice* s = new (std::nothrow) AVDSlice;
  if (s) std::memcpy(s, &slice, sizeof(AVDSlice));
  return s;
}

bool AVDSlice_IsKnownType(uint8_t type) {
  return type <= 6 || type == 8 || type == 9;
}

size_t AVDSlice_Encode(const AVDSlice& slice, uint8_t* out, size_t capacity) {
  if (slice.payloadLen > kSlicePayloadMax) return 0;
  const size_t total = kSliceHeaderSize + slice.payloadLen;
  if (!out || capacity < total) return 0;
  DetList_PutU32(out + 0, slice.dataNo);
  DetList_PutU16(out + 4, slice.index);
  DetList_PutU16(out + 6, slice.remaining);
  DetList_PutU16(out + 8, slice.nodeId);
  out[10] = slice.pipeFlags;
  out[11] = slice.gapStamp;
  out[12] = slice.type;
  out[13] = slice.routeCode;
  std::memcpy(out + kSliceHeaderSize, slice.payload, slice.payloadLen);
  return total;
}

bool AVDSlice_Decode(const uint8_t* bytes, size_t size, AVDSlice* out) {
  if (!bytes || !out || size < kSliceHeaderSize || size > kSliceWireMax) return false;
  // Both checks come before the first write, so a refused datagram leaves *out unchanged.
  if (!AVDSlice_IsKnownType(bytes[12])) return false;
  DetList_GetU32(bytes + 0, out->dataNo);
  DetList_GetU16(bytes + 4, out->index);
  DetList_GetU16(bytes + 6, out->remaining);
  DetList_GetU16(bytes + 8, out->nodeId);
  out->pipeFlags = bytes[10];
  out->gapStamp = bytes[11];
  out->type = bytes[12];
  out->routeCode = bytes[13];
  // A 1414-byte datagram gives 1400 and a bare 14-byte header gives 0; payload bytes past this
  // length keep their previous content.
  out->payloadLen = static_cast<uint16_t>(size - kSliceHeaderSize);
  std::memcpy(out->payload, bytes + kSliceHeaderSize, out->payloadLen);
  return true;
}
