// The SDK's primitives and its HTTP client: ring buffer, tick arithmetic, silence timer under a
// simulated clock, name cutting, URL and header parsing, downloads, lookup fallback and the
// looping audio file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "CP2PNetwork.h"
#include "corvane/datadir.h"
#include "corvane/tick.h"
#include "loopback_listener.h"
#include "one_shot_http.h"
#include "protocol/Protocol.h"
#include "sdk_internal.h"
#include "sdk_media.h"
#include "trellin/KpRtc.h"

namespace {

std::string ReadRing(DgtlStoreBuffer& r, uint32_t n) {
  std::string s(n, '\0');
  return r.Read(&s[0], n) ? s : std::string("<refused>");
}

TEST(RingBuffer, StoresWholeRecordsAcrossTheEnd) {
  DgtlStoreBuffer r;
  ASSERT_EQ(r.Create(16, "t"), 1);
  ASSERT_EQ(r.Store("0123456789AB", 12), 1);
  EXPECT_EQ(ReadRing(r, 4), "0123");        // 8 bytes left at offsets 4..11
  EXPECT_EQ(r.Store("xxxxxxxxxx", 10), 0);  // no room: refused whole
  EXPECT_EQ(r.Used(), 8u);
  ASSERT_EQ(r.Store("abcdefgh", 8), 1);  // 4 at 12..15, 4 at 0..3
  EXPECT_EQ(r.WritePos(), 4u);
  EXPECT_EQ(r.Used(), 16u);
  EXPECT_EQ(ReadRing(r, 8), "456789AB");
  EXPECT_EQ(ReadRing(r, 8), "abcdefgh");  // a full ring read across the end
  EXPECT_EQ(ReadRing(r, 1), "<refused>");
  EXPECT_EQ(r.Store(nullptr, 3), 0);

  DgtlStoreBuffer w;
  w.Create(16, "w");
  w.Store("..............", 14);
  ReadRing(w, 12);  // read position 12, 2 bytes stored
  w.Store("UVWXYZ", 6);
  EXPECT_EQ(ReadRing(w, 6), "..UVWX");  // the last 4 bytes of the storage, then the first 2
}

TEST(Tick, DifferencesAreRightAcrossTheWrap) {
  // Plain unsigned subtraction: six ticks below the wrap to 5 are 11 ms apart.
  EXPECT_EQ(SDK_TickDiff(0xFFFFFFFAu, 5u), 11u);
  EXPECT_EQ(SDK_TickDiff(100u, 250u), 150u);
}

TEST(Tick, SilenceTimerFiresOnlyAfterAFullPeriodWithoutKick) {
  corvane::ManualClock clock(1000);
  std::mutex m;
  std::condition_variable cv;
  int fired = 0;
  struct Ctx {
    std::mutex* m;
    std::condition_variable* cv;
    int* fired;
  } ctx{&m, &cv, &fired};
  SDK_Dtimer t;
  t.Start(
      2000,
      [](void* p) {
        auto* c = static_cast<Ctx*>(p);
        std::lock_guard<std::mutex> g(*c->m);
        ++*c->fired;
        c->cv->notify_all();
      },
      &ctx);
  for (int i = 0; i < 5; ++i) {
    clock.Advance(1000);
    t.Kick();
  }
  {
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(fired, 0);
  }
  // Without kicks it fires once the period is over. The clock moves in steps until then, so a
  // sleep that starts after one step still ends.
  uint64_t silent_from = clock.Now();
  std::unique_lock<std::mutex> g(m);
  for (int i = 0; i < 1000 && fired == 0; ++i) {
    g.unlock();
    clock.Advance(100);
    g.lock();
    cv.wait_for(g, std::chrono::milliseconds(5), [&] { return fired > 0; });
  }
  EXPECT_EQ(fired, 1);
  EXPECT_GE(clock.Now() - silent_from, 2000u);
  g.unlock();
  t.Stop();
}

TEST(Heartbeat, EveryFourSecondsInACallAboutEveryThirtyOtherwise) {
  struct Case {
    int status, checks, wait;
  } cases[] = {
      {3, 1, 2000},  {3, 0, 2000},  {3, 14, 2000},  // in a call: 2 s after each reply
      {1, 1, 2000},  {2, 1, 2000},                  // calling and called count as active
      {0, 0, 30000}, {0, 1, 28000}, {0, 14, 2000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SDK_TcpClient_AliveWaitMs(c.status, c.checks), c.wait) << c.status << " " << c.checks;
}

TEST(Text, NamesAreCutAtACharacterBoundary) {
  std::string name =
      "ab\xe5\x90\x8d\xe5\xad\x97\xe5\xbe\x88\xe9\x95\xbf\xe7\x9a\x84";  // "ab" + 5 CJK characters
  EXPECT_EQ(SDK_CutUtf8(name.data(), name.size(), 15), name.substr(0, 14));
  EXPECT_EQ(SDK_CutUtf8("short", 5, 15), "short");
}

TEST(Http, UrlsAndHeadersAreParsed) {
  SDK_HttpUrl u;
  ASSERT_TRUE(SDK_Http_ParseUrl("http://cfg.local:8080/cobble/x.bin", &u));
  EXPECT_EQ(u.host, "cfg.local");
  EXPECT_EQ(u.port, 8080);
  EXPECT_EQ(u.name, "x.bin");
  ASSERT_TRUE(SDK_Http_ParseUrl("127.0.0.1", &u));
  EXPECT_EQ(u.port, 80);
  EXPECT_FALSE(SDK_Http_ParseUrl("host:99999/x", &u));

  SDK_HttpHeader h =
      SDK_Http_ParseHeader("HTTP/1.1 200 OK\r\nContent-Type: audio/x\r\nContent-Length: 42\r\n\r\n");
  EXPECT_EQ(h.status, 200);
  EXPECT_EQ(h.content_type, "audio/x");
  EXPECT_EQ(h.content_length, 42);
  EXPECT_EQ(SDK_Http_ParseHeader("HTTP/1.1 404 Not Found\r\n\r\n").content_length, -1);
}

std::string ReadFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Http, DownloadsReplaceTheFileOnlyWhenComplete) {
  const std::string path = corvane::DataPath("audio.data");
  stHttpDownload rec;
  {
    OneShotHttp ok([] { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"); });
    EXPECT_EQ(SDK_Http_Download(&rec, ok.Address().c_str(), "/cobble/config/pc/audio.data", path.c_str()), 1);
    EXPECT_EQ(ReadFile(path), "hello");
    ASSERT_EQ(ok.requests_.size(), 1u);
    EXPECT_EQ(ok.requests_[0].rfind("GET /cobble/config/pc/audio.data HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(ok.requests_[0].find("Host: 127.0.0.1\r\n"), std::string::npos);
  }
  {
    // The same announced length counts as present; nothing is read.
    OneShotHttp same([] { return std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nWORLD"); });
    EXPECT_EQ(SDK_Http_Download(&rec, same.Address().c_str(), "/x", path.c_str()), 1);
    EXPECT_EQ(ReadFile(path), "hello");
  }
  struct Case {
    const char* name;
    std::string reply;
  } failing[] = {
      {"404", "HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nnop"},
      {"short body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"},
      {"no length", "HTTP/1.1 200 OK\r\n\r\nabcdef"},
      {"over 10 MiB", "HTTP/1.1 200 OK\r\nContent-Length: 10485761\r\n\r\nabc"},
      {"header without end", "HTTP/1.1 200 OK\r\n" + std::string(5000, 'X')},
  };
  for (const auto& c : failing) {
    std::string reply = c.reply;
    OneShotHttp bad([reply] { return reply; });
    EXPECT_EQ(SDK_Http_Download(&rec, bad.Address().c_str(), "/x", path.c_str()), 0) << c.name;
    EXPECT_EQ(ReadFile(path), "hello") << c.name;
  }
}

TEST(Http, AHeaderThatStallsFailsAfterEightSeconds) {
  corvane::ManualClock clock(0);
  OneShotHttp stall([] { return std::string("HTTP/1.1 200 OK\r\n"); });
  stall.HoldOpen();
  stHttpDownload rec;
  std::atomic<bool> done{false};
  std::thread advance([&] {
    while (!done) {
      clock.Advance(500);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  uint64_t start = clock.Now();
  EXPECT_EQ(SDK_Http_Download(&rec, stall.Address().c_str(), "/x", corvane::DataPath("stall.bin").c_str()),
            0);
  EXPECT_GE(clock.Now() - start, 8000u);
  done = true;
  advance.join();
}

TEST(Lookup, AnswerIsBoundedAndTheFileIsTheFallback) {
  std::string ip;
  int port = 0;
  EXPECT_TRUE(SDK_Dns_ParseAnswer("HTTP/1.1 200 OK\r\n\r\n....srv:10.1.2.3:8000", &ip, &port));
  EXPECT_EQ(ip, "10.1.2.3");
  EXPECT_EQ(port, 8000);
  EXPECT_FALSE(SDK_Dns_ParseAnswer("no separator here", &ip, &port));
  EXPECT_FALSE(SDK_Dns_ParseAnswer("\r\n\r\n..", &ip, &port));
  EXPECT_FALSE(SDK_Dns_ParseAnswer("\r\n\r\n....a:999.1.1.1:80", &ip, &port));
  EXPECT_FALSE(SDK_Dns_ParseAnswer("\r\n\r\n....a:1.1.1.1:70000", &ip, &port));

  // An answer without a blank line: the address comes from the file.
  const std::string conf = corvane::DataPath("mydns.conf");
  std::ofstream(conf) << "10.9.8.7\n9000\n";
  OneShotHttp lookup([] { return std::string("HTTP/1.1 200 OK\r\nsrv:1.1.1.1:80"); });
  std::string addr = lookup.Address();
  int lport = atoi(addr.substr(addr.rfind(':') + 1).c_str());
  ASSERT_EQ(SDK_Dns_GetLoginServer("127.0.0.1", "/vudud/getip.jsp", lport, &ip, &port, conf.c_str()), 0);
  EXPECT_EQ(ip, "10.9.8.7");
  EXPECT_EQ(port, 9000);
  std::remove(conf.c_str());
  EXPECT_EQ(SDK_Dns_GetLoginServer("127.0.0.1", "/x", lport, &ip, &port, conf.c_str()), -1);
}

TEST(AudioFile, PacketsLoopAndABrokenPacketStopsTheSource) {
  const std::string path = corvane::DataPath("loop.data");
  std::string f;
  auto packet = [&](uint32_t l) {
    f += std::string{char(l >> 24), char(l >> 16), char(l >> 8), char(l)};
    f += std::string(4 + l, 'p');
  };
  packet(20);
  packet(30);
  std::ofstream(path, std::ios::binary) << f;
  ASSERT_TRUE(SDK_AudioFile_Open(path.c_str()));
  const uint8_t* out = nullptr;
  std::vector<int> sizes;
  for (int i = 0; i < 5; ++i)
    sizes.push_back(SDK_AudioFile_Next(&out));
  EXPECT_EQ(sizes, (std::vector<int>{28, 38, 28, 38, 28}));

  std::ofstream(path, std::ios::binary)
      << std::string("\xff\xff\xff\xf8", 4) << "1234";  // L + 8 wraps 32 bits
  ASSERT_TRUE(SDK_AudioFile_Open(path.c_str()));
  EXPECT_EQ(SDK_AudioFile_Next(&out), 0);
  EXPECT_EQ(SDK_AudioFile_Next(&out), 0);
}

TEST(Transport, TakesMediaOnlyFromTheRouteTablesPeer) {
  CProtocol server(0), stranger(0), client(0), unnamed(0);
  // The route table's peer stays silent until the stranger has tried.
  TessalImpairment mute;
  mute.loss_percent = 100;
  KpRtc_SetImpairment(Protocol_Transport(&server), mute);
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(stranger.Start());
  const uint16_t sp = server.GetLocalPort();
  EXPECT_FALSE(SDK_P2PInf_PointTransport(&unnamed, 6, "relay.example", sp, "relay.example", sp));
  ASSERT_TRUE(SDK_P2PInf_PointTransport(&client, 5, "127.0.0.1", sp, "127.0.0.1", sp));
  const uint16_t cp = client.GetLocalPort();
  const auto waitFor = [](const std::function<bool()>& p) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!p() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return p();
  };
  // Another socket on this host probes the client first: refused, never answered.
  stranger.AddPeerNodes("127.0.0.1", cp);
  stranger.AddRecvFromNodes("127.0.0.1", cp);
  EXPECT_TRUE(waitFor([&] {
    return KpRtc_GetStats(Protocol_Transport(&client)).route_handshake_refused >= 1 ||
           stranger.getConsultFlag();
  }));
  EXPECT_FALSE(stranger.getConsultFlag());
  EXPECT_FALSE(client.getConsultFlag());
  // The route table's peer speaks up: the session opens with it.
  KpRtc_SetImpairment(Protocol_Transport(&server), TessalImpairment{});
  server.AddPeerNodes("127.0.0.1", cp);
  server.AddRecvFromNodes("127.0.0.1", cp);
  EXPECT_TRUE(waitFor([&] { return client.getConsultFlag(); }));
  EXPECT_FALSE(stranger.getConsultFlag());
  client.Stop();
  stranger.Stop();
  server.Stop();
}

}  // namespace

namespace {
std::atomic<int> g_cbInside{0}, g_cbMost{0}, g_cbCalls{0}, g_cbPumped{0};
void CountingVideoCallback(void*, int, int width, int, int, unsigned char, void*, void*) {
  if (width != 2) ++g_cbPumped;
  const int now = ++g_cbInside;
  int most = g_cbMost.load();
  while (now > most && !g_cbMost.compare_exchange_weak(most, now)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  --g_cbInside;
  ++g_cbCalls;
}
}  // namespace

// The host's video callback runs on one thread at a time: the compositor's preview pump (while
// nobody else is on line) and the received pictures take turns. The client keeps one copy of the
// last picture, which two callers at once would tear apart.
TEST(Compositor, TheVideoCallbackRunsOnOneThreadAtATime) {
  ASSERT_EQ(SDK_OL_Init(CountingVideoCallback, nullptr, 640, 360), 0);
  SDK_OL_SetIsLine(1);  // on line with a camera, and nobody else: the preview is pumped
  std::vector<uint8_t> preview(640 * 360 * 3 / 2, 100);
  ASSERT_EQ(SDK_OL_UpdatePreView(preview.data(), static_cast<int>(preview.size())), 0);
  VideoEntry e;  // a received picture that reaches the host while nobody else is on line
  e.width = 2;
  e.height = 2;
  e.picture.assign(6, 0);
  e.zones.assign(4, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    SDK_OL_UpdateRecvVideo(e);
    std::this_thread::sleep_for(std::chrono::microseconds(300));  // the pump gets its turns
  }
  SDK_OL_UnInit();
  EXPECT_GT(g_cbCalls.load(), 100);
  EXPECT_GT(g_cbPumped.load(), 0) << "the preview pump never ran";
  EXPECT_EQ(g_cbMost.load(), 1);
}
