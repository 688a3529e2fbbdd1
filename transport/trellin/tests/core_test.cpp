#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "CP2PNetwork.h"
#include "corvane/tick.h"
#include "gavel/report.h"
#include "peer_fixture.h"
#include "rondel/CP2PRoute.h"

namespace {

// A reliable test pipe whose send callback the test can call directly.
class OpenPipe : public SimpleReliablePipe {
 public:
  void SetCallBackForSendToNet(void* context, SendToNetFunc fn) override {
    netCtx = context;
    netFn = fn;
    SimpleReliablePipe::SetCallBackForSendToNet(context, fn);
  }
  void Stop() override {
    if (stopCount) (*stopCount)++;
    SimpleReliablePipe::Stop();
  }
  void setDeleteFlag(bool allow) override { deleteFlags.push_back(allow); }
  void Start() override {
    // A slow start: the thread starting the pipes is held up, as on a busy machine.
    if (startDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(startDelayMs));
    started = true;
    SimpleReliablePipe::Start();
  }
  void OnRecvData(AVDSlice* slice) override {
    if (slice->type == kSliceHandshake) (started ? handshakesRunning : handshakesBeforeStart)++;
    SimpleReliablePipe::OnRecvData(slice);
  }
  void OnRecvDetMsg(DataNoMap& drop, DataNoMap& retransmit, uint32_t recvMaxNo) override {
    dropsSeen += drop.size();
    SimpleReliablePipe::OnRecvDetMsg(drop, retransmit, recvMaxNo);
  }
  std::atomic<size_t> dropsSeen{0};
  std::atomic<bool> started{false};
  std::atomic<int> handshakesRunning{0}, handshakesBeforeStart{0};
  int startDelayMs = 0;
  std::vector<bool> deleteFlags;
  void* netCtx = nullptr;
  SendToNetFunc netFn = nullptr;
  int* stopCount = nullptr;  // outlives the pipe
};

struct Made {
  std::vector<CPipe*> pipes;
  std::deque<int> stops;  // per pipe made, in order
  static CPipe* Make(void* ctx, bool reliable, uint8_t) {
    auto* m = static_cast<Made*>(ctx);
    m->stops.push_back(0);
    CPipe* p;
    if (reliable) {
      auto* o = new OpenPipe;
      o->stopCount = &m->stops.back();
      p = o;
    } else {
      p = new CSpillway;
    }
    m->pipes.push_back(p);
    return p;
  }
};

struct Instance {
  CKPRtc* rtc;
  Made made;
  explicit Instance(unsigned short port = 0) : rtc(CKPRtc::CreateKpRtcInstance(port)) {
    KpRtc_SetPipeFactory(rtc, &Made::Make, &made);
  }
  ~Instance() { CKPRtc::DeleteKpRtcInstance(rtc); }
};

TEST(TrellinCore, PipeNumbers) {
  Instance in;
  Received rx;
  PipeCtx ctx{&rx, 0};
  EXPECT_EQ(in.rtc->CreatePipe(&ctx, &OnFrame, true, 8), 0xFF);
  EXPECT_EQ(in.rtc->CreatePipe(&ctx, &OnFrame, true, 3), 0xFF);
  EXPECT_EQ(in.rtc->CreatePipe(&ctx, &OnFrame, true, 7), 7);
  EXPECT_EQ(in.rtc->CreatePipe(&ctx, &OnFrame, true, 0), 0);
  for (uint8_t bad : {0, 1, 3, 6, 7, 8})
    EXPECT_EQ(in.rtc->CreateUnReliablePipe(&rx, &OnUnreliable, bad), 0xFF) << int(bad);
  for (uint8_t good : {2, 4, 5})
    EXPECT_EQ(in.rtc->CreateUnReliablePipe(&rx, &OnUnreliable, good), good);
  ASSERT_EQ(in.made.pipes.size(), 5u);
  EXPECT_EQ(in.made.stops[1], 0);
  EXPECT_EQ(in.rtc->CreatePipe(&ctx, &OnFrame, true, 0), 0);  // the old pipe 0 is stopped first
  EXPECT_EQ(in.made.stops[1], 1);
  EXPECT_EQ(in.rtc->GetBytesInVideoSendQue(6), 0u);  // empty entry
  in.rtc->ForceRecvData(6);
  // Only the controlled pipes 0 and 1 take the skip permission: pipe 7 (controlled too) never
  // sees it, and numbers without a pipe change nothing.
  in.rtc->setDeleteFlag(7, false);
  in.rtc->setDeleteFlag(2, true);
  in.rtc->setDeleteFlag(200, true);
  EXPECT_TRUE(static_cast<OpenPipe*>(in.made.pipes[0])->deleteFlags.empty());  // pipe 7
  in.rtc->setDeleteFlag(0, false);
  EXPECT_EQ(static_cast<OpenPipe*>(in.made.pipes[5])->deleteFlags, std::vector<bool>{false});  // new pipe 0
  EXPECT_TRUE(static_cast<OpenPipe*>(in.made.pipes[0])->deleteFlags.empty());
}

TEST(TrellinCore, WindowIsSharedAmongControlledPipes) {
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0}, c1{&rx, 1};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  in.rtc->CreatePipe(&c1, &OnFrame, true, 1);
  in.rtc->CreateUnReliablePipe(&rx, &OnUnreliable, 2);
  in.rtc->SetInitWindowLenth(8000);  // four occupied entries: 0, 1, 2 and the report queue
  EXPECT_EQ(static_cast<OpenPipe*>(in.made.pipes[0])->window_, 2000u);
  EXPECT_EQ(static_cast<OpenPipe*>(in.made.pipes[1])->window_, 2000u);
}

TEST(TrellinCore, GapStamp) {
  corvane::ManualClock clock(5000);
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  auto* p = static_cast<OpenPipe*>(in.made.pipes[0]);
  AVDSlice s;
  memset(&s, 0, sizeof(s));
  s.gapStamp = 0xEE;
  p->netFn(p->netCtx, &s, 14, false);  // refused before Start: nothing is stamped
  EXPECT_EQ(s.gapStamp, 0xEE);
  in.rtc->Start();
  memset(&s, 0, sizeof(s));
  s.payloadLen = 10;
  const struct {
    uint64_t advance;
    uint8_t stamp;
  } steps[] = {{0, 0}, {40, 40}, {500, 127}, {0, 0}, {127, 127}};
  for (const auto& st : steps) {
    clock.Advance(st.advance);
    s.gapStamp = 0xEE;
    p->netFn(p->netCtx, &s, 24, false);
    EXPECT_EQ(s.gapStamp, st.stamp) << st.advance;
  }
}

// A raw UDP endpoint that speaks the datagram format by hand.
struct RawPeer {
  CP2PNetwork net;
  std::mutex m;
  std::condition_variable cv;
  std::vector<AVDSlice> got;
  RawPeer() {
    net.SetCallbackForUpperLayer(&RawPeer::On, this);
    net.StartUdpSocket(0);
  }
  // The receive thread is stopped before the members its callback fills go away.
  ~RawPeer() { net.ReleaseUdpSocket(); }
  static void On(int, void* ctx, const char* data, int len, sockaddr_in*) {
    auto* r = static_cast<RawPeer*>(ctx);
    AVDSlice s;
    if (Route_DecodeDatagram(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len), &s) !=
        kRouteOk)
      return;
    std::lock_guard<std::mutex> lock(r->m);
    r->got.push_back(s);
    r->cv.notify_all();
  }
  void Send(unsigned short port, const AVDSlice& s) {
    uint8_t buf[kRouteDatagramMax];
    const size_t n = Route_EncodeDatagram(s, 99, 1, buf);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const unsigned int len = static_cast<unsigned int>(n);
    net.SendUData(reinterpret_cast<sockaddr*>(&to), reinterpret_cast<char*>(buf), len);
  }
  bool HasType(uint8_t type) {
    std::lock_guard<std::mutex> lock(m);
    for (const AVDSlice& s : got)
      if (s.type == type) return true;
    return false;
  }
};

AVDSlice Slice(uint8_t type, uint8_t pipeFlags, uint16_t len) {
  AVDSlice s;
  memset(&s, 0, sizeof(s));
  s.type = type;
  s.pipeFlags = pipeFlags;
  s.payloadLen = len;
  s.dataNo = 1;
  return s;
}

TEST(TrellinCore, NoServiceBeforeHandshakeThenDispatch) {
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  in.rtc->Start();
  RawPeer raw;
  const unsigned short port = in.rtc->GetLocalPort();
  in.rtc->AddPeerNodes("127.0.0.1", raw.net.FetchUdpLocalPort());

  // Data and reports before any hand-shake are refused.
  AVDSlice data = Slice(kSliceData, 0x02, 100);
  raw.Send(port, data);
  AVDSlice report = Slice(kSliceReport, 0, 17);
  report.index = report.remaining = 100;
  raw.Send(port, report);
  ASSERT_TRUE(WaitUntil([&] { return KpRtc_GetStats(in.rtc).unserved == 2; }));
  EXPECT_FALSE(in.rtc->getConsultFlag());

  // A hand-shake request is answered with command 1 and a 22-byte slice.
  raw.Send(port, Slice(kSliceHandshake, 0, 8));
  ASSERT_TRUE(WaitUntil([&] { return raw.HasType(kSliceHandshake); }));
  {
    std::lock_guard<std::mutex> lock(raw.m);
    for (const AVDSlice& s : raw.got) {
      if (s.type != kSliceHandshake) continue;
      EXPECT_EQ(s.pipeFlags, 1);
      EXPECT_EQ(s.payloadLen, 8);
    }
  }
  // The flag is raised right after the answer leaves.
  ASSERT_TRUE(WaitUntil([&] { return in.rtc->getConsultFlag(); }));

  // Reports reach the controller only with index and remaining 100.
  AVDSlice odd = report;
  odd.index = 0;
  raw.Send(port, odd);
  raw.Send(port, report);
  // Slices for the report queue's number or for no pipe are dropped.
  raw.Send(port, Slice(kSliceData, 0x30, 10));
  raw.Send(port, Slice(kSliceData, 0x90, 10));
  raw.Send(port, Slice(kSliceControl, 0, 2));  // too short to carry a subcode
  ASSERT_TRUE(WaitUntil([&] {
    KpRtcStats st = KpRtc_GetStats(in.rtc);
    return st.reports_received == 1 && st.no_pipe == 2 && st.bad_control == 1;
  }));

  // An acknowledge arriving twice changes the stop state once.
  AVDSlice ack = Slice(kSliceControl, 0, 3);
  ack.payload[2] = 1;
  raw.Send(port, ack);
  raw.Send(port, ack);
  ASSERT_TRUE(WaitUntil([&] { return KpRtc_GetStats(in.rtc).stop_state == 1; }));
  // A hand-shake with another command is refused: counted, not answered, not queued.
  const size_t answers = [&] {
    std::lock_guard<std::mutex> lock(raw.m);
    return raw.got.size();
  }();
  raw.Send(port, Slice(kSliceHandshake, 2, 8));
  ASSERT_TRUE(WaitUntil([&] { return KpRtc_GetStats(in.rtc).bad_handshake == 1; }));
  EXPECT_EQ(KpRtc_GetStats(in.rtc).no_pipe, 2u);
  {
    std::lock_guard<std::mutex> lock(raw.m);
    for (size_t k = answers; k < raw.got.size(); ++k)
      EXPECT_NE(raw.got[k].type, kSliceHandshake);
  }
  in.rtc->Stop();
}

struct ProbeScript {
  unsigned int passFrom;  // sizes at or below this pass
  static bool Probe(void* ctx, const sockaddr_in&, unsigned int size) {
    return size <= static_cast<ProbeScript*>(ctx)->passFrom;
  }
};

TEST(TrellinCore, PathMtuProbe) {
  const struct {
    unsigned int passFrom;
    unsigned int mtu;
  } cases[] = {{1400, 1400}, {1200, 1200}, {0, 1000}};
  for (const auto& c : cases) {
    Instance in;
    ProbeScript script{c.passFrom};
    KpRtc_SetMtuProbe(in.rtc, &ProbeScript::Probe, &script);
    Received rx;
    PipeCtx c0{&rx, 0};
    in.rtc->CreateUnReliablePipe(&rx, &OnUnreliable, 2);  // not first in table order
    in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
    in.rtc->Start();
    in.rtc->AddPeerNodes("127.0.0.1", 9);  // a new path raises the session flag
    const char frame[10] = {};
    in.rtc->SendData(0, frame, 10, E_BPG, 0);
    auto* p0 = static_cast<OpenPipe*>(in.made.pipes[1]);
    EXPECT_TRUE(WaitUntil([&] { return KpRtc_GetStats(in.rtc).mtu == c.mtu && p0->mtu_seen == c.mtu; }))
        << c.mtu;
    in.rtc->Stop();
  }
  // Without an injected probe the kernel's path MTU decides: loopback carries every size.
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  in.rtc->Start();
  in.rtc->AddPeerNodes("127.0.0.1", 9);
  const char frame[10] = {};
  in.rtc->SendData(0, frame, 10, E_BPG, 0);
  auto* p0 = static_cast<OpenPipe*>(in.made.pipes[0]);
  EXPECT_TRUE(WaitUntil([&] { return p0->mtu_seen == 1400; }));
  in.rtc->Stop();
}

size_t CountType(RawPeer& r, uint8_t type) {
  std::lock_guard<std::mutex> lock(r.m);
  size_t n = 0;
  for (const AVDSlice& s : r.got)
    n += s.type == type;
  return n;
}

TEST(TrellinCore, HandshakeOnlyFromTheExpectedPeer) {
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  RawPeer peer, stranger;
  const unsigned short peerPort = peer.net.FetchUdpLocalPort();
  EXPECT_FALSE(KpRtc_SetExpectedPeer(in.rtc, "not an address", 0));
  ASSERT_TRUE(KpRtc_SetExpectedPeer(in.rtc, "127.0.0.1", peerPort));
  in.rtc->Start();
  const unsigned short port = in.rtc->GetLocalPort();
  in.rtc->AddPeerNodes("127.0.0.1", peerPort);
  in.rtc->AddRecvFromNodes("127.0.0.1", peerPort);
  ASSERT_TRUE(WaitUntil([&] { return CountType(peer, kSliceHandshake) >= 1; }));  // the probe

  // A forged answer or request from another address neither opens the session nor ends the
  // probing, and is not answered.
  stranger.Send(port, Slice(kSliceHandshake, 1, 8));
  stranger.Send(port, Slice(kSliceHandshake, 0, 8));
  ASSERT_TRUE(WaitUntil([&] { return KpRtc_GetStats(in.rtc).route_handshake_refused == 2; }));
  EXPECT_FALSE(in.rtc->getConsultFlag());
  EXPECT_TRUE(KpRtc_GetStats(in.rtc).probing);

  // The named peer's answer opens the session, and the probing stops.
  peer.Send(port, Slice(kSliceHandshake, 1, 8));
  ASSERT_TRUE(WaitUntil([&] { return in.rtc->getConsultFlag(); }));
  EXPECT_FALSE(KpRtc_GetStats(in.rtc).probing);

  // Later hand-shakes from elsewhere change nothing: frames still go to the peer alone.
  stranger.Send(port, Slice(kSliceHandshake, 0, 8));
  ASSERT_TRUE(WaitUntil([&] { return KpRtc_GetStats(in.rtc).route_handshake_refused == 3; }));
  const char frame[10] = {1};
  in.rtc->SendData(0, frame, 10, E_BPG, 0);
  ASSERT_TRUE(WaitUntil([&] { return CountType(peer, kSliceData) >= 1; }));
  std::lock_guard<std::mutex> lock(stranger.m);
  EXPECT_TRUE(stranger.got.empty());
}

TEST(TrellinCore, EstablishedSessionKeepsItsPeer) {
  // Nothing named (as in tests and tools): the first hand-shake names the peer, for good.
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  in.rtc->Start();
  RawPeer peer, stranger;
  const unsigned short port = in.rtc->GetLocalPort();
  peer.Send(port, Slice(kSliceHandshake, 0, 8));
  ASSERT_TRUE(WaitUntil([&] { return CountType(peer, kSliceHandshake) == 1; }));  // answered
  stranger.Send(port, Slice(kSliceHandshake, 1, 8));
  stranger.Send(port, Slice(kSliceHandshake, 0, 8));
  ASSERT_TRUE(WaitUntil([&] { return KpRtc_GetStats(in.rtc).route_handshake_refused == 2; }));
  const char frame[10] = {2};
  in.rtc->SendData(0, frame, 10, E_BPG, 0);
  ASSERT_TRUE(WaitUntil([&] { return CountType(peer, kSliceData) >= 1; }));
  std::lock_guard<std::mutex> lock(stranger.m);
  EXPECT_TRUE(stranger.got.empty());
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    n++;
  return n;
}

TEST(TrellinCore, HandshakeLinesAreRateLimited) {
  corvane::ManualClock clock(10000);
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  in.rtc->Start();
  RawPeer raw;
  const unsigned short port = in.rtc->GetLocalPort();
  in.rtc->AddPeerNodes("127.0.0.1", raw.net.FetchUdpLocalPort());
  testing::internal::CaptureStdout();
  for (int i = 0; i < 20; ++i)
    raw.Send(port, Slice(kSliceHandshake, 0, 8));
  const bool all = WaitUntil([&] { return CountType(raw, kSliceHandshake) == 20; });
  clock.Advance(2999);
  raw.Send(port, Slice(kSliceHandshake, 0, 8));
  const bool more = WaitUntil([&] { return CountType(raw, kSliceHandshake) == 21; });
  clock.Advance(1);
  raw.Send(port, Slice(kSliceHandshake, 0, 8));
  const bool last = WaitUntil([&] { return CountType(raw, kSliceHandshake) == 22; });
  in.rtc->Stop();
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(all && more && last);  // every hand-shake is still answered
  EXPECT_EQ(Occurrences(out, "get the handshake messgae ok_0!!!!"), 2u) << out;
  EXPECT_EQ(Occurrences(out, "(20 hand-shake lines left out)"), 1u) << out;
}

TEST(TrellinCore, GapStampCarriesTheBlockedBit) {
  corvane::ManualClock clock(5000);
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  auto* p = static_cast<OpenPipe*>(in.made.pipes[0]);
  in.rtc->Start();
  RawPeer raw;
  const unsigned short port = in.rtc->GetLocalPort();
  in.rtc->AddPeerNodes("127.0.0.1", raw.net.FetchUdpLocalPort());
  raw.Send(port, Slice(kSliceHandshake, 0, 8));
  ASSERT_TRUE(WaitUntil([&] { return in.rtc->getConsultFlag(); }));
  AVDSlice s;
  memset(&s, 0, sizeof(s));
  s.payloadLen = 10;
  p->netFn(p->netCtx, &s, 24, false);
  clock.Advance(30);
  p->netFn(p->netCtx, &s, 24, false);
  EXPECT_EQ(s.gapStamp, 30);  // in time: no blocked bit
  // One data slice from the peer, then silence: the controller finds the path blocked, and
  // every stamp says so on top of the gap.
  raw.Send(port, Slice(kSliceData, 0x00, 10));
  ASSERT_TRUE(WaitUntil([&] {
    clock.Advance(400);
    p->netFn(p->netCtx, &s, 24, false);
    return (s.gapStamp & 0x80) != 0;
  }));
  EXPECT_EQ(s.gapStamp, 0x80 | 127);
  clock.Advance(40);
  p->netFn(p->netCtx, &s, 24, false);
  EXPECT_EQ(s.gapStamp, 0x80 | 40);
  in.rtc->Stop();
}

TEST(TrellinCore, ReportIsDecodedOnce) {
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  auto* p = static_cast<OpenPipe*>(in.made.pipes[0]);
  in.rtc->Start();
  RawPeer raw;
  const unsigned short port = in.rtc->GetLocalPort();
  in.rtc->AddPeerNodes("127.0.0.1", raw.net.FetchUdpLocalPort());
  raw.Send(port, Slice(kSliceHandshake, 0, 8));
  ASSERT_TRUE(WaitUntil([&] { return in.rtc->getConsultFlag(); }));
  // A report whose pipe-0 entry asks again for numbers 10 to 20.
  AVDSlice report = Slice(kSliceReport, 0, 0);
  report.index = report.remaining = 100;
  memset(report.payload, 0, kReportHeadSize);
  uint8_t* e = report.payload + kReportHeadSize;
  const uint8_t entry[6 + 9] = {0, 0, 0, 0, 1, 0, 0x81, 10, 0, 0, 0, 20, 0, 0, 0};
  memcpy(e, entry, sizeof(entry));
  report.payloadLen = static_cast<uint16_t>(kReportHeadSize + sizeof(entry));
  const uint64_t before = Report_ListsDecoded();
  raw.Send(port, report);
  ASSERT_TRUE(WaitUntil([&] { return p->dropsSeen.load() == 11; }));
  EXPECT_EQ(KpRtc_GetStats(in.rtc).reports_received, 1u);
  EXPECT_EQ(Report_ListsDecoded() - before, 1u);  // shared by the controller and the pipe
  in.rtc->Stop();
}

// The peer answers the first probe at once. A pipe that was not running when the answer (the
// start command of its reliable receiver) came would never synchronise and would drop all the
// peer sends on it, so every pipe runs before the first probe leaves.
TEST(TrellinCore, EveryPipeRunsBeforeTheFirstProbeLeaves) {
  Instance in;
  Received rx;
  PipeCtx c0{&rx, 0}, c1{&rx, 1};
  in.rtc->CreatePipe(&c0, &OnFrame, true, 0);
  in.rtc->CreatePipe(&c1, &OnFrame, true, 1);
  auto* p0 = static_cast<OpenPipe*>(in.made.pipes[0]);
  auto* p1 = static_cast<OpenPipe*>(in.made.pipes[1]);
  p1->startDelayMs = 200;
  RawPeer peer;
  const unsigned short peerPort = peer.net.FetchUdpLocalPort();
  in.rtc->AddPeerNodes("127.0.0.1", peerPort);
  in.rtc->AddRecvFromNodes("127.0.0.1", peerPort);  // as a client does, before the start
  std::thread answer([&] {
    ASSERT_TRUE(WaitUntil([&] { return CountType(peer, kSliceHandshake) >= 1; }));
    peer.Send(in.rtc->GetLocalPort(), Slice(kSliceHandshake, 1, 8));
  });
  in.rtc->Start();
  answer.join();
  ASSERT_TRUE(WaitUntil([&] { return p0->handshakesRunning + p1->handshakesRunning == 2; }));
  EXPECT_EQ(p0->handshakesBeforeStart, 0);
  EXPECT_EQ(p1->handshakesBeforeStart, 0);
  in.rtc->Stop();
}

}  // namespace
