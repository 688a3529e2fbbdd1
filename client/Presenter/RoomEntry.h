// The room settings a meeting is entered with, built from the meeting reply, the user's role and
// the stored meeting choices.
#pragma once

#include "MeetingCodes.h"
#include "ServerRecords.h"
#include "ostrel/tvp_api.h"

// How a room is entered and brought up. Room: a meeting entered by code (its record gives its kind);
// Video, Audio, Share: the user's own new meeting of that kind, and the kind a room is brought up
// and connected as.
enum class RoomKind { Room, Video, Audio, Share };

// The kind a meeting of this media type (MeetingKind) is brought up as; an unknown value counts as
// a video meeting.
inline RoomKind RoomKindOf(int mediaType) {
  return mediaType == corvane::meeting::kAudioMeeting   ? RoomKind::Audio
         : mediaType == corvane::meeting::kShareMeeting ? RoomKind::Share
                                                        : RoomKind::Video;
}

// The media type (MeetingKind) of a room brought up as `kind`; Room (the record's own kind, not known
// here) counts as video.
inline int MediaTypeOf(RoomKind kind) {
  return kind == RoomKind::Audio   ? corvane::meeting::kAudioMeeting
         : kind == RoomKind::Share ? corvane::meeting::kShareMeeting
                                   : corvane::meeting::kVideoMeeting;
}

struct RoomChoices {
  bool host = false;                   // the user hosts the meeting
  bool liveChoice = false;             // live push asked for when the meeting was made
  bool recordChoice = false;           // recording asked for when the meeting was made
  bool teacherAutoConnect = false;     // stored: the host's members connect at once
  bool studentAutoConnect = false;     // stored: a participant connects at once
  bool teacherLockWhiteBoard = false;  // stored: the host locks the whiteboard
};

// The settings record, zero between the named fields.
stRoomSettings BuildRoomSettings(RoomKind kind, const ZovavirInfo& info, const RoomChoices& choices);
