// The small codes of a meeting, named once for every process that speaks them: the host (the
// client), the SDK and the server. Records keep their byte layouts and parameters their int or
// byte types; only the values and offsets get names here.
//
//   member_record     the 52-byte record of emMsgType_MemberRaiseHands, both ways
//   MemberCommand     its command byte: hand, desktop request, microphone
//   authorize_record  the 16-byte record of emMsgType_MemberAuthorize, both ways
//   AuthorizeRight    which right it grants
//   offline_record    the 16-byte record of emMsgType_MemberOffline
//   kAllMembers       the number that addresses every member of the room
//   DeskDataType      the type of a desk message, and the transport frame type and desk codec
//                     (DeskFrameTypeOf, DeskCodecOf) it travels with
//   NotifyKind, FlowState  the transport's flow notices; the desk states also reach the host
//                     as the 32-bit value of emMsgType_DeskEncCtrl
#pragma once

#include <cstdint>

#include "ostrel/tvp_api.h"

// The type of a desk message (TVP_SEND_DeskData and the desk callback).
enum DeskDataType : int {
  DESK_CURSOR = 0,       // cursor record, 4 bytes (tile mode)
  DESK_DRAW = 10,        // whiteboard command stream, 1 byte or more (tile mode)
  DESK_CANVAS = 11,      // compressed whiteboard canvas (tile mode)
  DESK_BPG_RES = 20,     // 1 byte: sharing state; 4 bytes: resolution record (tile mode)
  DESK_BPG_TILE = 21,    // one tile packet; more tiles of the frame follow
  DESK_BPG_END = 22,     // the last tile of a frame, or a cursor-only packet
  DESK_H264_FRAME = 30,  // one H.264 packet that is not a key frame
  DESK_H264_KEY = 31,    // one H.264 packet holding a key frame
  DESK_H264_RES = 32,    // 1 byte: sharing state; 4 bytes: resolution record (H.264 mode)
};

namespace ostrel::meeting {

// Digits of a member number (and of a room id) in the records below.
constexpr int kNumberLength = 11;

// The number that addresses every member of the room: a "mute all", or a desktop right given
// back to everyone.
inline constexpr const char* kAllMembers = "00000000000";

enum MemberCommand : int {
  kHandLowered = 0,
  kHandRaised = 1,
  kDeskRequestWithdrawn = 2,
  kDeskRequested = 3,
  kMicOn = 4,
  kMicOff = 5,
};

// A mute command: kMicOn or kMicOff.
constexpr bool IsMicCommand(int command) {
  return command == kMicOn || command == kMicOff;
}

// emMsgType_MemberRaiseHands. The host sends one record; the SDK delivers one per entry of the
// room's notice, back to back.
namespace member_record {
constexpr int kSize = 52;
constexpr int kCount = 0;   // how many records the message holds (set in each delivered record)
constexpr int kNumber = 1;  // kNumberLength bytes
constexpr int kNumberLength = meeting::kNumberLength;
constexpr int kName = 13;  // 16 bytes of the member's name
constexpr int kNameLength = 16;
constexpr int kValue = 30;    // 2 bytes as the room sent them
constexpr int kCommand = 32;  // the MemberCommand
constexpr int kMoney = 36;    // int32, host order
constexpr int kValue2 = 40;   // int32, host order
constexpr int kRaw = 44;      // 8 bytes as the room sent them
constexpr int kRawLength = 8;
}  // namespace member_record

enum AuthorizeRight : uint8_t {
  kRightVideo = 0,
  kRightDesk = 1,
};

// emMsgType_MemberAuthorize: the host's grant, and the room's notice of one.
namespace authorize_record {
constexpr int kSize = 16;
constexpr int kNumber = 0;   // kNumberLength bytes
constexpr int kRight = 11;   // the AuthorizeRight
constexpr int kStatus = 12;  // int32, host order: 1 granted
}  // namespace authorize_record

// emMsgType_MemberOffline.
namespace offline_record {
constexpr int kSize = 16;
constexpr int kNumber = 0;     // kNumberLength bytes
constexpr int kHostFlag = 12;  // int32, host order: 1 when the host left
}  // namespace offline_record

// Desk codec a desk message travels with (also the SDK's idea of the running desk encoder).
enum DeskCodec : int {
  kDeskCodecX264 = 0,
  kDeskCodecTile = 1,
  kDeskCodecNone = 2,  // every other desk message
};

// Transport frame type of a desk message: key pictures and the tile-mode state go as E_X264,
// the H.264 state as E_UNKOWN, everything else as E_BPG.
constexpr enTVP_X264_TYPE DeskFrameTypeOf(int type) {
  return (type == DESK_BPG_RES || type == DESK_H264_KEY) ? E_X264 : type == DESK_H264_RES ? E_UNKOWN : E_BPG;
}

constexpr DeskCodec DeskCodecOf(int type) {
  return type == DESK_BPG_END                                 ? kDeskCodecTile
         : (type == DESK_H264_FRAME || type == DESK_H264_KEY) ? kDeskCodecX264
                                                              : kDeskCodecNone;
}

// Flow notices of the transport: the kind says which stream, the state what to do.
enum NotifyKind : uint8_t {
  kNotifyCamera = 0,
  kNotifyDesk = 1,
};

enum FlowState : int {
  CTRL_Disable = 0,
  CTRL_Enable = 1,
  CTRL_Req_Frame = 2,  // late pictures were dropped: go on from a key picture
};

}  // namespace ostrel::meeting
