// The local user's seat in the meeting: whether the room has given the own video link. One object,
// made by the hub and shared with the SDK gateway (TvpAdapter), the video presenter and the wall,
// so that the seat is held in one place and each of them reads it there. Every field is atomic:
// the SDK's router and protocol threads write the first two, the GUI thread the last, and the
// camera, frame and GUI threads read them. A gateway, presenter or wall made on its own (in tests,
// before the hub wires it) has a SeatState of its own until the hub shares its one.
#pragma once

#include <atomic>
#include <memory>

namespace corvane::hub {

struct SeatState {
  // The own link as the room answered it: set by the answers for the own route (a video room's
  // connection reports the own link as granted too), by the seat, and from the start for the host
  // of an own audio meeting. The hub reads it as m_bVideoAssigned.
  std::atomic<bool> granted{false};
  // The seat: given by the room's notice for the own number (or its answer for the own route),
  // taken back with the link, cleared on leaving. The hub reads it as m_bVideoSeat, the gateway as
  // IsAssigned.
  std::atomic<bool> held{false};
  // The seat as the windows last took it in (the hub's queued seat work, on the GUI thread): the
  // video presenter's camera and placeholder follow it (IsAssigned), and the wall's layout.
  std::atomic<bool> shown{false};
};

using SeatStatePtr = std::shared_ptr<SeatState>;

}  // namespace corvane::hub
