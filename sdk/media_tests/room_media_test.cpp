// Room commands that reach into the media side, with the SDK brought up in this process: a
// granted request result (0x5C) shows a member and forces a camera key frame, the video size
// order (0x67) reaches the host and the encoder, and a relogin resynchronises the compositor's
// members. The SDK has one device record per process, so the tests share it and run in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk_media.h"
#include "test_env.h"

namespace sig = ostrel::sig;

namespace {

const std::string kOwn = "00000000001";
const std::string kOther = "00000000002";
constexpr uint16_t kOwnNode = 1, kOtherNode = 2;

std::mutex g_m;
std::condition_variable g_cv;
std::vector<std::pair<int, std::vector<uint8_t>>> g_msgs;

void OnMsg(int type, void* data, int len, void*) {
  std::lock_guard<std::mutex> g(g_m);
  const uint8_t* d = static_cast<const uint8_t*>(data);
  g_msgs.emplace_back(type, d && len > 0 ? std::vector<uint8_t>(d, d + len) : std::vector<uint8_t>());
  g_cv.notify_all();
}

// Runs `fn`, waits until the router delivered what it posted (a marker message after it) and
// returns the messages in between.
std::vector<std::pair<int, std::vector<uint8_t>>> Delivered(const std::function<void()>& fn) {
  static int32_t marker = 5000;
  size_t from;
  {
    std::lock_guard<std::mutex> g(g_m);
    from = g_msgs.size();
  }
  fn();
  const int32_t mine = ++marker;
  SDK_MsgRouter_Push(emMsgType_OnLineUserCnt, nullptr, 0, 0, &mine, 4);
  std::unique_lock<std::mutex> g(g_m);
  auto is_marker = [&](const std::pair<int, std::vector<uint8_t>>& m) {
    return m.first == emMsgType_OnLineUserCnt && m.second.size() == 4 &&
           std::memcmp(m.second.data(), &mine, 4) == 0;
  };
  EXPECT_TRUE(g_cv.wait_for(g, std::chrono::seconds(10),
                            [&] { return std::any_of(g_msgs.begin() + from, g_msgs.end(), is_marker); }));
  std::vector<std::pair<int, std::vector<uint8_t>>> out;
  for (size_t i = from; i < g_msgs.size() && !is_marker(g_msgs[i]); ++i)
    out.push_back(g_msgs[i]);
  return out;
}

void Room(const sig::Bytes& b) {
  Cmd_Online(b.data(), static_cast<int>(b.size()));
}

sig::MemberEntry Member(const std::string& number, uint16_t node) {
  sig::MemberEntry e;
  e.number = number;
  e.node_id = node;
  e.role = number == kOwn ? 1 : 2;
  return e;
}

std::vector<int> g_types;  // frame types the media path handed to the transport
std::mutex g_types_m;
void Capture(int kind, const uint8_t*, int, int frame_type, int) {
  std::lock_guard<std::mutex> g(g_types_m);
  if (kind == 0 && frame_type != 2) g_types.push_back(frame_type);
}

void OnVideo(void*, int, int, int, int, unsigned char, void*, void*) {}

// A route table whose two slots name one address (a peer's or the relay's).
sig::RouteTable SlotsAt(uint8_t myNode, const std::string& ip, uint16_t port) {
  sig::RouteTable t;
  t.my_node = {myNode, 0};
  t.send_type1 = 1;
  t.ip1 = ip;
  t.port1 = port;
  t.send_type2 = 2;
  t.ip2 = ip;
  t.port2 = port;
  return t;
}

// Takes `table` as the room's route table for transport way `way` and rebuilds the transport.
int UpdateRoute(stTVPhoneDev* dev, const sig::RouteTable& table, int way, int isRecover) {
  const sig::Bytes b = sig::Build(table);
  std::memcpy(dev->route_table, b.data(), b.size());
  dev->same_table = 0;
  dev->updaterouter = 0;
  dev->em_current_transway = way;
  return SDK_P2PInf_UpdateRouteTable(dev, isRecover);
}

class RoomMedia : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(TVP_SYS_Init(2, OnMsg, nullptr), 0);
    stVideoMdl video{OnVideo, nullptr, nullptr, nullptr, nullptr, nullptr, 320, 240, 1};
    ASSERT_EQ(TVP_VIDEO_Init(&video), 0);
    stTVPhoneDev* dev = g_pTVPhoneDev;
    std::memcpy(dev->tel_num, kOwn.data(), 11);
    dev->tel_num_len = 11;
    dev->node_id = kOwnNode;
    dev->emTvpStatus = 3;
    dev->media_running = 1;
    SDK_P2PInf_SetSendHook(Capture);
  }
  // What a test handed the room reaches the host before the next test looks: the router delivers
  // in order, on its own thread, and a late message would be counted by the next test.
  void TearDown() override {
    Delivered([] {});
  }

  // Encodes n camera pictures at once and returns the frame types sent.
  std::vector<int> Encode(int n) {
    KPX264Encoder* enc = SDK_Video_Encoder();
    std::vector<uint8_t> pic(320 * 240 * 3 / 2, 80);
    {
      std::lock_guard<std::mutex> g(g_types_m);
      g_types.clear();
    }
    for (int i = 0; i < n; ++i) {
      pic[(frame_++ * 7919) % pic.size()] ^= 0xFF;
      enc->putYuvFrame(pic.data(), static_cast<int>(pic.size()), 0);
      enc->EncodeQueued();
    }
    std::lock_guard<std::mutex> g(g_types_m);
    return g_types;
  }
  static int frame_;
};
int RoomMedia::frame_ = 0;

TEST_F(RoomMedia, VideoSizeOrderGoesToTheHostAndThenTheEncoder) {
  KPX264Encoder* enc = SDK_Video_Encoder();
  ASSERT_NE(enc, nullptr);
  enc->SetSynchronous(true);
  ASSERT_EQ(enc->start(), 0);
  auto got = Delivered([] { Room(sig::Build(sig::VideoSizeCmd{"00000004321", kOwn, 320, 240})); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, emMsgType_SetVideoSize);
  ASSERT_EQ(got[0].second.size(), 24u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(got[0].second.data())), kOwn);
  uint32_t wh[2];
  std::memcpy(wh, got[0].second.data() + 12, 8);
  EXPECT_EQ(wh[0], 320u);
  EXPECT_EQ(wh[1], 240u);
  // The encoder now codes 320x240: the first picture is a key frame, the next ones are not.
  std::vector<int> types = Encode(6);
  ASSERT_EQ(types.size(), 6u);
  EXPECT_EQ(types[0], 0);
  for (size_t i = 1; i < types.size(); ++i)
    EXPECT_EQ(types[i], 1) << i;
  // A size the encoder cannot take (odd) changes nothing.
  got = Delivered([] { Room(sig::Build(sig::VideoSizeCmd{"00000004321", kOwn, 321, 240})); });
  EXPECT_TRUE(got.empty());
}

TEST_F(RoomMedia, GrantedRequestResultShowsTheMemberAndForcesAKeyFrame) {
  Delivered([] {
    Room(sig::Build(sig::MembersOnline{0x55, {Member(kOwn, kOwnNode), Member(kOther, kOtherNode)}}));
  });
  EXPECT_EQ(SDK_OL_OthersOnLine(), 0);
  Encode(3);
  const sig::Raw2 other{kOtherNode & 0xFF, kOtherNode >> 8};
  // Refused (acknowledgement 1): reported, nothing else changes.
  auto got = Delivered([&] { Room(sig::Build(sig::ResultCmd{1, other, 1})); });
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, emMsgType_Result);
  EXPECT_EQ(got[0].second, (std::vector<uint8_t>{1, 0, kOtherNode, 0, 1, 0}));
  EXPECT_EQ(SDK_OL_OthersOnLine(), 0);
  EXPECT_EQ(Encode(3), (std::vector<int>{1, 1, 1}));
  // Granted operation 1: the member is shown and the camera sends a key frame at once (its last
  // key frame is older than the spacing of key frames asked for).
  std::this_thread::sleep_for(std::chrono::milliseconds(kKPX264IdrSpacingMs));
  Room(sig::Build(sig::ResultCmd{1, other, 0}));
  EXPECT_EQ(SDK_OL_OthersOnLine(), 1);
  std::vector<int> types = Encode(2);
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0], 0);
  Encode(10);  // past the key frames that follow a request
  // Granted with another operation: the member is hidden, no key frame.
  Room(sig::Build(sig::ResultCmd{2, other, 0}));
  EXPECT_EQ(SDK_OL_OthersOnLine(), 0);
  types = Encode(3);
  EXPECT_EQ(std::count(types.begin(), types.end(), 0), 0);
}

TEST_F(RoomMedia, ReloginWithoutTheLocalMemberEndsWithItsDeauthorisation) {
  auto relogin = [](const std::vector<sig::MemberEntry>& list, bool grant_own) {
    return Delivered([&] {
      uint8_t ok[] = {5, sig::kSrvReloginRsp, 1};
      SDK_Protocol_Parse(g_pTVPhoneDev, ok, sizeof ok);
      Room(sig::Build(sig::MembersOnline{sig::kRoomSyncInfo, list}));
      if (grant_own) Room(sig::Build(sig::AuthorizeCmd{kOwn, 0, 1}));
      Room(sig::BuildSyncEnd(kOwn));
    });
  };
  auto types = [](const std::vector<std::pair<int, std::vector<uint8_t>>>& got) {
    std::vector<int> t;
    for (const auto& m : got)
      if (m.first != emMsgType_MemberOnLine && m.first != emMsgType_MemberAuthorize) t.push_back(m.first);
    return t;
  };
  // The local member is on line (video granted) before the connection was lost.
  Room(sig::Build(sig::MembersOnline{0x55, {Member(kOwn, kOwnNode), Member(kOther, kOtherNode)}}));
  Room(sig::Build(sig::AuthorizeCmd{kOwn, 0, 1}));
  SDK_Video_OnNetFrame(reinterpret_cast<const uint8_t*>("\0\0\0\1"), 4);
  ASSERT_TRUE(SDK_Video_Received());
  // The server lists it again with its grant: the relogin ends without a deauthorisation.
  auto got = relogin({Member(kOwn, kOwnNode), Member(kOther, kOtherNode)}, true);
  EXPECT_EQ(types(got), (std::vector<int>{emMsgType_ReLogin, emMsgType_ReloginSyncInfoEnd}));
  EXPECT_FALSE(SDK_Video_Received());  // cleared by the relogin answer
  // The server no longer lists the local member: message 41 with the own number.
  got = relogin({Member(kOther, kOtherNode)}, false);
  EXPECT_EQ(types(got),
            (std::vector<int>{emMsgType_ReLogin, emMsgType_MemberDeauthorize, emMsgType_ReloginSyncInfoEnd}));
  for (const auto& m : got)
    if (m.first == emMsgType_MemberDeauthorize)
      EXPECT_EQ(std::string(m.second.begin(), m.second.end()), kOwn);
}

// Ways 1 and 2 point both slots at the peer's local or public address with the peer's node
// number; without a peer port the transport is not rebuilt; the relay's slots take the address
// of the server URL the host gave.
TEST_F(RoomMedia, TransportWaysRewriteTheSlots) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  sig::RouteTable t = SlotsAt(2, "10.9.9.9", 7000);
  t.peer_public_ip = "127.0.0.1";
  t.peer_public_port = 40001;
  t.peer_local_ip = "127.0.0.2";
  t.peer_local_port = 40002;
  auto apply = [&](const sig::RouteTable& table, int way) {
    const int r = UpdateRoute(dev, table, way, 0);
    sig::RouteTable out;
    EXPECT_TRUE(sig::Parse(dev->route_table, sig::kRouteTableLen, &out));
    return std::make_pair(r, out);
  };
  for (int way : {1, 2}) {
    auto [r, out] = apply(t, way);
    EXPECT_EQ(r, 1) << way;
    const std::string ip = way == 1 ? "127.0.0.2" : "127.0.0.1";
    const uint16_t port = way == 1 ? 40002 : 40001;
    EXPECT_EQ(out.ip1, ip);
    EXPECT_EQ(out.ip2, ip);
    EXPECT_EQ(out.port1, port);
    EXPECT_EQ(out.port2, port);
    EXPECT_EQ(out.node1, (sig::Raw2{1, 0}));
    EXPECT_EQ(out.node2, (sig::Raw2{1, 0}));
  }
  sig::RouteTable lonely = t;
  lonely.peer_local_port = 0;
  EXPECT_EQ(apply(lonely, 1).first, 0);
  EXPECT_EQ(apply(t, 7).first, 0);  // no such way
  {
    std::lock_guard<CSysTools> g(dev->tcp.lock);
    dev->tcp.is_need_parse = 1;
    dev->tcp.url = "http://localhost:8080/media";
  }
  auto [r, out] = apply(t, 3);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(out.ip1, "127.0.0.1");
  EXPECT_EQ(out.ip2, "127.0.0.1");
  EXPECT_EQ(out.port1, 7000);
  {
    std::lock_guard<CSysTools> g(dev->tcp.lock);
    dev->tcp.is_need_parse = 0;
  }
  SDK_P2PInf_Close(dev, 1);
}

// The transport switches the camera encoder off while the camera's flow is closed. A transport
// made afterwards (a new route table) starts with its flow open, and switches the encoder back
// on: otherwise nothing would, since the old transport's "enable" never comes.
TEST_F(RoomMedia, ANewTransportSwitchesTheCameraBackOnAfterAClosedFlow) {
  stTVPhoneDev* dev = g_pTVPhoneDev;
  KPX264Encoder* enc = SDK_Video_Encoder();
  ASSERT_NE(enc, nullptr);
  ASSERT_TRUE(enc->enabled());
  // The relay's address is a port nobody answers on: what the camera sends stays queued.
  const sig::RouteTable t = SlotsAt(1, "127.0.0.1", 9);
  auto newTransport = [&] {
    ASSERT_EQ(UpdateRoute(dev, t, 3, 1), 1);
    dev->transport_ready = 1;
  };
  SDK_P2PInf_SetSendHook(nullptr);
  newTransport();
  // Far more than a second of sending at the transport's starting speed.
  const std::vector<uint8_t> picture(24000, 0x41);
  for (int k = 0; k < 400 && enc->enabled(); ++k)
    SDK_P2PInf_SendData(0, picture.data(), static_cast<int>(picture.size()), k == 0 ? 0 : 1, 0);
  EXPECT_FALSE(enc->enabled()) << "the camera's flow never closed";
  newTransport();
  EXPECT_TRUE(enc->enabled()) << "the camera stays off with the new transport";
  dev->transport_ready = 0;
  SDK_P2PInf_Close(dev, 1);
  SDK_P2PInf_SetSendHook(Capture);
  enc->SetEnable(true);
}

// The SDK closed between the log-on result and its completion, while the NAT keep-alive is being
// sent: the close stops the keep-alive thread before the process ends. Run in a process of its
// own (TVP_Close ends the process); its log goes to stderr, where the death test reads it.
void CloseWhileTheNatKeepAliveRuns() {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  setvbuf(stdout, nullptr, _IONBF, 0);
  const int nat = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t al = sizeof a;
  if (nat < 0 || bind(nat, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(nat, reinterpret_cast<sockaddr*>(&a), &al) != 0)
    _exit(3);
  timeval tv{20, 0};
  setsockopt(nat, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  TVP_SYS_Init(2, OnMsg, nullptr);
  stTVPhoneDev* dev = g_pTVPhoneDev;
  std::memcpy(dev->tel_num, kOwn.data(), 11);
  dev->tel_num_len = 11;
  std::strcpy(dev->nat.ip, "127.0.0.1");
  dev->nat.port0 = dev->nat.port1 = ntohs(a.sin_port);
  dev->tcp.is_run = 1;  // the signalling connection is up
  if (!SDK_Udp_Start()) _exit(4);
  char b[64];
  if (recv(nat, b, sizeof b, 0) <= 0) _exit(5);  // the keep-alive is being sent
  printf("keep-alive heard\n");
  TVP_Close();
  _exit(6);  // not reached
}

TEST(CloseDeathTest, StopsTheNatKeepAliveThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CloseWhileTheNatKeepAliveRuns(), ::testing::ExitedWithCode(0),
              "keep-alive heard.*TVP_Close::.*shutdown udp: step 3");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto* env = new corvane::testing::TestEnvironment;
  int rc = RUN_ALL_TESTS();
  // The SDK's threads live until the process ends, as in the client: nothing is torn down.
  delete env;
  fflush(stdout);
  _exit(rc);
}
