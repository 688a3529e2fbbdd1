// An idle sender whose last slices the peer has not confirmed announces its highest number.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "fake_pipe.h"
#include "gavel/CGavel.h"
#include "gavel/report.h"
#include "rondel/CP2PRoute.h"
#include "slice_sink.h"

namespace {

// Checks over two real UDP routes on loopback that a controller repeats the highest sent number of
// a pipe while the peer's report lags behind it, and stops once a report catches up. PeerReport
// builds the peer's side by hand and the test feeds it straight to the controller, while the
// second route collects what the controller sends.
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
    // Zero list counts mean no list bytes follow, so each pipe takes exactly 6 bytes and the two
    // together add 12 to the payload length.
    e[4] = e[5] = 0;
    e += 6;
  }
  s.payloadLen = static_cast<uint16_t>(kReportHeadSize + 12);
  return s;
}

TEST(GavelIdleTail, AnnouncedUntilConfirmed) {
  SliceSink seen;  // outlives the routes
  CP2PRoute a, b;
  a.InitUDP(0);
  b.InitUDP(0);
  b.SetCallbackForUpperLayer(&seen, &SliceSink::On);
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  a.AddPeerNodes(1, "127.0.0.1", b.GetLocalPort());
  b.AddPeerNodes(1, "127.0.0.1", a.GetLocalPort());

  // Declared before g and so destroyed after it, which keeps the pointers g is given valid.
  FakePipe p0(0), p1(1);
  p0.sendMaxNo = 42;
  p1.sendMaxNo = 7;
  CGavel g;
  g.SetP2PRouter(&a);
  g.SetTransPipe(&p0);
  g.SetTransPipe(&p1);
  AVDSlice r = PeerReport(1, 40, 7);  // pipe 0 misses 41 and 42; pipe 1 has everything
  g.OnRecvDet(r);
  g.Start();
  ASSERT_TRUE(seen.Wait([&] { return seen.CountLocked(kSliceMaxDataNo) >= 2; }));
  {
    std::lock_guard<std::mutex> lock(seen.m);
    for (const AVDSlice& s : seen.got) {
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
    reports = seen.CountLocked(kSliceReport);
  }
  size_t announced = 0;
  // The controller's own reports serve as a cycle clock. If 5 were seen before, the announcements
  // are counted once a 6th arrives, which lets a cycle already under way finish, and must be
  // unchanged at the 8th.
  ASSERT_TRUE(seen.Wait([&] { return seen.CountLocked(kSliceReport) >= reports + 1; }));
  {
    std::lock_guard<std::mutex> lock(seen.m);
    announced = seen.CountLocked(kSliceMaxDataNo);
  }
  ASSERT_TRUE(seen.Wait([&] { return seen.CountLocked(kSliceReport) >= reports + 3; }));
  {
    std::lock_guard<std::mutex> lock(seen.m);
    EXPECT_EQ(seen.CountLocked(kSliceMaxDataNo), announced);
  }
  g.Stop();
  g.RemoveTransPipe(&p0);
  g.RemoveTransPipe(&p1);
}

}  // namespace
