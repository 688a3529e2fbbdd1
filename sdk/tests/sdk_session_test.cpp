// The SDK in this process against a scripted signalling peer, under a simulated clock: the
// dispatcher's result codes, the 50-second call time-out, the heartbeat loss and the
// reconnect back-off. The SDK has one device record per process, so the steps run in order in
// one test program, which ends with _exit once the tests are done.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <set>

#include "corvane/tick.h"
#include "loopback_listener.h"
#include "sdk_internal.h"
#include "sdk_media.h"
#include "test_env.h"

namespace sig = ostrel::sig;

namespace {

// A scripted signalling server for one client at a time. Its sockets are closed only once every
// thread that uses them has been joined (Stop), so that no descriptor is closed under a thread
// still reading, sending or accepting on it.
class FakeServer {
 public:
  FakeServer() {
    fd_ = ListenLoopback(&port_);
    accept_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard<std::mutex> g(m_);
        conn_ = c;
        conns_.push_back(c);
        readers_.emplace_back(&FakeServer::Read, this, c);
      }
    });
  }
  int port() const { return port_; }
  std::atomic<bool> answer_alive{true};
  std::atomic<bool> answer_call{false};

  void SendToClient(const sig::Bytes& p) {
    std::lock_guard<std::mutex> g(m_);
    Send(conn_, p);
  }
  void CloseListener() {
    if (fd_ < 0) return;
    shutdown(fd_, SHUT_RDWR);  // ends the accept under way
    accept_.join();
    close(fd_);
    fd_ = -1;
  }
  // Ends every connection and joins every thread, then closes the sockets.
  void Stop() {
    CloseListener();
    std::vector<std::thread> readers;
    {
      std::lock_guard<std::mutex> g(m_);
      for (int c : conns_)
        shutdown(c, SHUT_RDWR);
      readers.swap(readers_);
    }
    for (auto& r : readers)
      r.join();
    std::lock_guard<std::mutex> g(m_);
    for (int c : conns_)
      close(c);
    conns_.clear();
    conn_ = -1;
  }
  // Ends the client's current connection as a lost network would.
  void DropClient() {
    std::lock_guard<std::mutex> g(m_);
    shutdown(conn_, SHUT_RDWR);
  }
  // Waits (real time) until a message starting with b0 b1 arrived.
  bool Received(uint8_t b0, uint8_t b1) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(10), [&] { return got_.count(b0 << 8 | b1) > 0; });
  }

 private:
  void Send(int c, const sig::Bytes& p) {
    sig::Bytes f = sig::EncodeFrame(p);
    if (send(c, f.data(), f.size(), MSG_NOSIGNAL) < 0) {
    }
  }
  void Read(int c) {
    sig::FrameReader r;
    uint8_t buf[8192];
    for (;;) {
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      r.Feed(buf, n);
      sig::Bytes m;
      while (r.Next(&m))
        Handle(c, m);
    }
  }
  void Handle(int c, const sig::Bytes& m) {
    if (sig::IsAlive(m.data(), m.size())) {
      if (answer_alive) Send(c, sig::Bytes(sig::kAlive, sig::kAlive + 5));
      return;
    }
    {
      std::lock_guard<std::mutex> g(m_);
      got_.insert(m[0] << 8 | (m.size() > 1 ? m[1] : 0));
      cv_.notify_all();
    }
    if (m[0] == 3 && m[1] == sig::kReqLogin) {
      Send(c, sig::Build(sig::LoginResult{0, "127.0.0.1", 0, 0, ""}));
      Send(c, sig::Build(sig::LoginComplete{1, "127.0.0.1", 1, "2024-01-01 10:00:00", 1, {}}));
    } else if (m[0] == 3 && m[1] == sig::kReqCall) {
      sig::CallReq call;
      ASSERT_TRUE(sig::Parse(m.data(), m.size(), &call));
      Send(c, sig::Build(sig::OnCalling{"127.0.0.1", 1, {1, 2}}));
      if (answer_call) Send(c, sig::BuildServer(sig::CallHandleMsg{3, call.caller, call.called, {}}));
    }
  }

  int fd_ = -1, port_ = 0, conn_ = -1;
  std::thread accept_;
  std::vector<int> conns_;  // every accepted connection, open until Stop
  std::vector<std::thread> readers_;
  std::mutex m_;
  std::condition_variable cv_;
  std::set<int> got_;
};

std::mutex g_m;
std::condition_variable g_cv;
std::vector<int> g_msgs;
std::vector<int> g_values;  // the int payload of message 49, in delivery order
std::vector<std::pair<int, std::vector<uint8_t>>> g_payloads;  // every message with its bytes
std::vector<std::pair<int, std::string>> g_numbers;            // the number of every message that carries one

void OnMsg(int type, void* data, int len, void* user) {
  std::lock_guard<std::mutex> g(g_m);
  g_msgs.push_back(type);
  const uint8_t* d = static_cast<const uint8_t*>(data);
  g_payloads.emplace_back(type, d && len > 0 && type != emMsgType_GiveUpCall && type != emMsgType_HangUp
                                    ? std::vector<uint8_t>(d, d + len)
                                    : std::vector<uint8_t>());
  if (type == emMsgType_OnLineUserCnt && len == 4) g_values.push_back(*static_cast<int*>(data));
  const int numbered[] = {8, 9, 12, 13, 14, 15, 16, 18};
  if (data && len == static_cast<int>(sizeof(stCallNum)) &&
      std::find(std::begin(numbered), std::end(numbered), type) != std::end(numbered)) {
    const auto* n = static_cast<const stCallNum*>(data);
    g_numbers.emplace_back(type, std::string(n->num, n->len));
  }
  g_cv.notify_all();
}

// Posts a marker (message 49 with `value`) and waits until it was delivered.
bool Marker(int value) {
  SDK_MsgRouter_Push(emMsgType_OnLineUserCnt, nullptr, 0, 0, &value, 4);
  std::unique_lock<std::mutex> g(g_m);
  return g_cv.wait_for(g, std::chrono::seconds(10),
                       [&] { return std::find(g_values.begin(), g_values.end(), value) != g_values.end(); });
}

int CountMsgs(int type) {
  std::lock_guard<std::mutex> g(g_m);
  return static_cast<int>(std::count(g_msgs.begin(), g_msgs.end(), type));
}
void OnVideo(void*, int, int, int, int, unsigned char, void*, void*) {}

// Moves the simulated clock in steps until `type` was delivered `count` times in all; false after
// `max_ms`. `real_wait_ms` is how long the SDK's threads get to react to each step before the
// clock moves on: tests that bound when something happens give them longer, so that a loaded
// machine does not let the simulated time run ahead of them.
bool AdvanceUntilCount(corvane::ManualClock& clock, int type, int count, int step_ms, int max_ms,
                       int real_wait_ms = 3) {
  auto enough = [&] { return std::count(g_msgs.begin(), g_msgs.end(), type) >= count; };
  for (int t = 0; t <= max_ms; t += step_ms) {
    {
      std::unique_lock<std::mutex> g(g_m);
      if (g_cv.wait_for(g, std::chrono::milliseconds(real_wait_ms), enough)) return true;
    }
    clock.Advance(step_ms);
  }
  std::lock_guard<std::mutex> g(g_m);
  return enough();
}

// Real-time wait for a message that needs no clock movement.
bool WaitFor(int type) {
  std::unique_lock<std::mutex> g(g_m);
  return g_cv.wait_for(g, std::chrono::seconds(10),
                       [&] { return std::find(g_msgs.begin(), g_msgs.end(), type) != g_msgs.end(); });
}

corvane::ManualClock* g_clock = nullptr;
FakeServer* g_server = nullptr;

TEST(Session, CommandsAreRefusedBeforeLogOn) {
  ASSERT_EQ(TVP_SYS_Init(2, OnMsg, nullptr), 0);
  ASSERT_EQ(TVP_SYS_Init(2, OnMsg, nullptr), 0);  // a second init changes nothing
  uint8_t rec[16] = {0};
  EXPECT_EQ(static_cast<unsigned>(TVP_SEND_Msg(emMsgType_MemberAuthorize, rec, 16)), TVP_ERR_NOT_LOGON);
  EXPECT_EQ(static_cast<unsigned>(TVP_SEND_Msg(70, rec, 16)), TVP_ERR_NOT_LOGON);
  EXPECT_EQ(TVP_SEND_Msg(emMsgType_TryFastLogOn, nullptr, 0), 0);
}

TEST(Session, LogOnCallsTheRoomAndTimesOutAfterFiftySeconds) {
  stAudioMdl audio{nullptr, nullptr, 48000, 2};
  ASSERT_EQ(TVP_AUDIO_Init(&audio), 0);
  stVideoMdl video{OnVideo, nullptr, nullptr, nullptr, nullptr, nullptr, 1280, 720, 1};
  ASSERT_EQ(TVP_VIDEO_Init(&video), 0);
  stVideoMdl too_big = video;
  too_big.width = 2560;
  too_big.height = 1440;
  EXPECT_EQ(TVP_VIDEO_Init(&too_big), -1);
  stDeskMdl desk{nullptr, nullptr};
  ASSERT_EQ(TVP_DESK_Init(&desk), 0);
  ASSERT_EQ(TVP_SYS_Run(), 0);
  stNetWorkMdl net{0, "127.0.0.1", static_cast<uint16_t>(g_server->port())};
  ASSERT_EQ(TVP_NETWORK_Init(&net, nullptr, 0), 0);

  stSoftClientLogOn logon{};
  logon.tel_num = "00000000001";
  logon.tel_num_len = 11;
  logon.password = "000000";
  logon.password_len = 6;
  logon.name = "a-name-longer-than-fifteen";
  logon.name_len = 26;
  logon.role_type = 1;
  stMsgCreateCommunNode node{};
  node.logon = &logon;
  node.room_id = "00000004321";
  node.room_id_len = 11;
  ASSERT_EQ(TVP_EnterRoom(node), 0);
  ASSERT_TRUE(WaitFor(emMsgType_LogonSuccess));
  ASSERT_TRUE(WaitFor(emMsgType_OnCalling));
  EXPECT_EQ(std::string(g_pTVPhoneDev->name), "a-name-longer-t");

  // Calling: hang-up is refused by the call status, unknown types are not commands.
  stCallNum n{"00000004321", 11};
  EXPECT_EQ(static_cast<unsigned>(TVP_SEND_Msg(emMsgType_HangUp, &n, sizeof n)), TVP_ERR_CALL_STATUS);
  EXPECT_EQ(static_cast<unsigned>(TVP_SEND_Msg(36, &n, sizeof n)), TVP_ERR_NOT_COMMAND);
  EXPECT_EQ(static_cast<unsigned>(TVP_SEND_Msg(70, &n, sizeof n)), TVP_ERR_NOT_COMMAND);

  uint64_t calling_since = g_clock->Now();
  // The SDK's threads get 20 ms of real time a step, so a loaded machine does not let the clock
  // run ahead of the call timer.
  ASSERT_TRUE(AdvanceUntilCount(*g_clock, emMsgType_CallTimeOut, 1, 250, 70000, 20));
  EXPECT_GE(g_clock->Now() - calling_since, 50000u);
  EXPECT_LT(g_clock->Now() - calling_since, 52000u);
  EXPECT_TRUE(g_server->Received(3, 0x10));  // the calling side's time-out went out
  EXPECT_EQ(g_pTVPhoneDev->emTvpStatus, 0);
}

TEST(Session, AnArrivedCallIsAnsweredAndHungUp) {
  // A member calls this client: the host hears it, answers, and the room is logged on to.
  g_server->SendToClient(sig::Build(sig::CallRequestArrived{"127.0.0.1", 1, "00000000007", {5, 6}}));
  ASSERT_TRUE(WaitFor(emMsgType_CallRequestArrived));
  EXPECT_EQ(g_pTVPhoneDev->emTvpStatus, 2);
  stCallNum n{"00000000007", 11};
  EXPECT_EQ(static_cast<unsigned>(TVP_SEND_Msg(emMsgType_StartupCal, &n, sizeof n)), TVP_ERR_CALL_STATUS);
  ASSERT_EQ(TVP_SEND_Msg(emMsgType_CalledAnswer, &n, sizeof n), 0);
  EXPECT_TRUE(g_server->Received(3, 0x13));
  EXPECT_EQ(g_pTVPhoneDev->emTvpStatus, 3);

  // A second call while in this one is answered busy and changes nothing.
  g_server->SendToClient(sig::Build(sig::CallRequestArrived{"127.0.0.1", 1, "00000000008", {5, 6}}));
  EXPECT_TRUE(g_server->Received(3, 0x15));
  EXPECT_EQ(g_pTVPhoneDev->emTvpStatus, 3);

  // Hanging up sends the hang-up and the leave-node request.
  ASSERT_EQ(TVP_SEND_Msg(emMsgType_HangUp, &n, sizeof n), 0);
  EXPECT_TRUE(g_server->Received(3, 0x14));
  EXPECT_TRUE(g_server->Received(0x45, 0));
  EXPECT_EQ(g_pTVPhoneDev->emTvpStatus, 0);
}

// Real-time wait until `type` was delivered `count` times in all.
bool WaitForCount(int type, int count) {
  std::unique_lock<std::mutex> g(g_m);
  return g_cv.wait_for(g, std::chrono::seconds(10),
                       [&] { return std::count(g_msgs.begin(), g_msgs.end(), type) >= count; });
}

// The number carried by the last delivery of `type`.
std::string LastNumber(int type) {
  std::lock_guard<std::mutex> g(g_m);
  for (auto it = g_numbers.rbegin(); it != g_numbers.rend(); ++it)
    if (it->first == type) return it->second;
  return "<none>";
}

TEST(Session, ACalledSideThatIsBusyEndsTheCallWithCalledBusy) {
  stCallNum n{"00000004321", 11};
  const int calling = CountMsgs(emMsgType_OnCalling);
  ASSERT_EQ(TVP_SEND_Msg(emMsgType_StartupCal, &n, sizeof n), 0);
  ASSERT_TRUE(WaitForCount(emMsgType_OnCalling, calling + 1));
  EXPECT_EQ(g_pTVPhoneDev->emTvpStatus, 1);
  // The server answers way 5 (busy) for the called room.
  g_server->SendToClient(sig::BuildServer(sig::CallHandleMsg{5, "00000000001", "00000004321", {}}));
  ASSERT_TRUE(WaitFor(emMsgType_CalledBusy));
  EXPECT_EQ(LastNumber(emMsgType_CalledBusy), "00000004321");
  EXPECT_EQ(CountMsgs(emMsgType_RejectAnswer), 0);
  EXPECT_EQ(CountMsgs(emMsgType_HangUp), 0);
  EXPECT_EQ(g_pTVPhoneDev->emTvpStatus, 0);
  EXPECT_EQ(g_pTVPhoneDev->b_UserBusyFlag, 0);
}

TEST(Session, HeartbeatLossIsReportedAfterThirtySeconds) {
  g_server->answer_alive = false;
  uint64_t silent_since = g_clock->Now();
  ASSERT_TRUE(AdvanceUntilCount(*g_clock, emMsgType_NetDisconnect, CountMsgs(emMsgType_NetDisconnect) + 1,
                                250, 120000, 20));
  uint64_t gone = g_clock->Now() - silent_since;
  EXPECT_GE(gone, 28000u);
  EXPECT_LE(gone, 75000u);  // one idle heartbeat period, fifteen checks, and the steps of the clock
}

TEST(Session, InACallTwentySecondsOfFailedReconnectsAreReportedAsLost) {
  // Back on line (the heartbeat loss outside a call ended the auto log-on) and in a call.
  g_server->answer_alive = true;
  int logons = CountMsgs(emMsgType_LogonSuccess);
  g_pTVPhoneDev->auto_login = 1;
  SDK_TcpClient_SetAutoLogIn(&g_pTVPhoneDev->tcp, 1);
  SDK_TcpClient_SetForceReconnect(&g_pTVPhoneDev->tcp);
  ASSERT_TRUE(AdvanceUntilCount(*g_clock, emMsgType_LogonSuccess, logons + 1, 250, 60000));
  int calls = CountMsgs(emMsgType_CallRequestArrived);
  g_server->SendToClient(sig::Build(sig::CallRequestArrived{"127.0.0.1", 1, "00000000007", {5, 6}}));
  ASSERT_TRUE(AdvanceUntilCount(*g_clock, emMsgType_CallRequestArrived, calls + 1, 1, 10000));
  stCallNum n{"00000000007", 11};
  ASSERT_EQ(TVP_SEND_Msg(emMsgType_CalledAnswer, &n, sizeof n), 0);
  ASSERT_EQ(g_pTVPhoneDev->emTvpStatus, 3);

  // The server goes away: the call is kept while reconnecting, and lost after 20 s.
  int lost = CountMsgs(emMsgType_NetDisconnect);
  g_server->CloseListener();
  g_server->DropClient();
  uint64_t since = g_clock->Now();
  ASSERT_TRUE(AdvanceUntilCount(*g_clock, emMsgType_NetDisconnect, lost + 1, 250, 60000, 25));
  uint64_t gone = g_clock->Now() - since;
  EXPECT_GE(gone, 20000u);
  EXPECT_LE(gone, 26000u);  // the window, one in-call retry interval and the clock's steps
  EXPECT_EQ(g_pTVPhoneDev->emTvpStatus, 0);
}

TEST(Session, ReconnectBackOffGrowsToThirtySeconds) {
  g_server->CloseListener();
  g_pTVPhoneDev->auto_login = 1;
  SDK_TcpClient_SetForceReconnect(&g_pTVPhoneDev->tcp);
  // Each failed reconnect outside a call adds 2 s to the wait, up to 30 s.
  std::vector<int> seen = {SDK_Moniter_RetryInterval()};
  for (int i = 0; i < 8000 && seen.back() != 30000; ++i) {
    g_clock->Advance(250);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int v = SDK_Moniter_RetryInterval();
    if (v != seen.back()) seen.push_back(v);
  }
  std::vector<int> want;
  for (int v = 2000; v <= 30000; v += 2000)
    want.push_back(v);
  EXPECT_EQ(seen, want);
  for (int i = 0; i < 400; ++i) {
    g_clock->Advance(250);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(SDK_Moniter_RetryInterval(), 30000);
  EXPECT_EQ(SDK_Moniter_NextInterval(8000, true), 8000);  // in a call the interval stays
}

TEST(Session, RouterKeepsPostingOrderAndDropsDisconnectsAsTold) {
  {
    std::lock_guard<std::mutex> g(g_m);
    g_values.clear();
  }
  std::vector<std::thread> posters;
  for (int t = 1; t <= 2; ++t)
    posters.emplace_back([t] {
      for (int i = 0; i < 300; ++i) {
        int v = t * 1000 + i;
        SDK_MsgRouter_Push(emMsgType_OnLineUserCnt, nullptr, 0, 0, &v, 4);
      }
    });
  for (auto& p : posters)
    p.join();
  ASSERT_TRUE(Marker(1));
  {
    std::lock_guard<std::mutex> g(g_m);
    ASSERT_EQ(g_values.size(), 601u);
    int last[3] = {-1, -1, -1};
    for (int v : g_values) {
      if (v == 1) continue;
      int t = v / 1000;
      EXPECT_EQ(v % 1000, last[t] + 1);  // each poster's messages in its own order
      last[t] = v % 1000;
    }
  }

  int before = CountMsgs(emMsgType_NetDisconnect);
  g_pTVPhoneDev->net_bad = 1;  // after the server reported a bad network
  SDK_MsgRouter_Push(emMsgType_NetDisconnect, nullptr, 0, 0, nullptr, 0);
  ASSERT_TRUE(Marker(2));
  EXPECT_EQ(CountMsgs(emMsgType_NetDisconnect), before);
  g_pTVPhoneDev->net_bad = 0;

  g_pTVPhoneDev->ignore_next_disconnect = 1;  // a relogin was asked for: one disconnect is expected
  SDK_MsgRouter_Push(emMsgType_NetDisconnect, nullptr, 0, 0, nullptr, 0);
  SDK_MsgRouter_Push(emMsgType_NetDisconnect, nullptr, 0, 0, nullptr, 0);
  ASSERT_TRUE(Marker(3));
  EXPECT_EQ(CountMsgs(emMsgType_NetDisconnect), before + 1);
}

// Runs `fn`, then a marker, and returns the messages delivered in between.
std::vector<std::pair<int, std::vector<uint8_t>>> Delivered(const std::function<void()>& fn) {
  static int marker = 100000;
  size_t from;
  {
    std::lock_guard<std::mutex> g(g_m);
    from = g_payloads.size();
  }
  fn();
  EXPECT_TRUE(Marker(++marker));
  std::lock_guard<std::mutex> g(g_m);
  std::vector<std::pair<int, std::vector<uint8_t>>> out(g_payloads.begin() + from, g_payloads.end() - 1);
  return out;
}

TEST(Session, ServerMessagesOfTheWrongShapeAreDropped) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  auto room = [](const sig::Bytes& b) { Cmd_Online(b.data(), static_cast<int>(b.size())); };
  dev->emTvpStatus = 3;

  // A route table of 116 bytes changes nothing; members with count 0 is the count byte alone.
  auto got = Delivered([&] {
    room(sig::Bytes(116, 0x44));
    room(sig::Bytes{sig::kRoomMembersOnline, 0});
  });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, emMsgType_MemberOnLine);
  EXPECT_EQ(got[0].second, std::vector<uint8_t>{0});

  // Both grants: desktop first, then video.
  got = Delivered([&] { room(sig::Build(sig::AuthorizeCmd{"00000000002", 1, 1})); });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].second[11], 1);
  EXPECT_EQ(got[1].second[11], 0);

  // Wrong lengths and counts: nothing reaches the host.
  sig::Bytes members =
      sig::Build(sig::MembersOnline{0x55, {sig::MemberEntry{"00000000002", {}, 2, 0, 2, ""}}});
  got = Delivered([&] {
    room(sig::Bytes(members.begin(), members.end() - 1));
    room(sig::Bytes{sig::kRoomMemberOffline, '1'});
    room(sig::Bytes{sig::kRoomRaiseHands, 2, 0});
    room(sig::Bytes{sig::kRoomPrivateMsg, 0, 9, 'x'});
    room(sig::Build(sig::VideoSizeCmd{"00000004321", "00000000001", 4000, 3000}));
  });
  EXPECT_TRUE(got.empty());
  sig::Bytes head_with_counted = members;
  got = Delivered([&] { room(head_with_counted); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second.size(), 1 + sig::kMemberEntryLen);

  // Room commands outside a call are dropped.
  dev->emTvpStatus = 1;
  got = Delivered([&] { room(sig::BuildOnlineCount(5)); });
  EXPECT_TRUE(got.empty());

  // Server messages: the log-on failure codes map as the host expects; an unknown command is
  // consumed here and never reaches the room commands.
  auto fail_value = [&](uint8_t result) {
    sig::Bytes m = sig::Build(sig::LoginResult{result, "127.0.0.1", 0, 0, ""});
    auto d = Delivered([&] { SDK_Protocol_Parse(dev, m.data(), static_cast<int>(m.size())); });
    return d.size() == 1 && d[0].first == emMsgType_LogonFail
               ? *reinterpret_cast<const int*>(d[0].second.data())
               : -1;
  };
  EXPECT_EQ(fail_value(2), 1);
  EXPECT_EQ(fail_value(4), 3);
  EXPECT_EQ(fail_value(6), 5);
  uint8_t unknown[] = {6, 0x77};
  EXPECT_EQ(SDK_Protocol_Parse(dev, unknown, 2), 1);
  uint8_t room_cmd[] = {0x41, 0};
  EXPECT_EQ(SDK_Protocol_Parse(dev, room_cmd, 2), 0);
  // A log-in result with an IP field that is not terminated is dropped.
  sig::Bytes bad_ip = {5, 3, 0};
  bad_ip.insert(bad_ip.end(), 16, '1');
  bad_ip.insert(bad_ip.end(), 4, 0);
  got = Delivered([&] { SDK_Protocol_Parse(dev, bad_ip.data(), static_cast<int>(bad_ip.size())); });
  EXPECT_TRUE(got.empty());
  dev->emTvpStatus = 0;
}

TEST(Session, ALeavingMemberCarriesItsHostFlag) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  dev->emTvpStatus = 3;
  for (uint8_t host : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(host));
    // 0x56, the member's number at bytes 1..11, the host flag at byte 12.
    sig::Bytes m = {sig::kRoomMemberOffline};
    const std::string number = "00000000009";
    m.insert(m.end(), number.begin(), number.end());
    m.push_back(host);
    ASSERT_EQ(m.size(), 13u);
    auto got = Delivered([&] { Cmd_Online(m.data(), static_cast<int>(m.size())); });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, emMsgType_MemberOffline);
    ASSERT_EQ(got[0].second.size(), 16u);
    EXPECT_EQ(std::string(got[0].second.begin(), got[0].second.begin() + 11), number);
    EXPECT_EQ(got[0].second[11], 0);
    int32_t flag;
    std::memcpy(&flag, got[0].second.data() + 12, 4);
    EXPECT_EQ(flag, host);
  }
  dev->emTvpStatus = 0;
}

// Each room command of fixed length is acted on at that length only, and a byte in the range of
// room commands that no handler takes is ignored, even with the body of a command it neighbours.
TEST(Session, RoomCommandsAreActedOnAtTheirOwnLengthOnly) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  dev->emTvpStatus = 3;
  auto room = [](const sig::Bytes& b) { Cmd_Online(b.data(), static_cast<int>(b.size())); };
  const std::string number = "00000000009";
  const sig::Bytes video_size = sig::Build(sig::VideoSizeCmd{"00000004321", number, 640, 360});
  const std::vector<sig::Bytes> posting = {
      sig::Build(sig::MemberOffline{number, 0}),
      sig::Build(sig::AuthorizeCmd{number, 0, 1}),
      sig::BuildNumberCmd(sig::kRoomDeauthorize, number),
      sig::Build(sig::ResultCmd{2, {9, 0}, 1}),
      sig::BuildNumberCmd(sig::kRoomTeacherLeave, number),
      sig::BuildOnlineCount(3),
      sig::BuildSyncEnd(number),
      video_size,
  };
  for (const sig::Bytes& m : posting) {
    SCOPED_TRACE(static_cast<int>(m[0]));
    ASSERT_EQ(static_cast<int>(m.size()), sig::RoomCmdFixedLen(m[0]));
    EXPECT_FALSE(Delivered([&] { room(m); }).empty());
    sig::Bytes longer = m;
    longer.push_back(0);
    EXPECT_TRUE(Delivered([&] {
                  room(sig::Bytes(m.begin(), m.end() - 1));
                  room(longer);
                }).empty());
  }
  for (uint8_t cmd : {0x42, 0x45, 0x50, 0x52, 0x54, 0x60, 0x64, 0x66}) {
    SCOPED_TRACE(static_cast<int>(cmd));
    sig::Bytes m = video_size;
    m[0] = cmd;
    EXPECT_TRUE(Delivered([&] { room(m); }).empty());
  }
  dev->emTvpStatus = 0;
}

TEST(Session, TheOwnNodeIdJoinsTheSpeakersWhileSpeaking) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  dev->node_id = 0x0203;
  dev->mic_muted = 0;
  SDK_Audio_ResetDecBuf();
  for (int i = 0; i < 200; ++i)
    SDK_Audio_UpdateSpeaking(0);
  for (int i = 0; i < 6; ++i)
    SDK_Audio_UpdateSpeaking(200);
  ASSERT_EQ(SDK_Audio_SpeakingStatus(), 1);
  auto got = Delivered([] { SDK_Audio_UpdateMyStatus(); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, emMsgType_CurSpeakerIdInfo);
  // Count, a pad byte, then four 16-bit ids: the own one first, nobody else heard.
  EXPECT_EQ(got[0].second, (std::vector<uint8_t>{1, 0, 0x03, 0x02, 0, 0, 0, 0, 0, 0}));

  for (int i = 0; i < 101; ++i)
    SDK_Audio_UpdateSpeaking(120);
  ASSERT_EQ(SDK_Audio_SpeakingStatus(), 0);
  got = Delivered([] { SDK_Audio_UpdateMyStatus(); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].second, (std::vector<uint8_t>(10, 0)));
  dev->node_id = 0;
  dev->mic_muted = 1;
}

TEST(Session, AnAcceptedReloginIsReportedOnceAndReconnectsNoMore) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  dev->emTvpStatus = 3;
  dev->tcp.force_reconnect = 0;
  const sig::Bytes ok = sig::BuildResultByte(sig::kSrvReloginRsp, 1);
  auto got = Delivered([&] { SDK_Protocol_Parse(dev, ok.data(), static_cast<int>(ok.size())); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, emMsgType_ReLogin);
  // The relogin is over: no new reconnect, and the room is kept.
  EXPECT_EQ(dev->tcp.force_reconnect.load(), 0);
  EXPECT_EQ(dev->emTvpStatus, 3);
  got = Delivered([] {});
  EXPECT_TRUE(got.empty());
  dev->emTvpStatus = 0;
}

// Stops the SDK once, as the client does when it closes, with the simulated clock moving so that
// its threads' waits end.
void StopSdk() {
  static bool stopped = false;
  if (stopped) return;
  stopped = true;
  std::atomic<bool> ticking{true};
  std::thread ticker([&] {
    while (ticking) {
      g_clock->Advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  TVP_SYS_Stop();
  ticking = false;
  ticker.join();
}

// Runs last: the stop joins the call timers, so none acts for the call afterwards.
TEST(Session, TheStopJoinsTheCallTimers) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  dev->emTvpStatus = 1;  // calling, as after OnCalling
  SDK_Manage_StartCallTimer(dev);
  SDK_Manage_StartCallTimer(dev);  // calling again: the earlier timer is told to end, not yet joined
  EXPECT_EQ(SDK_Manage_CallTimerThreads(), 2u);
  const int timeouts = CountMsgs(emMsgType_CallTimeOut);
  StopSdk();
  EXPECT_EQ(SDK_Manage_CallTimerThreads(), 0u) << "call-timer threads left unjoined by the stop";
  for (int i = 0; i < 300; ++i) {  // 75 s of the clock, past the 50-second time-out
    g_clock->Advance(250);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(Marker(777));
  EXPECT_EQ(CountMsgs(emMsgType_CallTimeOut), timeouts);
  dev->emTvpStatus = 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* env = new corvane::testing::TestEnvironment;
  g_clock = new corvane::ManualClock(1000000);
  g_server = new FakeServer;
  int rc = RUN_ALL_TESTS();
  // The SDK stops as the client stops it, joining its threads; the scripted server's threads
  // are joined too, so that none is left unjoined at the end.
  StopSdk();
  g_server->Stop();
  delete env;
  fflush(stdout);
  _exit(rc);
}
