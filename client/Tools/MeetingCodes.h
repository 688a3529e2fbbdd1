// The small integers the meeting protocol carries, named once. Parameters and records keep their
// int / byte types (the SDK and the server speak those): only the values get names here.
//
//   MeetingKind    the signed-in meeting's media type ("mediaType"), also the tool bar's
//                  m_nMediaType: what the room is for.
//   MemberCommand  the command byte of a member record (hand, desktop request, microphone),
//                  sent by the adapter's SendMemberCmd and received as MemberRaiseHands' kind.
//   RequestNotice  the kind a request notice is shown or updated with (the participant row's
//                  showApplyInfo, the tool bar's ShowApplyNotice / UpdateApplyNotice): the same
//                  values as the first four member commands, because the row passes on what the
//                  member asked for.
//   member_record  the field offsets of the 52-byte member record of emMsgType_MemberRaiseHands.
//   RoomIdOf       the 11-digit form of a meeting code or member number the room speaks.
#pragma once

#include <QString>

namespace corvane::meeting {

enum MeetingKind : int {
  kAudioMeeting = 0,  // voice only: the audio view, no cameras
  kVideoMeeting = 1,  // the video wall
  kShareMeeting = 2,  // the host's desktop is the meeting's picture
};

enum MemberCommand : int {
  kHandLowered = 0,
  kHandRaised = 1,
  kDeskRequestWithdrawn = 2,
  kDeskRequested = 3,
  kMicOn = 4,
  kMicOff = 5,
};

// Request-notice kinds (see above): a hand or a desktop-share request, raised or withdrawn.
enum RequestNotice : int {
  kNoticeHandLowered = kHandLowered,
  kNoticeHandRaised = kHandRaised,
  kNoticeDeskWithdrawn = kDeskRequestWithdrawn,
  kNoticeDeskRequested = kDeskRequested,
};

namespace member_record {
constexpr int kSize = 52;   // one record; several may follow each other in a message
constexpr int kCount = 0;   // byte 0 of the first record: how many records the message holds
constexpr int kNumber = 1;  // bytes 1..11: the member's number
constexpr int kNumberLength = 11;
constexpr int kCommand = 32;  // the MemberCommand byte
}  // namespace member_record

// The number that addresses every member of the room.
inline constexpr const char* kAllMembers = "00000000000";

// The room id form of a meeting code or a member number: eleven "0" in front of it, the last 11
// characters kept (a longer text is cut to its last 11).
inline QString RoomIdOf(const QString& code) {
  return (QString(11, '0') + code).right(11);
}

}  // namespace corvane::meeting
