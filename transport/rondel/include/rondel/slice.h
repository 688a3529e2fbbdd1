// The slice record as the route sees it. The record belongs to the reliable transport library;
// its header is used here as a plain declaration (the route links no part of that library).
#pragma once

#if __has_include("ferrit/AVDSlice.h")
#include "ferrit/AVDSlice.h"
#else
#include <cstddef>
#include <cstdint>
#include <map>

constexpr unsigned kSliceHeaderSize = 14;
constexpr unsigned kSlicePayloadMax = 1400;
constexpr unsigned kSliceRecordSize = 1416;
constexpr unsigned kSliceWireMax = kSliceHeaderSize + kSlicePayloadMax;

struct AVDSlice {
  uint32_t dataNo;
  uint16_t index;
  uint16_t remaining;
  uint16_t nodeId;
  uint8_t pipeFlags;
  uint8_t gapStamp;
  uint8_t type;
  uint8_t routeCode;
  uint8_t payload[kSlicePayloadMax];
  uint16_t payloadLen;
};
static_assert(sizeof(AVDSlice) == kSliceRecordSize, "AVDSlice must be 1416 bytes");

enum AVDSliceType : uint8_t {
  kSliceData = 0,
  kSliceReport = 1,
  kSliceRetransmitRequest = 2,
  kSliceRetransmitNotice = 3,
  kSliceControl = 4,
  kSliceRetransmitData = 5,
  kSliceMaxDataNo = 6,
  kSlicePeerCheck = 8,
  kSliceHandshake = 9,
};
typedef std::map<unsigned int, unsigned char> DataNoMap;
#endif
