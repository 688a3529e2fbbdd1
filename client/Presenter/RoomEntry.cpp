/*
 * Fills the room settings record from the meeting reply and the user's choices: for a room entered
 * by code, live push and recording follow the reply, for an own new meeting the choices made for
 * it.
 */
#include "RoomEntry.h"

#include <algorithm>
#include <cstring>

stRoomSettings BuildRoomSettings(RoomKind kind, const ZovavirInfo& info, const RoomChoices& choices) {
  stRoomSettings s;
  std::memset(&s, 0, sizeof(s));
  const bool host = choices.host;
  s.is_auto_connect = (host ? choices.teacherAutoConnect : choices.studentAutoConnect) ? 1 : 0;
  if (kind == RoomKind::Room) {
    s.is_live = info.pushFlow ? 1 : 0;
    s.is_record = info.traces ? 1 : 0;
  } else {
    s.is_live = choices.liveChoice ? 1 : 0;
    s.is_record = choices.recordChoice ? 1 : 0;
  }
  s.max_video_w = 1024;
  s.max_video_h = 768;
  s.is_lock_whiteborad = host && choices.teacherLockWhiteBoard ? 1 : 0;
  // The room's kind as its media type digit: a room entered by code has its record's.
  s.room_type = static_cast<int8_t>('0' + (kind == RoomKind::Room ? info.mediaType : MediaTypeOf(kind)));
  s.vip = info.vipZovavir ? 1 : 0;
  // Clamped to the slots the record holds: a count of 9 becomes 8 and -1 becomes 0. The copy below
  // takes all slots regardless of the count.
  s.live_push_url_cnt = std::max(0, std::min(info.urlCount, kPushUrlSlots));
  static_assert(sizeof(s.live_push_url) == sizeof(info.pushUrls), "push address slots");
  std::memcpy(s.live_push_url, info.pushUrls, sizeof(s.live_push_url));
  return s;
}
