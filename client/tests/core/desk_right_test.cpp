// Who may send desk pictures and who shares: the desktop-share right as the room's notices leave
// it, for a host or a member of each kind of meeting, with or without a seat.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DeskRight.h"
#include "MeetingCodes.h"

using corvane::hub::DeskHolder;
using corvane::hub::DeskNotice;
using corvane::hub::DeskRight;
using namespace corvane::meeting;

namespace {

const std::string kOwn = "00000001234";
const std::string kOther = "00000005678";

// The room's connection and then its notices, as the hub takes them in: the kind of room decides
// the owner first, each notice then on the router thread and on the GUI thread.
struct Outcome {
  bool owner, buttonShares, heldBySelf, openToSeated;
};
Outcome AfterNotices(int mediaType, bool host, const std::vector<std::string>& notices) {
  DeskRight right;
  if (const auto owner = DeskRight::OwnerFromConnection(mediaType, host)) right.SetOwner(*owner);
  for (const std::string& holder : notices) {
    right.Told(holder, kOwn);
    const DeskNotice n = right.Take(holder, kOwn);
    if (!n.repeat) right.SetOwner(n.owner);
  }
  return {right.Owner(), right.ButtonShares(), right.HeldBySelf(), right.OpenToSeated()};
}

}  // namespace

TEST(DeskRight, WhoOwnsTheShareAndWhatTheButtonDoesAfterTheNotices) {
  const std::string all = kAllMembers;
  const struct {
    const char* what;
    int mediaType;
    bool host;
    std::vector<std::string> notices;
    Outcome want;
  } cases[] = {
      // No notice yet: the room's kind alone.
      {"video host, right never handed out", kVideoMeeting, true, {}, {false, true, false, true}},
      {"video member, right never handed out", kVideoMeeting, false, {}, {false, true, false, true}},
      {"audio host", kAudioMeeting, true, {}, {true, true, false, true}},
      {"audio member", kAudioMeeting, false, {}, {false, true, false, true}},
      {"share host", kShareMeeting, true, {}, {true, true, false, true}},
      {"share member", kShareMeeting, false, {}, {false, true, false, true}},
      // The right granted to the local member, taken by another, back with everybody.
      {"member granted", kVideoMeeting, false, {kOwn}, {true, true, true, false}},
      {"member granted, then taken", kVideoMeeting, false, {kOwn, kOther}, {false, true, false, false}},
      {"member, another holds it", kVideoMeeting, false, {kOther}, {false, true, false, false}},
      {"member, back with everybody", kVideoMeeting, false, {kOwn, all}, {false, false, false, true}},
      {"member, everybody then another", kVideoMeeting, false, {all, kOther}, {false, false, false, false}},
      {"member, everybody then granted", kVideoMeeting, false, {all, kOwn}, {true, true, true, false}},
      {"share host hands it out", kShareMeeting, true, {kOther}, {false, true, false, false}},
      {"share host takes it back", kShareMeeting, true, {kOther, kOwn}, {true, true, true, false}},
      {"share host, everybody", kShareMeeting, true, {all}, {false, false, false, true}},
      {"audio host, everybody twice", kAudioMeeting, true, {all, all}, {false, false, false, true}},
      // The same holder again changes nothing.
      {"member granted twice", kVideoMeeting, false, {kOwn, kOwn}, {true, true, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome got = AfterNotices(c.mediaType, c.host, c.notices);
    EXPECT_EQ(got.owner, c.want.owner) << "owner";
    EXPECT_EQ(got.buttonShares, c.want.buttonShares) << "the button shares";
    EXPECT_EQ(got.heldBySelf, c.want.heldBySelf) << "others' pictures dropped";
    EXPECT_EQ(got.openToSeated, c.want.openToSeated) << "open to a seat";
  }
}

// What each notice reports to the hub: the holder's kind, a repeat, and the owner before and after.
TEST(DeskRight, NoticesAreTakenInOnceEachExceptEverybody) {
  DeskRight right;
  EXPECT_EQ(right.Holder(), "");
  DeskNotice n = right.Take(kOther, kOwn);
  EXPECT_EQ(n.holder, DeskHolder::Other);
  EXPECT_FALSE(n.repeat);
  EXPECT_TRUE(right.Take(kOther, kOwn).repeat);
  right.SetOwner(true);
  n = right.Take(kOwn, kOwn);
  EXPECT_EQ(n.holder, DeskHolder::Self);
  EXPECT_FALSE(n.repeat);
  EXPECT_TRUE(n.wasOwner);
  EXPECT_TRUE(n.owner);
  n = right.Take(kOwn, kOwn);
  EXPECT_TRUE(n.repeat);
  EXPECT_TRUE(n.owner) << "a repeat keeps the owner";
  for (int i = 0; i < 2; ++i) {
    n = right.Take(kAllMembers, kOwn);
    EXPECT_EQ(n.holder, DeskHolder::Everybody);
    EXPECT_FALSE(n.repeat) << "back with everybody, notice " << i;
    EXPECT_FALSE(n.owner);
  }
  EXPECT_EQ(right.Holder(), kAllMembers);
  // The router thread's view moves with Told alone, before the windows take the notice in.
  right.Told(kOwn, kOwn);
  EXPECT_TRUE(right.HeldBySelf());
  EXPECT_EQ(right.Holder(), kAllMembers);
  right.Told(kAllMembers, kAllMembers);
  EXPECT_FALSE(right.HeldBySelf()) << "everybody is nobody's own";
}

TEST(DeskRight, AShareMeetingsHostSharesAtOnceWithSeatAndRoom) {
  const struct {
    bool host, seated, inRoom, share, want;
  } cases[] = {
      {true, true, true, true, true},   {false, true, true, true, false}, {true, false, true, true, false},
      {true, true, false, true, false}, {true, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "host " << c.host << " seat " << c.seated << " in room " << c.inRoom
                                    << " share meeting " << c.share);
    EXPECT_EQ(DeskRight::SharesAtOnce(c.host, c.seated, c.inRoom, c.share), c.want);
  }
}

TEST(DeskRight, DeskMessagesLeaveOnlyWithTheLinkAndPicturesOnlyDuringAShare) {
  const struct {
    const char* what;
    bool link, active;
    int length;
    bool want;
  } cases[] = {
      {"state message, no link", false, false, 1, false},
      {"picture in a share, no link", false, true, 900, false},
      {"state message outside a share", true, false, 1, true},
      {"picture outside a share", true, false, 900, false},
      {"resolution outside a share", true, false, 4, false},
      {"picture in a share", true, true, 900, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DeskRight::PictureMayLeave(c.link, c.active, c.length), c.want);
  }
}
