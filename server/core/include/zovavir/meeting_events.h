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

inline std::atomic<MeetingEvents*>& MeetingEventsSlot() {
  static std::atomic<MeetingEvents*> events{nullptr};
  return events;
}

}  // namespace zovavir
