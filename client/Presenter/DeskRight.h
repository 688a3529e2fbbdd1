// The desktop-share right on this client, and every rule of who may send desk pictures and who
// shares now. One object, made by the hub and shared with the SDK gateway (TvpAdapter) and the
// desktop presenter, so that the rule is said here and each of them asks it here: the hub (its
// desk operations, the floor's seat and hang-up, the room's connection), the tool bar (whose
// desktop button shares or asks, through the gateway's IsDeskAssigned), the desktop presenter
// (its owner flag, and the pictures of others its viewer drops), the wall's place beside a share
// (through the owner) and the gateway. A gateway or desktop presenter made on its own (in tests,
// before the hub wires it) has a DeskRight of its own until the hub shares its one.
//
// The room names the holder of the right in its notices: a member's number, or kAllMembers once
// the right went back to everybody; before the first notice nobody holds it. The server forwards
// the desk pictures of the holder; before the host hands the right out, the host's; once it went
// back to everybody, the host's and those of the members with a video link.
//
// Threads: Told on the SDK's router thread; Take, SetOwner and SetButtonShares on the GUI thread
// (SetButtonShares also wherever a test calls the gateway); every read on any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane::hub {

// Who holds the right, seen from the local member.
enum class DeskHolder {
  Nobody,     // no notice yet: the right was never handed out
  Everybody,  // kAllMembers: the right went back to everybody
  Self,       // the local member
  Other,      // another member
};

// holder as the room names it, own the local member's 11-digit number.
DeskHolder ClassifyDeskHolder(const std::string& holder, const std::string& own);

// What a notice of the holder means for the local member, as the windows take it in.
struct DeskNotice {
  DeskHolder holder = DeskHolder::Nobody;
  // The holder the windows knew already: only the panel's row is refreshed.
  bool repeat = false;
  // Whether the local member owned the desktop share before the notice (its own share, running
  // or not, stops when the right goes elsewhere).
  bool wasOwner = false;
  // Whether it owns the share after the notice (unchanged for a repeat).
  bool owner = false;
};

class DeskRight {
 public:
  // ---- The room's notices ----
  // Router thread, as the notice comes: while the local member holds the right nobody else may
  // share, so the viewer drops other members' desk pictures from the next one on (a new sharer's
  // first key picture is not missed waiting for the GUI thread).
  void Told(const std::string& holder, const std::string& own);
  // GUI thread, in the order the notices came: the holder the windows go by, the tool bar
  // button's way (a right of the own shares with it, a right back with everybody asks the room)
  // and the desktop share's owner the notice leaves. The caller applies the owner to the desktop
  // presenter (which also places its whiteboard) and does the windows' work.
  DeskNotice Take(const std::string& holder, const std::string& own);

  // ---- Who holds it ----
  // The holder as the windows last took it in: empty before the first notice.
  std::string Holder() const;
  // As the router thread last heard it: the local member holds the right (other members' desk
  // pictures are dropped).
  bool HeldBySelf() const { return m_bHoldsDeskRight; }
  void SetHeldBySelf(bool held) { m_bHoldsDeskRight = held; }
  // Nobody holds the right, or it went back to everybody: a member with a seat may press the tool
  // bar's desktop button.
  bool OpenToSeated() const;

  // ---- Who shares ----
  // The local member owns the desktop share: its capture runs when switched on and its desk
  // pictures go out (with the link, see PictureMayLeave). Set with the room's kind at the
  // connection (OwnerFromConnection), by the notices, by the host's hand-out and take-back.
  bool Owner() const { return m_bOwner; }
  void SetOwner(bool owner) { m_bOwner = owner; }
  // The tool bar's desktop button shares with the right (true, from the start) or asks the room
  // for it (false, once the right went back to everybody, until it is the local member's again).
  bool ButtonShares() const { return m_bDeskAssigned; }
  void SetButtonShares(bool shares) { m_bDeskAssigned = shares; }

  // ---- Rules of the room's kind and the link ----
  // Who owns the desktop share once the room's connection is up, by the room's kind: in an audio
  // meeting the host and nobody else; in a share meeting its host (from the entry already, for
  // the host of an own share meeting). Empty where the kind leaves the ownership as it was.
  static std::optional<bool> OwnerFromConnection(int mediaType, bool host);
  // A share meeting's host shares by itself once it holds its seat and is in the room.
  static bool SharesAtOnce(bool host, bool seated, bool inRoom, bool shareMeeting);
  // A desk message leaves only with the own video link granted; outside a running share only the
  // one-byte state messages (the share's on and off) do.
  static bool PictureMayLeave(bool linkGranted, bool shareActive, int length);

 private:
  mutable std::mutex m_deskHolderLock;
  std::string m_strDeskHolder;  // under m_deskHolderLock
  std::atomic<bool> m_bHoldsDeskRight{false};
  std::atomic<bool> m_bOwner{false};
  std::atomic<bool> m_bDeskAssigned{true};
};

using DeskRightPtr = std::shared_ptr<DeskRight>;

}  // namespace corvane::hub
