// The adapter's handling of the SDK's events, driven as the SDK's router thread drives it, with a
// hub that records what reaches it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PresenterInterfaces.h"
#include "RoomEntry.h"
#include "TvpAdapter.h"

namespace {

// Stands in for the hub and turns each event into one short text in call order, so comparing the
// whole vector checks the arguments, the order and that nothing else was called. The getters and
// SetFullScreenFlag add no text, so the adapter may call them without changing an expected list.
struct RecordingHub : AdapterInterface {
  std::vector<std::string> calls;
  bool compere = false;
  bool autoConnect = true;
  void Add(std::string s) { calls.push_back(std::move(s)); }
  void OnLogonFail() override { Add("LogonFail"); }
  void OnLoggedInElsewhere() override { Add("Elsewhere"); }
  void OnEnterRoomResult(bool failed) override { Add(failed ? "EnterFailed" : "Entered"); }
  void OnConnectionLost() override { Add("Lost"); }
  void OnDataError() override { Add("DataError"); }
  void OnNetworkPoor() override { Add("Poor"); }
  void ConnectEstablish(uint16_t id) override { Add("Up " + std::to_string(id)); }
  void ConnectEstablish_NoVideo(uint16_t id) override { Add("UpAudio " + std::to_string(id)); }
  void ConnectEstablish_ShareRoom(uint16_t id) override { Add("UpShare " + std::to_string(id)); }
  // The photo is read as zero-terminated text. A null pointer adds nothing, while a pointer to
  // empty text adds " photo=", which is how the expectations tell a short record from a long one
  // without an avatar.
  void AddMember(bool defaultPhoto, unsigned char* photo, std::string number, std::string name, uint16_t id,
                 bool admin, bool canDrop) override {
    Add("Add " + number + " " + name + " " + std::to_string(id) + (admin ? " admin" : "") +
        (canDrop ? " drop" : "") + (defaultPhoto ? " default" : "") +
        (photo ? std::string(" photo=") + reinterpret_cast<char*>(photo) : ""));
  }
  void ClearMember() override { Add("Clear"); }
  void MemberLeave(std::string n, bool host) override { Add("Leave " + n + (host ? " host" : "")); }
  void MemberRaiseHands(std::string n, int k) override { Add("Hand " + n + " " + std::to_string(k)); }
  void AssignAccessFeedback(uint16_t id, bool g, bool s) override {
    Add("Feedback " + std::to_string(id) + (g ? " granted" : " revoked") + (s ? " ok" : " fail"));
  }
  void UpdateConnectStatus(std::string t, std::string o, bool g, bool s) override {
    Add("Status " + t + " " + o + (g ? " granted" : " revoked") + (s ? " ok" : ""));
  }
  void AssignDeskAccessNotify(std::string h) override { Add("DeskRight " + h); }
  void AssignVideoAccessNotify(std::string n) override { Add("VideoRight " + n); }
  void OnDeskStopPoorNetwork(int s) override { Add("DeskStop " + std::to_string(s)); }
  void DeskQualityAdjust(int q) override { Add("Quality " + std::to_string(q)); }
  void OnVideoFrame(const uint8_t*, int w, int h, const void*) override {
    Add("Frame " + std::to_string(w) + "x" + std::to_string(h));
  }
  void UpdateVideoCount(int c, bool) override { Add("Count " + std::to_string(c)); }
  void PushDeskData(int type, const uint8_t*, int len) override {
    Add("Desk " + std::to_string(type) + " " + std::to_string(len));
  }
  bool IsCompere() override { return compere; }
  void SetVideoAssign(bool a) override { Add(a ? "Assign" : "Unassign"); }
  void StartDummyCamera() override { Add("DummyOn"); }
  void StopDummyCamera() override { Add("DummyOff"); }
  bool GetLeftPressFlag() override { return false; }
  bool GetSizeChangWinFlag() override { return false; }
  void StopCamera() override { Add("StopCamera"); }
  void SetFullScreenFlag(bool) override {}
  bool GetTeacherAutoConnect() override { return autoConnect; }
  void UpdateCurSpeaker(const uint8_t*, int len) override { Add("Speaker " + std::to_string(len)); }
  void SetRemoteVideoSize(const void*, int len) override { Add("Size " + std::to_string(len)); }
  void OnKickedOut(const char*, int len) override { Add("Kicked " + std::to_string(len)); }
};

// Builds a member list payload: one count byte, then fixed records of 31 bytes, or 2433 with the
// avatar slot. Two short records make 1 + 2 * 31 = 63 bytes. Numbers must have at least 11
// characters because 11 are copied regardless, the count must fit one byte, and the avatar must
// fit the 2400 bytes left after offset 33.
std::vector<uint8_t> MemberList(
    const std::vector<std::tuple<std::string, std::string, uint16_t, uint8_t, uint8_t>>& m, bool longLayout,
    const std::string& avatar = "") {
  const size_t rec = longLayout ? 2433 : 31;
  std::vector<uint8_t> p(1 + m.size() * rec, 0);
  p[0] = static_cast<uint8_t>(m.size());
  for (size_t i = 0; i < m.size(); ++i) {
    uint8_t* r = p.data() + 1 + i * rec;
    memcpy(r, std::get<0>(m[i]).data(), 11);
    // A name is cut to 15 bytes. The buffer starts zeroed and nothing writes byte 26, so even a
    // full-length name is followed by a zero.
    memcpy(r + 11, std::get<1>(m[i]).data(), std::min<size_t>(std::get<1>(m[i]).size(), 15));
    // The route id goes high byte first: 0x0102 becomes 1, 2 and is expected back as 258. The
    // avatar length below goes low byte first, so the two must not share a helper.
    r[27] = std::get<2>(m[i]) >> 8;
    r[28] = std::get<2>(m[i]) & 0xff;
    // The expected texts show how these two bytes are read: 0 at offset 29 gives "drop" and 5 does
    // not, 1 at offset 30 gives "admin" and 2 does not.
    r[29] = std::get<3>(m[i]);
    r[30] = std::get<4>(m[i]);
    if (longLayout) {
      r[31] = static_cast<uint8_t>(avatar.size() & 0xff);
      r[32] = static_cast<uint8_t>(avatar.size() >> 8);
      memcpy(r + 33, avatar.data(), avatar.size());
    }
  }
  return p;
}

class AdapterTest : public ::testing::Test {
 protected:
  // Must stay declared before the adapter, which takes its address: members are built in this
  // order and destroyed in reverse, so the hub outlives the adapter.
  RecordingHub hub;
  TvpAdapter adapter{&hub};
  // Records and notices carrying this number are the local member's own; the tests use other
  // numbers for everybody else.
  void SetUp() override { adapter.SetOwnNumber("00000000000"); }
  // Calls the handler directly, so its effects are in hub.calls on return. An empty payload goes
  // in as a null pointer with length 0, which the handler has to accept for the types that carry
  // no data.
  void Deliver(int type, const std::vector<uint8_t>& p) {
    adapter.HandleMessage(type, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
  }
};

TEST_F(AdapterTest, MemberListsInBothLayouts) {
  Deliver(emMsgType_MemberOnLine,
          MemberList({{"00000000001", "Alice", 0x0102, 0, 1}, {"00000000002", "Bob", 7, 5, 2}}, false));
  // Stops the test here on a wrong count, since the lines below index into the vector.
  ASSERT_EQ(hub.calls.size(), 2u);
  EXPECT_EQ(hub.calls[0], "Add 00000000001 Alice 258 admin drop default");
  EXPECT_EQ(hub.calls[1], "Add 00000000002 Bob 7 default");
  hub.calls.clear();
  // No byte in the payload names the layout; what differs is the size, 1 + 2433 bytes for one
  // member against 1 + 31. The avatar text is JSON, and the hub is expected to get only the value
  // of its "header" key.
  Deliver(emMsgType_MemberOnLine,
          MemberList({{"00000000003", "Carol", 9, 0, 2}}, true, "{\"header\":\"pic/3.jpg\"}"));
  ASSERT_EQ(hub.calls.size(), 1u);
  EXPECT_EQ(hub.calls[0], "Add 00000000003 Carol 9 drop photo=pic/3.jpg");
  hub.calls.clear();
  // A long record with no avatar counts as the default picture.
  Deliver(emMsgType_MemberOnLine, MemberList({{"00000000004", "Dan", 4, 0, 2}}, true, ""));
  EXPECT_EQ(hub.calls.at(0), "Add 00000000004 Dan 4 drop default photo=");
}

TEST_F(AdapterTest, MalformedPayloadsAreDroppedWithoutReadingPastThem) {
  std::vector<uint8_t> list =
      MemberList({{"00000000001", "A", 1, 0, 2}, {"00000000002", "B", 2, 0, 2}}, false);
  list.resize(list.size() - 1);  // the second record is one byte short
  // The first record is complete, yet it is not reported either: a list whose size does not fit
  // its count is dropped whole.
  Deliver(emMsgType_MemberOnLine, list);
  Deliver(emMsgType_MemberOnLine, {5});               // five members, no records
  Deliver(emMsgType_MemberOffline, {'0', '0', '1'});  // number cut short
  // Eleven bytes hold the number but not the code at offset 11. The payloads below likewise end
  // early: 10 bytes of an 11-byte number, 51 of a 52-byte record, 3 of the 6 result bytes, 2 of a
  // 4-byte value and none of a 1-byte one.
  Deliver(emMsgType_MemberAuthorize, std::vector<uint8_t>(11, '0'));
  Deliver(emMsgType_MemberDeauthorize, std::vector<uint8_t>(10, '0'));
  Deliver(emMsgType_MemberRaiseHands, std::vector<uint8_t>(51, 0));
  Deliver(emMsgType_Result, {1, 0, 5});
  Deliver(emMsgType_DeskEncCtrl, {1, 2});
  Deliver(emMsgType_DeskQualityAdjust, {});
  // The message is evaluated only when the check fails, that is when calls has an element, so
  // front() is not reached on an empty vector.
  EXPECT_TRUE(hub.calls.empty()) << hub.calls.front();
  // An avatar length beyond the slot is not trusted.
  std::vector<uint8_t> big = MemberList({{"00000000005", "E", 5, 0, 2}}, true, "x");
  // The 1 skips the count byte. Both length bytes at 0xff claim 65535 bytes for a slot of 2400;
  // the member is still reported, but as one without an avatar.
  big[1 + 31] = 0xff;
  big[1 + 32] = 0xff;
  Deliver(emMsgType_MemberOnLine, big);
  EXPECT_EQ(hub.calls.at(0), "Add 00000000005 E 5 drop default photo=");
}

TEST_F(AdapterTest, RaiseHandsReportsEveryCountedRecordThatIsThere) {
  // Hand records are 52 bytes each with no separate header: the count sits in byte 0 of the first
  // one, the number at offsets 1 to 11 and the hand code at offset 32.
  std::vector<uint8_t> p(3 * 52, 0);
  p[0] = 3;
  for (int i = 0; i < 3; ++i) {
    memcpy(&p[i * 52 + 1], ("0000000000" + std::to_string(i)).data(), 11);
    p[i * 52 + 32] = static_cast<uint8_t>(i + 1);
  }
  Deliver(emMsgType_MemberRaiseHands, p);
  EXPECT_EQ(hub.calls,
            (std::vector<std::string>{"Hand 00000000000 1", "Hand 00000000001 2", "Hand 00000000002 3"}));
  hub.calls.clear();
  // A count of 0 still reports the first record; a count past the payload stops at its end.
  p[0] = 0;
  Deliver(emMsgType_MemberRaiseHands, std::vector<uint8_t>(p.begin(), p.begin() + 52));
  p[0] = 200;
  // 104 bytes hold two records, so a count of 200 yields two calls. Nothing is cleared since the
  // count-0 delivery, so the list below starts with that delivery's single call.
  Deliver(emMsgType_MemberRaiseHands, std::vector<uint8_t>(p.begin(), p.begin() + 104));
  EXPECT_EQ(hub.calls,
            (std::vector<std::string>{"Hand 00000000000 1", "Hand 00000000000 1", "Hand 00000000001 2"}));
}

// One adapter takes the rows in turn, so state left by a row is still there for the next, and the
// flag checked after the loop is the result of the whole sequence. A new row can therefore affect
// those after it.
TEST_F(AdapterTest, DispatchTable) {
  struct Row {
    int type;
    std::vector<uint8_t> payload;
    std::vector<std::string> expected;
  };
  std::vector<uint8_t> offline(16, 0);
  memcpy(offline.data(), "00000000009", 11);
  // The host mark is read at offset 12, one past the byte that follows the number; the
  // authorization record below has its code directly at offset 11.
  offline[12] = 1;
  std::vector<uint8_t> auth(16, 0);
  memcpy(auth.data(), "00000000009", 11);
  // Code 1 hands out the desktop right, hence "DeskRight" in the table; 0 would be the video
  // right, as the codes sent in MemberCommandsCarryTheirCodes show.
  auth[11] = 1;
  // A withdrawal takes the own video seat only when it names this member.
  std::vector<uint8_t> withdrawOther(12, 0), withdrawOwn(12, 0);
  memcpy(withdrawOther.data(), "00000000009", 11);
  memcpy(withdrawOwn.data(), "00000000000", 11);
  // An empty expected list is a real check: the message must reach the hub with nothing at all. In
  // a "Status" text the first number is the member named by the notice and the second is the own
  // one.
  const std::vector<Row> rows = {
      {emMsgType_MemberDeauthorize, withdrawOther, {"Status 00000000009 00000000000 revoked ok"}},
      {emMsgType_MemberDeauthorize, withdrawOwn, {"Unassign", "Status 00000000000 00000000000 revoked ok"}},
      {emMsgType_MemberDeauthorize, std::vector<uint8_t>(withdrawOwn.begin(), withdrawOwn.begin() + 10), {}},
      {emMsgType_LogonFail, {}, {"LogonFail"}},
      {emMsgType_NetDisconnect, {}, {"Lost"}},
      {emMsgType_PeerDisconnect, {}, {"Lost"}},
      {emMsgType_CallTimeOut, {}, {"EnterFailed"}},
      {emMsgType_CalledAnswer, {}, {"Entered"}},
      {emMsgType_ForceLineOff, {}, {"Elsewhere"}},
      {emMsgType_MemberOffline, offline, {"Leave 00000000009 host"}},
      {emMsgType_MemberAuthorize, auth, {"DeskRight 00000000009"}},
      {emMsgType_ReLogin, {}, {"Clear", "Assign"}},
      {emMsgType_NetIsBad, {}, {"Poor", "Clear", "Assign"}},
      {emMsgType_DataTransError, {}, {"DataError"}},
      {emMsgType_DeskQualityAdjust, {30}, {"Quality 30"}},
      {emMsgType_DeskEncCtrl, {2, 0, 0, 0}, {"DeskStop 2"}},
      {emMsgType_SyncInfoFromServer, {1}, {}},
      {emMsgType_CurSpeakerIdInfo, std::vector<uint8_t>(10, 0), {"Speaker 10"}},
      {emMsgType_KickOffUser, std::vector<uint8_t>(12, '0'), {"Kicked 12"}},
      {emMsgType_Live_PrivateMsg, {1, 2, 3}, {}},
      {70, {}, {}},
  };
  for (const Row& r : rows) {
    hub.calls.clear();
    Deliver(r.type, r.payload);
    EXPECT_EQ(hub.calls, r.expected) << "type " << r.type;
  }
  EXPECT_TRUE(adapter.IsMemberListReset());
}

TEST_F(AdapterTest, SignallingCountsAsUpOnceConnectedOrLoggedOn) {
  // Run-log steps before the connection (7: about to connect) and a cut-short step do not count.
  Deliver(emMsgType_RunLog, {7, 0, 0, 0});
  // The step is a 4-byte value, low byte first. These two bytes would start a step 8, but only the
  // full four in the next delivery count.
  Deliver(emMsgType_RunLog, {8, 0});
  EXPECT_FALSE(adapter.IsSignallingUp());
  Deliver(emMsgType_RunLog, {8, 0, 0, 0});
  EXPECT_TRUE(adapter.IsSignallingUp());
  EXPECT_TRUE(hub.calls.empty()) << hub.calls.front();
  // A connection is no answer from the server: only its log-on answer (or the room's) is.
  EXPECT_FALSE(adapter.HasServerAnswered());

  // A refused log-on counts as an answer just as a successful one does. Each round takes a new
  // adapter, because an answer seen by a shared one would still be set and hide a type that fails
  // to set it.
  for (const int answer : {emMsgType_LogonSuccess, emMsgType_LogonFail, emMsgType_CalledAnswer}) {
    RecordingHub other;
    TvpAdapter answered(&other);
    const int32_t value = 0;
    answered.HandleMessage(answer, reinterpret_cast<const uint8_t*>(&value), 4);
    EXPECT_TRUE(answered.HasServerAnswered()) << "type " << answer;
    if (answer == emMsgType_LogonSuccess) EXPECT_TRUE(answered.IsSignallingUp());
  }
}

TEST_F(AdapterTest, AccessFeedbackFirstAndLater) {
  // The own member comes on line with route id 12; no camera.
  adapter.SetCameraCount(0);
  // This ties route id 12 to the own number. The grant for node 12 can then start the dummy camera
  // and take the seat, whereas node 40 below produces only its feedback line.
  Deliver(emMsgType_MemberOnLine, MemberList({{"00000000000", "Me", 12, 0, 2}}, false));
  hub.calls.clear();
  // Byte 0 is 1 for a grant and 2 for a withdrawal, bytes 2 and 3 are the node, low byte first,
  // and byte 4 is the outcome. Both the character '0' here and a plain 0 further down come out as
  // "ok", and 1 as "fail".
  Deliver(emMsgType_Result, {1, 0, 12, 0, '0', 0});  // granted to us, first feedback
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"DummyOn", "Assign", "Feedback 12 granted ok"}));
  hub.calls.clear();
  // The failed outcome is passed on to the hub but does not hold back the rest: the dummy camera
  // still stops and the seat is still given up.
  Deliver(emMsgType_Result, {2, 0, 12, 0, 1, 0});  // revoked, later feedback, failed ack
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"DummyOff", "Unassign", "Feedback 12 revoked fail"}));
  hub.calls.clear();
  Deliver(emMsgType_Result, {1, 0, 40, 0, 0, 0});  // another member
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"Feedback 40 granted ok"}));
  hub.calls.clear();
  Deliver(emMsgType_Result, {1, 0, 0, 0, 0, 0});  // node 0 is ignored
  EXPECT_TRUE(hub.calls.empty());
}

TEST_F(AdapterTest, ConnectionUpUsesTheRememberedFeedbackNode) {
  adapter.SetCameraCount(0);
  // No member list has arrived, so the adapter cannot yet know that 33 is its own node. It has to
  // keep this feedback until the connection reports the same node.
  Deliver(emMsgType_Result, {1, 0, 33, 0, 0, 0});  // first feedback names node 33 before it is up
  hub.calls.clear();
  // The first element is the node and the second its state. The callback is static and finds its
  // adapter through the last argument.
  int state[14] = {33, 64};
  TvpAdapter::OnVideoState(state, &adapter);
  // The kept grant is acted on before the connection is announced, so the hub has the seat settled
  // when "Up 33" arrives.
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"DummyOn", "Assign", "Feedback 33 granted ok", "Up 33"}));
  EXPECT_EQ(adapter.GetRouteId(), 33);
  hub.calls.clear();
  int other[14] = {34, 32};  // not the "up" state
  EXPECT_EQ(TvpAdapter::OnVideoStateNoVideo(other, &adapter), 20);
  EXPECT_TRUE(hub.calls.empty());
}

TEST_F(AdapterTest, FramesWaitForTheOwnMemberAndTheStartFlag) {
  // One and a half bytes per pixel: 64 * 48 * 3 / 2 = 4608. The refused picture below passes 4607
  // for the same dimensions.
  std::vector<uint8_t> pic(64 * 48 * 3 / 2, 128);
  // Neither condition holds yet. The second call adds only the start flag, and the one check after
  // both covers them together.
  TvpAdapter::RecvVideo(pic.data(), static_cast<int>(pic.size()), 64, 48, 3, 0, &adapter, nullptr);
  adapter.SetStartFlag(true);
  TvpAdapter::RecvVideo(pic.data(), static_cast<int>(pic.size()), 64, 48, 3, 0, &adapter, nullptr);
  EXPECT_TRUE(hub.calls.empty()) << "not on line yet";
  Deliver(emMsgType_MemberOnLine, MemberList({{"00000000000", "Me", 12, 0, 2}}, false));
  hub.calls.clear();
  // A picture shorter than it claims is refused.
  TvpAdapter::RecvVideo(pic.data(), static_cast<int>(pic.size()) - 1, 64, 48, 1, 0, &adapter, nullptr);
  EXPECT_TRUE(hub.calls.empty());
  TvpAdapter::RecvVideo(pic.data(), static_cast<int>(pic.size()), 64, 48, 3, 0, &adapter, nullptr);
  // The count is 1, so the pictures turned away earlier were not counted.
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"Frame 64x48", "Count 1"}));
  hub.calls.clear();
  uint8_t desk[3] = {1, 2, 3};
  TvpAdapter::RecvDesktop(9, desk, 3, &adapter);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"Desk 9 3"}));
}

}  // namespace

// The records a room is entered with, for each way in and each role: the settings built from the
// meeting reply and the stored choices, and the log-on record the adapter sends with them.
TEST_F(AdapterTest, RoomEntryRecordsForEachKindAndRole) {
  ZovavirInfo info;
  // These flags and the stored live and record choices below are opposites, so the expected pair
  // tells the source: 1 and 0 come from the meeting reply, 0 and 1 from the choices.
  info.pushFlow = true;
  info.traces = false;
  info.vipZovavir = true;
  info.urlCount = 12;  // more than the slots: cut to 8
  std::strcpy(info.pushUrls[0], "rtmp://127.0.0.1/live/a");
  RoomChoices choices;
  choices.liveChoice = false;
  choices.recordChoice = true;
  // Host and participant have different values here, so the autoConnect column shows whose choice
  // was used: 1 in host rows, 0 in the others. The whiteboard lock likewise is 1 only for a host.
  choices.teacherAutoConnect = true;
  choices.studentAutoConnect = false;
  choices.teacherLockWhiteBoard = true;
  // roomType is a digit character, not a number. Only a Room takes it from mediaType (2 gives
  // '2'); the other kinds fix their own, so Video and Audio with mediaType 2 still expect '1' and
  // '0'.
  struct Case {
    RoomKind kind;
    int mediaType;
    bool host;
    char roomType;
    int live, record, autoConnect, lock, clientType;
  } cases[] = {
      // A meeting entered by code keeps its own kind, live push and recording.
      {RoomKind::Room, 0, true, '0', 1, 0, 1, 1, 0},
      {RoomKind::Room, 1, false, '1', 1, 0, 0, 0, 0},
      {RoomKind::Room, 2, false, '2', 1, 0, 0, 0, 0},
      // The user's own meetings take the choices made when they were created.
      {RoomKind::Video, 2, true, '1', 0, 1, 1, 1, 0},
      {RoomKind::Audio, 2, true, '0', 0, 1, 1, 1, 6},
      {RoomKind::Share, 0, false, '2', 0, 1, 0, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)) + (c.host ? " host" : " participant"));
    info.mediaType = c.mediaType;
    choices.host = c.host;
    const stRoomSettings s = BuildRoomSettings(c.kind, info, choices);
    EXPECT_EQ(s.room_type, c.roomType);
    EXPECT_EQ(s.is_live, c.live);
    EXPECT_EQ(s.is_record, c.record);
    EXPECT_EQ(s.is_auto_connect, c.autoConnect);
    EXPECT_EQ(s.is_lock_whiteborad, c.lock);
    EXPECT_EQ(s.max_video_w, 1024);
    EXPECT_EQ(s.max_video_h, 768);
    EXPECT_EQ(s.vip, 1);
    EXPECT_EQ(s.live_push_url_cnt, 8);
    EXPECT_STREQ(s.live_push_url[0], "rtmp://127.0.0.1/live/a");

    // Values no case expects: if the hook never runs, the checks below fail. A start of 0 would
    // pass as the client type of four cases.
    int role = -1, clientType = -1, roomType = -1;
    std::string number, room, head;
    int8_t sentRoomType = 0;
    // The hook runs inside the Enter call and copies what it needs, taking each text with its
    // stated length. It captures this round's locals by reference, so it must be removed before
    // the round ends; the checks in between are EXPECTs, which do not leave early.
    TvpAdapter::SetSdkHooksForTests(nullptr, [&](const stMsgCreateCommunNode& node) {
      role = node.logon->role_type;
      clientType = node.logon->client_type;
      roomType = node.logon->room_type;
      number.assign(node.logon->tel_num, node.logon->tel_num_len);
      room.assign(node.room_id, node.room_id_len);
      head.assign(static_cast<const char*>(node.headpic), node.headpic_len);
      sentRoomType = node.settings.room_type;
      return 0;
    });
    const bool audioOrShare = c.kind == RoomKind::Audio || c.kind == RoomKind::Share;
    // The two entry methods differ in the client type they send: 6 from EnterAudioShareRoom, 0
    // from EnterRoom. The caller has to pick the one that fits the kind.
    const bool sent = audioOrShare
                          ? adapter.EnterAudioShareRoom("00000001234", "Alice", "0001234567890", c.host, s)
                          : adapter.EnterRoom("00000001234", "Alice", "0001234567890", c.host, s);
    EXPECT_TRUE(sent);
    EXPECT_EQ(role, c.host ? 1 : 2);
    EXPECT_EQ(clientType, c.clientType);
    // The log-on record has a room_type of its own, 1 in each case, separate from the digit
    // character in the settings checked below.
    EXPECT_EQ(roomType, 1);
    EXPECT_EQ(number, "00000001234");
    EXPECT_EQ(room, "01234567890");  // the last 11 characters
    EXPECT_EQ(head, R"({"header":""})");
    EXPECT_EQ(sentRoomType, c.roomType);
    TvpAdapter::SetSdkHooksForTests(nullptr, nullptr);
  }
}

namespace {

// Records what the adapter hands the SDK while it lives.
struct SdkRecorder {
  struct Msg {
    int type;
    std::vector<uint8_t> record;
  };
  std::vector<Msg> sent;
  std::vector<int> roles, clientTypes;
  // The hooks are static and hold this object's address, so a recorder must not be copied or
  // moved, nor overlap with another user of the hooks.
  SdkRecorder() {
    TvpAdapter::SetSdkHooksForTests(
        [this](int type, const void* r, int len) {
          const auto* b = static_cast<const uint8_t*>(r);
          // Copies the bytes during the call, so the tests can look at them after the sender's
          // buffer is gone. Returning 0 tells the adapter the send succeeded.
          sent.push_back({type, std::vector<uint8_t>(b, b + len)});
          return 0;
        },
        [this](const stMsgCreateCommunNode& node) {
          roles.push_back(node.logon->role_type);
          clientTypes.push_back(node.logon->client_type);
          return 0;
        });
  }
  ~SdkRecorder() { TvpAdapter::SetSdkHooksForTests(nullptr, nullptr); }
};

}  // namespace

// The room entry carries the role the hub decided: 1 for the host, 2 for a participant.
TEST_F(AdapterTest, RoomEntryCarriesTheHostRole) {
  SdkRecorder sdk;
  // All fields are zero, so the roles and client types below can come only from the host argument
  // and the method called.
  const stRoomSettings settings{};
  EXPECT_TRUE(adapter.EnterRoom("00000000001", "Host", "12345678901", true, settings));
  EXPECT_TRUE(adapter.EnterRoom("00000000002", "Guest", "12345678901", false, settings));
  EXPECT_TRUE(adapter.EnterAudioShareRoom("00000000003", "Sharer", "12345678901", true, settings));
  EXPECT_EQ(sdk.roles, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(sdk.clientTypes, (std::vector<int>{0, 0, 6}));
}

// Each member command goes out with its own code: asking for the desktop is not withdrawing the
// request, the desktop right is not the video right.
TEST_F(AdapterTest, MemberCommandsCarryTheirCodes) {
  SdkRecorder sdk;
  const std::string n = "00000000007";
  struct Case {
    const char* what;
    // Held back until the loop runs it, so the recorder can be cleared first and the one message
    // left belongs to this case.
    std::function<void()> send;
    int type;
    // Offset of the code within the record: 32 in a hand record, 11 in an authorization. The same
    // code means different things in the two, 1 being a raised hand in one and the desktop right
    // in the other.
    size_t at;
    uint8_t code;
  } cases[] = {
      {"ask for the desktop", [&] { adapter.SendDeskCmd(n, true); }, emMsgType_MemberRaiseHands, 32, 3},
      {"withdraw the desktop request", [&] { adapter.SendDeskCmd(n, false); }, emMsgType_MemberRaiseHands, 32, 2},
      {"raise the hand", [&] { adapter.SendHandUpCmd(n, 1); }, emMsgType_MemberRaiseHands, 32, 1},
      {"lower the hand", [&] { adapter.SendHandUpCmd(n, 0); }, emMsgType_MemberRaiseHands, 32, 0},
      {"microphone on", [&] { adapter.SendMicCmd(n, true); }, emMsgType_MemberRaiseHands, 32, 4},
      {"desktop right", [&] { adapter.SendDeskAssign(n); }, emMsgType_MemberAuthorize, 11, 1},
      {"video right", [&] { adapter.SendVideoAccess(n); }, emMsgType_MemberAuthorize, 11, 0},
  };
  for (const Case& c : cases) {
    sdk.sent.clear();
    c.send();
    ASSERT_EQ(sdk.sent.size(), 1u) << c.what;
    EXPECT_EQ(sdk.sent[0].type, c.type) << c.what;
    ASSERT_GT(sdk.sent[0].record.size(), c.at) << c.what;
    EXPECT_EQ(sdk.sent[0].record[c.at], c.code) << c.what;
    // A hand record begins with its count byte, which moves the number to offset 1; an
    // authorization begins with the number itself.
    const size_t numberAt = c.type == emMsgType_MemberRaiseHands ? 1 : 0;
    EXPECT_EQ(std::string(sdk.sent[0].record.begin() + numberAt, sdk.sent[0].record.begin() + numberAt + 11), n)
        << c.what;
  }
}
