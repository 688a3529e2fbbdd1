// An idle sender whose last slices the peer has not confirmed announces its highest number.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "gavel/CGavel.h"
#include "gavel/report.h"
#include "pipes/Pipe.h"
#include "rondel/CP2PRoute.h"

namespace {

class IdlePipe : public CPipe {
 public:
  explicit IdlePipe(uint8_t id, uint32_t maxNo) : id_(id), maxNo_(maxNo) {}
  void SetCallbackForAppLayer1(void*, ComposeLayerFunc) override {}
  void SetCallbackForAppLayer(void*, AppLayerFunc) override {}
  void SetCallBackForSendToNet(void*, SendToNetFunc) override {}
  bool SendData(const char*, const unsigned int&, enTVP_X264_TYPE, unsigned char) override { return true; }
  void OnRecvData(AVDSlice* s) override { delete s; }
  void OnRecvDetMsg(DataNoMap&, DataNoMap&, uint32_t) override {}
  uint32_t GetRecvMaxDataNo() override { return 0; }
  void GetDataDropList(DataNoMap& out) override { out.clear(); }
  void GetDataRetransmitList(DataNoMap& out) override { out.clear(); }
  void SetP2PMtu(const unsigned int&) override {}
  void setDeleteFlag(bool) override {}
  void SetMyNodeID(const uint16_t&) override {}
  uint16_t GetMyNodeID() override { return 0; }
  void SetPipeId(uint8_t id) override { id_ = id; }
  uint16_t GetPipeId() override { return id_; }
  void Stop() override {}
  void Start() override {}
  void SetInitWindowLenth(uint32_t) override {}
  void SetDeskType(uint8_t) override {}
  uint32_t GetSendMaxDataNo() override { return maxNo_; }
  void SetCallBackDeltFunc(void*, DeleteFunc) override {}
  void ForceRecvData() override {}
  uint32_t GetBytesInVideoSendQue() override { return 0; }

 private:
  uint8_t id_;
  uint32_t maxNo_;
};

struct Seen {
  std::mutex m;
  std::condition_variable cv;
  std::vector<AVDSlice> slices;
  static void On(void* ctx, AVDSlice* s) {
    auto* seen = static_cast<Seen*>(ctx);
    {
      std::lock_guard<std::mutex> lock(seen->m);
      seen->slices.push_back(*s);
    }
    delete s;
    seen->cv.notify_all();
  }
  size_t Count(uint8_t type) {
    size_t n = 0;
    for (const AVDSlice& s : slices)
      n += s.type == type;
    return n;
  }
  // Waits until `pred` holds (under the lock).
  template <typename P>
  bool Wait(P pred) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
};

AVDSlice PeerReport(uint32_t no, uint32_t max0, uint32_t max1) {
  AVDSlice s;
  memset(&s, 0, sizeof(s));
  s.type = kSliceReport;
  s.dataNo = no;
  s.index = s.remaining = 100;
  ReportHead h;
  Report_PutHead(s.payload, h);
  uint8_t* e = s.payload + kReportHeadSize;
  for (uint32_t v : {max0, max1}) {
    for (int i = 0; i < 4; ++i)
      e[i] = static_cast<uint8_t>(v >> (8 * i));
    e[4] = e[5] = 0;
    e += 6;
  }
  s.payloadLen = static_cast<uint16_t>(kReportHeadSize + 12);
  return s;
}

TEST(GavelIdleTail, AnnouncedUntilConfirmed) {
  Seen seen;  // outlives the routes
  CP2PRoute a, b;
  a.InitUDP(0);
  b.InitUDP(0);
  b.SetCallbackForUpperLayer(&seen, &Seen::On);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  a.AddPeerNodes(1, "127.0.0.1", b.GetLocalPort());
  b.AddPeerNodes(1, "127.0.0.1", a.GetLocalPort());

  IdlePipe p0(0, 42), p1(1, 7);
  CGavel g;
  g.SetP2PRouter(&a);
  g.SetTransPipe(&p0);
  g.SetTransPipe(&p1);
  AVDSlice r = PeerReport(1, 40, 7);  // pipe 0 misses 41 and 42; pipe 1 has everything
  g.OnRecvDet(r);
  g.Start();
  ASSERT_TRUE(seen.Wait([&] { return seen.Count(kSliceMaxDataNo) >= 2; }));
  {
    std::lock_guard<std::mutex> lock(seen.m);
    for (const AVDSlice& s : seen.slices) {
      if (s.type != kSliceMaxDataNo) continue;
      EXPECT_EQ(s.pipeFlags, 0x00);  // pipe 1 is confirmed: never announced
      EXPECT_EQ(s.payloadLen, 6);
      EXPECT_EQ(s.payload[0], 0);
      EXPECT_EQ(s.payload[2], 42);
    }
  }
  // Confirmed: after the cycle in which the report arrived, no further announcement.
  AVDSlice ok = PeerReport(2, 42, 7);
  g.OnRecvDet(ok);
  size_t reports;
  {
    std::lock_guard<std::mutex> lock(seen.m);
    reports = seen.Count(kSliceReport);
  }
  size_t announced = 0;
  ASSERT_TRUE(seen.Wait([&] { return seen.Count(kSliceReport) >= reports + 1; }));
  {
    std::lock_guard<std::mutex> lock(seen.m);
    announced = seen.Count(kSliceMaxDataNo);
  }
  ASSERT_TRUE(seen.Wait([&] { return seen.Count(kSliceReport) >= reports + 3; }));
  {
    std::lock_guard<std::mutex> lock(seen.m);
    EXPECT_EQ(seen.Count(kSliceMaxDataNo), announced);
  }
  g.Stop();
  g.RemoveTransPipe(&p0);
  g.RemoveTransPipe(&p1);
}

}  // namespace
