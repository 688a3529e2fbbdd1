// The slice record that every library of the peer media transport exchanges, the slice types and
// flags, the number maps and the callback types shared by Ferrit, Mosaik, the pipes and the core.
//
// Ownership: a slice changes owner with its pointer. Allocate slices with AVDSlice_Alloc and free
// them with AVDSlice_Free (one 1416-byte block from the global allocator), in every library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "ferrit/tvp_frame_type.h"

#define FERRIT_API __attribute__((visibility("default")))

// Header bytes on the wire before the payload.
constexpr unsigned kSliceHeaderSize = 14;
// Largest payload of one slice.
constexpr unsigned kSlicePayloadMax = 1400;
// Record size, and the largest transmitted size (header + payload).
constexpr unsigned kSliceRecordSize = 1416;
constexpr unsigned kSliceWireMax = kSliceHeaderSize + kSlicePayloadMax;

// One slice. Multi-byte fields hold host values; on the little-endian hosts we build for, the
// record's first 14 + payloadLen bytes are exactly the wire form (AVDSlice_Encode/Decode below
// convert explicitly and check every field).
struct AVDSlice {
  uint32_t dataNo;     // sequence number within the pipe; never 0 for data slices
  uint16_t index;      // position of the slice within its frame, 0 first
  uint16_t remaining;  // slices of the same frame after this one, 0 on the last
  uint16_t nodeId;     // sender node id
  uint8_t pipeFlags;   // high nibble pipe id, low nibble flags; handshake: the command
  uint8_t gapStamp;    // stamped by the core; bit 7 = sender blocked
  uint8_t type;        // AVDSliceType
  uint8_t routeCode;   // chosen by the route per datagram
  uint8_t payload[kSlicePayloadMax];
  uint16_t payloadLen;  // valid payload bytes, 0..1400; not transmitted
};
static_assert(sizeof(AVDSlice) == kSliceRecordSize, "AVDSlice must be 1416 bytes");
static_assert(offsetof(AVDSlice, payload) == kSliceHeaderSize, "payload starts at 14");
static_assert(offsetof(AVDSlice, payloadLen) == 1414, "payload length at 1414");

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

// Flags in the low nibble of pipeFlags.
enum : uint8_t {
  kSliceFlagKeyFrame = 0x01,
  kSliceFlagFirst = 0x02,
  kSliceFlagType2 = 0x04,
  kSliceFlagNotify = 0x08,
};

inline uint8_t AVDSlice_PipeId(const AVDSlice& s) {
  return static_cast<uint8_t>(s.pipeFlags >> 4);
}
inline uint8_t AVDSlice_Flags(const AVDSlice& s) {
  return static_cast<uint8_t>(s.pipeFlags & 0x0F);
}

// Data number -> count (request count or send count), ascending by number.
typedef std::map<unsigned int, unsigned char> DataNoMap;

// Callbacks (C function pointers with a context).
// Hands one slice to the network; length = payloadLen + 14; the slice stays the caller's.
typedef void (*SendToNetFunc)(void* context, AVDSlice* slice, uint16_t length, bool paced);
// One slice delivered in order; ownership passes to the callee (for Ferrit), see each user.
typedef void (*ComposeLayerFunc)(void* context, const AVDSlice* slice);
// Window notices: code 0 window exceeded, 1 window free again, 2 flagged frame sent.
typedef void (*NotifyFunc)(uint8_t& pipe, uint8_t& code);
typedef void (*DeleteFunc)(void* context, uint16_t value);
// One whole received frame; the frame stays the caller's and is valid only during the call.
typedef void (*AppLayerFunc)(void* context, const char* frame, const unsigned int& length,
                             const unsigned short& senderNodeId);

// Allocation of slices: one block of 1416 bytes, zeroed.
FERRIT_API AVDSlice* AVDSlice_Alloc();
FERRIT_API void AVDSlice_Free(const AVDSlice* slice);
FERRIT_API AVDSlice* AVDSlice_Clone(const AVDSlice& slice);

// Wire form of a slice: the 14 header bytes (little-endian) and payloadLen payload bytes.
// Encode writes 14 + payloadLen bytes into out (capacity at least that) and returns the count,
// 0 if payloadLen is above 1400 or the capacity is too small.
FERRIT_API size_t AVDSlice_Encode(const AVDSlice& slice, uint8_t* out, size_t capacity);
// Decode checks the size (14..1414 bytes) and the type (0-6, 8, 9); on success fills *out
// (payloadLen = size - 14) and returns true. Nothing of *out is trusted on failure.
FERRIT_API bool AVDSlice_Decode(const uint8_t* bytes, size_t size, AVDSlice* out);
// True for the types a peer may send (0-6, 8, 9).
FERRIT_API bool AVDSlice_IsKnownType(uint8_t type);
