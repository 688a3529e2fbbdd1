// The room settings a meeting is entered with, built from the meeting reply, the user's role and
// the stored meeting choices.
#pragma once

#include "ServerRecords.h"
#include "ostrel/tvp_api.h"

// Room: a meeting entered by code (its own kind); Video, Audio, Share: the user's own new meeting.
enum class RoomKind { Room, Video, Audio, Share };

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
