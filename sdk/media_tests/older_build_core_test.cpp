// Signalling differences of the older builds, checked inside the library.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "../tests/loopback_listener.h"
#include "../tests/one_shot_http.h"
#include "sdk_media.h"

namespace sig = ostrel::sig;

namespace {

// The create-node request: the common 57 bytes, then the August URLs, then the test servers.
TEST(OlderBuildCore, CreateNodeRequestLengthAndLayout) {
  auto dev = std::make_unique<stTVPhoneDev>();
  std::memset(dev->rtmp_push_url, 'p', 512);  // a URL of the longest kept length
  std::strcpy(dev->rtmp_get_url, "rtmp://get");
  sig::CreateNodeReq r;
  r.own = "12345";
  r.public_ip = "10.0.0.1";
  r.public_port = 0x1234;
  r.local_ip = "192.168.1.2";
  r.local_port = 0x5678;
  r.create_cnt = 7;
  r.is_live = 1;  // settings of the current build do not travel
  for (size_t servers : {0u, 2u}) {
    r.test_servers.assign(servers, "1.2.3.4");
    sig::Bytes b = SDK_Manage_CreateNodeBytes(dev.get(), r);
    sig::Bytes cur = sig::Build(r);
    ASSERT_GE(b.size(), 58u);
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 55, cur.begin()));
    EXPECT_EQ(b[55], 0);
    EXPECT_EQ(b[56], 0);
    size_t count_at = kJuneBuild ? 57 : 1081;
    ASSERT_EQ(b.size(), count_at + 1 + 16 * servers) << servers;
    EXPECT_EQ(b[count_at], servers);
    if (servers) EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[count_at + 1])), "1.2.3.4");
    if (!kJuneBuild) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[57]), 512), std::string(512, 'p'));
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[569])), "rtmp://get");
      EXPECT_EQ(b[1080], 0);
    }
  }
}

int PeerPort(int listener) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  int fd = accept(listener, reinterpret_cast<sockaddr*>(&a), &l);
  if (fd >= 0) close(fd);
  return fd >= 0 ? ntohs(a.sin_port) : -1;
}

void NoData(int, int, const uint8_t*, int) {}

// The signalling socket is bound to a local port of at least 4000, the last one plus one, and
// a port in use is skipped.
TEST(OlderBuildCore, SignallingSocketIsBoundToTheNextFreeLocalPort) {
  int port = 0;
  int listener = ListenLoopback(&port);
  ASSERT_GE(listener, 0);
  stTcpClient c;
  ASSERT_EQ(SDK_TcpClient_Init(&c, "127.0.0.1", static_cast<uint16_t>(port), NoData), 1);
  ASSERT_EQ(SDK_TcpClient_Connect(&c), 1);
  int first = PeerPort(listener);
  SDK_TcpClient_Stop(&c);
  EXPECT_GE(first, 4000);
  EXPECT_EQ(first, c.bound_port);

  // Hold the next port, so that the next connection has to move past it.
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(first + 1));
  bool held = bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(holder, 1) == 0;
  ASSERT_EQ(SDK_TcpClient_Connect(&c), 1);
  int second = PeerPort(listener);
  SDK_TcpClient_Stop(&c);
  if (held)
    EXPECT_GE(second, first + 2);
  else
    EXPECT_GE(second, first + 1);
  close(holder);
  close(listener);
}

// Network start with "dns" true: the lookup page by target service, the fallback page after an
// answer whose IP is too short, and the fixed server of service 2.
TEST(OlderBuildCore, LoginServerLookupFallsBackAfterAShortIp) {
  OneShotHttp primary([] { return std::string("HTTP/1.1 200 OK\r\n\r\n....srv:1.2.3:8000"); });
  OneShotHttp fallback([] { return std::string("HTTP/1.1 200 OK\r\n\r\n....srv:10.1.2.3:8001"); });
  auto hostport = [](const OneShotHttp& h) { return h.Address().substr(std::strlen("http://")); };
  stLookupServers servers{hostport(primary), hostport(fallback), "10.7.7.7:7000"};
  std::string ip;
  int port = 0;
  ASSERT_EQ(SDK_Manage_LookupLoginServer(1, servers, &ip, &port), 0);
  EXPECT_EQ(ip, "10.1.2.3");
  EXPECT_EQ(port, 8001);
  ASSERT_EQ(primary.requests_.size(), 1u);
  EXPECT_EQ(primary.requests_[0].rfind("GET /cobble/getip_android.jsp?v=2 ", 0), 0u) << primary.requests_[0];
  ASSERT_EQ(fallback.requests_.size(), 1u);
  EXPECT_EQ(fallback.requests_[0].rfind("GET /didovuvov/getip_android.jsp?v=2 ", 0), 0u)
      << fallback.requests_[0];

  ASSERT_EQ(SDK_Manage_LookupLoginServer(2, servers, &ip, &port), 0);
  EXPECT_EQ(ip, "10.7.7.7");
  EXPECT_EQ(port, 7000);
  EXPECT_EQ(SDK_Manage_LookupLoginServer(5, servers, &ip, &port), -1);  // no lookup
  EXPECT_EQ(primary.requests_.size(), 1u);
}

// The device record lives for the process and keeps the first callback it was given: the tests
// change where messages go through this sink, never the record's callback under the router.
std::atomic<TVP_MsgCallback> g_sink{nullptr};
void OnMessage(int type, void* data, int len, void* user) {
  if (TVP_MsgCallback sink = g_sink.load()) sink(type, data, len, user);
}

// Without a device record TVP_SYS_Run fails; the picture-size command takes any record that
// holds the width and height, and a shorter one fails without stopping the process.
TEST(OlderBuildCore, RunWithoutInitAndPictureSizeRecords) {
  EXPECT_EQ(TVP_SYS_Run(), -1);
  ASSERT_EQ(TVP_SYS_Init(2, OnMessage, nullptr), 0);
  g_pTVPhoneDev->logged_on = 1;
  int32_t wh[4] = {640, 480, 0, 0};
  EXPECT_EQ(TVP_SEND_Msg(emMsgType_ChangYuvSize, wh, 4), -1);
  EXPECT_EQ(TVP_SEND_Msg(emMsgType_ChangYuvSize, wh, 8), 0);
  EXPECT_EQ(TVP_SEND_Msg(emMsgType_ChangYuvSize, wh, 16), 0);
}

}  // namespace

namespace {

std::mutex g_seen_m;
std::vector<int> g_seen;
void Record(int type, void*, int, void*) {
  std::lock_guard<std::mutex> g(g_seen_m);
  if (type != emMsgType_RunLog) g_seen.push_back(type);
}
void NoVideo(void*, int, int, int, int, unsigned char, void*, void*) {}

// The older builds deliver no message type from 63 on and start no compositor: room commands
// that post them reach the host with nothing, and the member map is never kept.
TEST(OlderBuildCore, NoLaterMessagesAndNoCompositor) {
  g_sink = Record;
  ASSERT_EQ(TVP_SYS_Init(2, OnMessage, nullptr), 0);
  stVideoMdl video{NoVideo, nullptr, nullptr, nullptr, nullptr, nullptr, 320, 240, 1};
  ASSERT_EQ(TVP_VIDEO_Init(&video), 0);
  g_pTVPhoneDev->emTvpStatus = 3;
  sig::MemberEntry e;
  e.number = "00000000002";
  e.node_id = 2;
  for (const sig::Bytes& b : {sig::Build(sig::MembersOnline{0x55, {e}}), sig::BuildSyncEnd("00000000002"),
                              sig::Build(sig::VideoSizeCmd{"00000004321", "00000000002", 320, 240}),
                              sig::Build(sig::AuthorizeCmd{"00000000002", 0, 1})})
    Cmd_Online(b.data(), static_cast<int>(b.size()));
  uint8_t kicked[] = {5, sig::kSrvKickOff};
  SDK_Protocol_Parse(g_pTVPhoneDev, kicked, sizeof kicked);
  int32_t marker = 4242;
  SDK_MsgRouter_Push(emMsgType_OnLineUserCnt, nullptr, 0, 0, &marker, 4);
  ASSERT_TRUE(SDK_MsgRouter_WaitIdle(10000));
  std::lock_guard<std::mutex> g(g_seen_m);
  EXPECT_EQ(g_seen,
            (std::vector<int>{emMsgType_MemberOnLine, emMsgType_MemberAuthorize, emMsgType_OnLineUserCnt}));
  EXPECT_EQ(SDK_OL_OthersOnLine(), -1);  // no compositor counted anybody
}

}  // namespace
