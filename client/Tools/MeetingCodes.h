// The client's side of the meeting codes. The codes that cross the SDK (member and authorize
// records, member commands, desk message types, flow states, kAllMembers) are the SDK's own
// (ostrel/meeting_codes.h) and are reachable here under corvane::meeting as well.
//
//   MeetingKind    the signed-in meeting's media type ("mediaType"), also the tool bar's
//                  m_nMediaType: what the room is for.
//   RequestNotice  the kind a request notice is shown or updated with (the participant row's
//                  showApplyInfo, the tool bar's ShowApplyNotice / UpdateApplyNotice): the same
//                  values as the first four member commands, because the row passes on what the
//                  member asked for.
//   RoomIdOf       the 11-digit form of a meeting code or member number the room speaks.
#pragma once

#include <QString>

#include "ostrel/meeting_codes.h"

namespace corvane::meeting {

using namespace ostrel::meeting;

enum MeetingKind : int {
  kAudioMeeting = 0,  // voice only: the audio view, no cameras
  kVideoMeeting = 1,  // the video wall
  kShareMeeting = 2,  // the host's desktop is the meeting's picture
};

// Request-notice kinds (see above): a hand or a desktop-share request, raised or withdrawn.
enum RequestNotice : int {
  kNoticeHandLowered = kHandLowered,
  kNoticeHandRaised = kHandRaised,
  kNoticeDeskWithdrawn = kDeskRequestWithdrawn,
  kNoticeDeskRequested = kDeskRequested,
};

// The room id form of a meeting code or a member number: eleven "0" in front of it, the last 11
// characters kept (a longer text is cut to its last 11).
inline QString RoomIdOf(const QString& code) {
  return (QString(kNumberLength, '0') + code).right(kNumberLength);
}

}  // namespace corvane::meeting
