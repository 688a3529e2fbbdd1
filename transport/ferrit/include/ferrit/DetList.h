// Detail lists: the wire coders of the request, drop and notice lists exchanged by the reliable
// transport, and the small payload coders of the highest-number and handshake slices.
//
// Det list: entries in ascending order, each a head byte (bit 7 = range, bits 0-6 = count) and
// either one uint32 number (5 bytes) or uint32 first, uint32 last with first < last (9 bytes).
// Numbers are little-endian. A det list has no length of its own: the carrying payload gives it.
#pragma once

#include <cstdint>
#include <list>
#include <map>

#include "ferrit/AVDSlice.h"

// A run of consecutive numbers sharing one count.
struct DetRange {
  uint32_t first;
  uint32_t last;
  uint8_t count;
};
typedef std::map<uint32_t, DetRange> DetRangeMap;

// Largest number of data numbers one range entry may name when decoded. A range is only ever
// built from the missing numbers of one receive window, so anything wider is refused as malformed.
constexpr uint32_t kDetListMaxRangeSpan = 32768;
// Largest number of entries a det list of one slice may produce when decoded.
constexpr uint32_t kDetListMaxNumbers = 32768;

FERRIT_API void DetList_PutU32(uint8_t* p, uint32_t v);
FERRIT_API void DetList_PutU16(uint8_t* p, uint16_t v);
FERRIT_API void DetList_GetU16(const uint8_t* p, uint16_t& v);
FERRIT_API void DetList_GetU32(const uint8_t* p, uint32_t& v);

// Groups a number map into runs; 1 if the number map was not empty, else 0.
FERRIT_API int DetList_BuildRanges(const DataNoMap& numbers, DetRangeMap& ranges);
// Packs runs from the cursor (0 = first run) into at most `capacity` (<= 1400) bytes; on return
// the cursor names the first run not packed, or 0 when all are packed. Returns bytes written.
FERRIT_API uint32_t DetList_Pack(uint8_t* dest, const DetRangeMap& ranges, uint32_t& cursor,
                                 uint32_t capacity = kSlicePayloadMax);
// Builds the request slices (type kSliceRetransmitRequest) for a number map, ascending; the
// caller owns the slices (AVDSlice_Free).
FERRIT_API void DetList_BuildSlices(const DataNoMap& numbers, uint16_t nodeId, std::list<AVDSlice*>& out);
// Decodes a det list of `length` bytes; returns the number of numbers decoded, 0 on failure
// (empty, truncated, a range with first >= last or wider than kDetListMaxRangeSpan, or more than
// kDetListMaxNumbers numbers). An entry already in the map keeps its count.
FERRIT_API uint32_t DetList_Unpack(const uint8_t* bytes, DataNoMap& map, uint16_t length);

// Notice list: uint8 reserved, uint8 count n, n x (uint32 number, uint8 send count).
// Packs at most 255 entries of the map, sets payloadLen and the type is left to the caller;
// returns payloadLen + 14. `packed` (optional) receives how many entries were written.
FERRIT_API uint16_t DetList_PackNotice(AVDSlice& slice, uint8_t reserved, const DataNoMap& notice,
                                       uint32_t* packed = nullptr);
// Parses a notice; returns false (and fills nothing) when the payload is shorter than 2 + 5n.
FERRIT_API bool DetList_ParseNotice(const AVDSlice& slice, uint8_t& reserved, uint8_t& count, DataNoMap& map);
// Highest-number payload: uint16 pipe id, uint32 number; false when the payload is shorter than 6.
FERRIT_API bool DetList_ParseMaxNo(const AVDSlice& slice, uint16_t& pipe, uint32_t& number);
// Handshake payload: uint32 first number of pipe 0, uint32 first number of pipe 1.
FERRIT_API bool DetList_ParseHandshake(const AVDSlice& slice, uint32_t& firstNoPipe0, uint32_t& firstNoPipe1);
