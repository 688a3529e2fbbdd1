// What the signalling side tells the media side of zovavir-server about room membership.
//
// The media side installs its roster when it starts; the signalling side asks it for the UDP
// port of a member's media peer when it builds the member's route table, and reports when a
// member leaves and when the room shows or hides a member's video. Without a roster the route
// tables carry the configured relay port.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>

namespace zovavir {

class MediaRoster {
 public:
  virtual ~MediaRoster() = default;
  // A member entered (or re-entered) a room: returns the local UDP port of its media peer, 0 when
  // none could be made. Called once per entry, before the room hears of the member; the port
  // goes into the member's route table. `peer_ip` is the address of the member's signalling
  // connection (dotted IPv4): its media peer accepts a hand-shake only from that host. Empty:
  // from any host.
  virtual uint16_t Join(const std::string& room, const std::string& number, uint16_t node_id,
                        const std::string& name, const std::string& peer_ip) = 0;
  virtual void Leave(const std::string& room, const std::string& number) = 0;
  // The room shows (video granted) or hides a member's camera picture.
  virtual void SetShown(const std::string& room, const std::string& number, bool shown) = 0;
  // The members whose desk pictures (screen frames, sharing state, resolution) the room
  // forwards: the holder of the desktop-share right; the host alone before it hands the right
  // out; the host and the members granted video once the right went back to everybody.
  // Annotations (cursor, strokes, canvas) pass from everyone.
  virtual void SetDeskSenders(const std::string& room, const std::set<std::string>& numbers) {}
  // The host swaps two places of the room's mosaic (indices into the tile list members get).
  virtual void SwapPositions(const std::string& room, int a, int b) {}
  // The host enlarges one member's picture (number) or goes back to the grid (empty number).
  // Answers who is enlarged now and who was before, with the tile sizes they get, so the
  // signalling side can ask each of them for pictures of that size.
  struct FocusChange {
    std::string focused, previous;  // numbers; empty: none
    int focused_w = 0, focused_h = 0;
    int previous_w = 0, previous_h = 0;
  };
  virtual FocusChange SetFocus(const std::string& room, const std::string& number) { return {}; }
};

inline std::atomic<MediaRoster*>& MediaRosterSlot() {
  static std::atomic<MediaRoster*> roster{nullptr};
  return roster;
}

}  // namespace zovavir
