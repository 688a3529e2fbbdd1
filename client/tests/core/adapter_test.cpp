// The adapter's handling of the SDK's events, driven as the SDK's router thread drives it, with a
// hub that records what reaches it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PresenterInterfaces.h"
#include "TvpAdapter.h"

namespace {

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

std::vector<uint8_t> MemberList(
    const std::vector<std::tuple<std::string, std::string, uint16_t, uint8_t, uint8_t>>& m, bool longLayout,
    const std::string& avatar = "") {
  const size_t rec = longLayout ? 2433 : 31;
  std::vector<uint8_t> p(1 + m.size() * rec, 0);
  p[0] = static_cast<uint8_t>(m.size());
  for (size_t i = 0; i < m.size(); ++i) {
    uint8_t* r = p.data() + 1 + i * rec;
    memcpy(r, std::get<0>(m[i]).data(), 11);
    memcpy(r + 11, std::get<1>(m[i]).data(), std::min<size_t>(std::get<1>(m[i]).size(), 15));
    r[27] = std::get<2>(m[i]) >> 8;
    r[28] = std::get<2>(m[i]) & 0xff;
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
  RecordingHub hub;
  TvpAdapter adapter{&hub};
  void SetUp() override { adapter.SetOwnNumber("00000000000"); }
  void Deliver(int type, const std::vector<uint8_t>& p) {
    adapter.HandleMessage(type, p.empty() ? nullptr : p.data(), static_cast<int>(p.size()));
  }
};

TEST_F(AdapterTest, MemberListsInBothLayouts) {
  Deliver(emMsgType_MemberOnLine,
          MemberList({{"00000000001", "Alice", 0x0102, 0, 1}, {"00000000002", "Bob", 7, 5, 2}}, false));
  ASSERT_EQ(hub.calls.size(), 2u);
  EXPECT_EQ(hub.calls[0], "Add 00000000001 Alice 258 admin drop default");
  EXPECT_EQ(hub.calls[1], "Add 00000000002 Bob 7 default");
  hub.calls.clear();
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
  Deliver(emMsgType_MemberOnLine, list);
  Deliver(emMsgType_MemberOnLine, {5});               // five members, no records
  Deliver(emMsgType_MemberOffline, {'0', '0', '1'});  // number cut short
  Deliver(emMsgType_MemberAuthorize, std::vector<uint8_t>(11, '0'));
  Deliver(emMsgType_MemberDeauthorize, std::vector<uint8_t>(10, '0'));
  Deliver(emMsgType_MemberRaiseHands, std::vector<uint8_t>(51, 0));
  Deliver(emMsgType_Result, {1, 0, 5});
  Deliver(emMsgType_DeskEncCtrl, {1, 2});
  Deliver(emMsgType_DeskQualityAdjust, {});
  EXPECT_TRUE(hub.calls.empty()) << hub.calls.front();
  // An avatar length beyond the slot is not trusted.
  std::vector<uint8_t> big = MemberList({{"00000000005", "E", 5, 0, 2}}, true, "x");
  big[1 + 31] = 0xff;
  big[1 + 32] = 0xff;
  Deliver(emMsgType_MemberOnLine, big);
  EXPECT_EQ(hub.calls.at(0), "Add 00000000005 E 5 drop default photo=");
}

TEST_F(AdapterTest, RaiseHandsReportsEveryCountedRecordThatIsThere) {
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
  Deliver(emMsgType_MemberRaiseHands, std::vector<uint8_t>(p.begin(), p.begin() + 104));
  EXPECT_EQ(hub.calls,
            (std::vector<std::string>{"Hand 00000000000 1", "Hand 00000000000 1", "Hand 00000000001 2"}));
}

TEST_F(AdapterTest, DispatchTable) {
  struct Row {
    int type;
    std::vector<uint8_t> payload;
    std::vector<std::string> expected;
  };
  std::vector<uint8_t> offline(16, 0);
  memcpy(offline.data(), "00000000009", 11);
  offline[12] = 1;
  std::vector<uint8_t> auth(16, 0);
  memcpy(auth.data(), "00000000009", 11);
  auth[11] = 1;
  const std::vector<Row> rows = {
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
  Deliver(emMsgType_RunLog, {8, 0});
  EXPECT_FALSE(adapter.IsSignallingUp());
  Deliver(emMsgType_RunLog, {8, 0, 0, 0});
  EXPECT_TRUE(adapter.IsSignallingUp());
  EXPECT_TRUE(hub.calls.empty()) << hub.calls.front();

  RecordingHub other;
  TvpAdapter loggedOn(&other);
  loggedOn.HandleMessage(emMsgType_LogonSuccess, nullptr, 0);
  EXPECT_TRUE(loggedOn.IsSignallingUp());
}

TEST_F(AdapterTest, AccessFeedbackFirstAndLater) {
  // The own member comes on line with route id 12; no camera.
  adapter.SetCameraCount(0);
  Deliver(emMsgType_MemberOnLine, MemberList({{"00000000000", "Me", 12, 0, 2}}, false));
  hub.calls.clear();
  Deliver(emMsgType_Result, {1, 0, 12, 0, '0', 0});  // granted to us, first feedback
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"DummyOn", "Assign", "Feedback 12 granted ok"}));
  hub.calls.clear();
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
  Deliver(emMsgType_Result, {1, 0, 33, 0, 0, 0});  // first feedback names node 33 before it is up
  hub.calls.clear();
  int state[14] = {33, 64};
  TvpAdapter::OnVideoState(state, &adapter);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"DummyOn", "Assign", "Feedback 33 granted ok", "Up 33"}));
  EXPECT_EQ(adapter.GetRouteId(), 33);
  hub.calls.clear();
  int other[14] = {34, 32};  // not the "up" state
  EXPECT_EQ(TvpAdapter::OnVideoStateNoVideo(other, &adapter), 20);
  EXPECT_TRUE(hub.calls.empty());
}

TEST_F(AdapterTest, FramesWaitForTheOwnMemberAndTheStartFlag) {
  std::vector<uint8_t> pic(64 * 48 * 3 / 2, 128);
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
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"Frame 64x48", "Count 1"}));
  hub.calls.clear();
  uint8_t desk[3] = {1, 2, 3};
  TvpAdapter::RecvDesktop(9, desk, 3, &adapter);
  EXPECT_EQ(hub.calls, (std::vector<std::string>{"Desk 9 3"}));
}

}  // namespace
