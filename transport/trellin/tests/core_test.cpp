#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "CP2PNetwork.h"
#include "corvane/tick.h"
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
  in.rtc->setDeleteFlag(2, true);  // refused with a message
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
  // A hand-shake with another command is refused.
  raw.Send(port, Slice(kSliceHandshake, 2, 8));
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

}  // namespace
