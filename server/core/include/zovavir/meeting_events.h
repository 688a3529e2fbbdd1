// What the signalling side tells the HTTP side about meetings: the HTTP side installs its
// listener when it starts; the signalling side reports a meeting that ended (its last member
// left and nobody may come back, or its host ended it).
#pragma once

#include <atomic>
#include <string>

namespace zovavir {

class MeetingEvents {
 public:
  virtual ~MeetingEvents() = default;
  // `code`: the room number as the members called it. Called on a signalling thread.
  virtual void MeetingEnded(const std::string& code) = 0;
};

// What the HTTP side asks the signalling side: whether a meeting's room is held (members in it,
// or lost members who may still come back). The signalling side installs it when it starts.
class MeetingRooms {
 public:
  virtual ~MeetingRooms() = default;
  virtual bool InUse(const std::string& code) = 0;
};

inline std::atomic<MeetingRooms*>& MeetingRoomsSlot() {
  static std::atomic<MeetingRooms*> rooms{nullptr};
  return rooms;
}

inline std::atomic<MeetingEvents*>& MeetingEventsSlot() {
  static std::atomic<MeetingEvents*> events{nullptr};
  return events;
}

}  // namespace zovavir
