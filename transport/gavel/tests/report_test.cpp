#include <gtest/gtest.h>

#include <cstring>

#include "fake_pipe.h"
#include "gavel/CGavel.h"
#include "gavel/report.h"

namespace {

TEST(Gavel, BandwidthAndFirstSlice) {
  CGavel g;
  g.SetInitBandWidth(1200);
  EXPECT_EQ(g.GetCurrSpeed(), 150u);
  g.SetInitBandWidth(1600);
  EXPECT_EQ(g.GetCurrSpeed(), 200u);
  g.SetInitBandWidth(1200);
  EXPECT_TRUE(g.CheckSendSpeed(false, 1414));  // tick rate 70, cycle rate 8
}

TEST(Gavel, TickAndCycleSchedule) {
  CGavel g;
  FakePipe p0(0);
  g.SetTransPipe(&p0);
  // Ticks every 10 ms from the first call; a cycle ends with its 20th tick; a thread that fell
  // more than 100 ms behind runs one tick and goes on from now.
  const struct {
    uint64_t now;
    uint64_t ticks, cycles;
  } steps[] = {{1000, 1, 0},  {1009, 1, 0},  {1010, 2, 0},  {1100, 11, 0}, {1189, 19, 0},
               {1190, 20, 1}, {1199, 20, 1}, {1200, 21, 1}, {1290, 30, 1}, {1390, 40, 2},
               {1490, 50, 2}, {1590, 60, 3}, {1800, 61, 3}, {1809, 61, 3}, {1810, 62, 3}};
  for (const auto& st : steps) {
    g.PaceToForTest(st.now);
    uint64_t ticks = 0, cycles = 0;
    g.GetPacingCounts(&ticks, &cycles);
    EXPECT_EQ(ticks, st.ticks) << st.now;
    EXPECT_EQ(cycles, st.cycles) << st.now;
  }
  // Each ended cycle sent one report: the next report number tells how many.
  AVDSlice s;
  g.BuildReportForTest(&s);
  EXPECT_EQ(s.dataNo, 4u);
}

TEST(Gavel, NewSpeedTakesEffectAtTheNextCycle) {
  CGavel g;
  g.SetInitBandWidth(2400);  // 300 KB/s
  uint64_t now = 1000;
  g.PaceToForTest(now);
  const auto paceTo = [&](uint64_t to) {
    for (; now < to; now += 10)
      g.PaceToForTest(now + 10);
  };
  // Five cycles of 100 slices each; the peer reports 88 of each 100 received, each report in
  // the middle of the next cycle. 12 % loss halves the speed when the fifth report comes in; the
  // running cycle keeps its speed, the new one holds from the next cycle on.
  for (uint32_t k = 1; k <= 5; ++k) {
    for (int i = 0; i < 100; ++i)
      g.OnSend(100);
    paceTo(1000 + 200 * k - 10);  // the cycle ends with its 20th tick and sends report k
    paceTo(now + 50);
    AVDSlice r;
    memset(&r, 0, sizeof(r));
    r.type = kSliceReport;
    r.dataNo = k;
    ReportHead h;
    h.peerReportNo = k;
    h.slicesRecv = 88;
    h.bytesRecv = 8800;
    h.gap = 1;
    Report_PutHead(r.payload, h);
    r.payloadLen = static_cast<uint16_t>(kReportHeadSize);
    g.OnRecvDet(r);
    EXPECT_EQ(g.GetCurrSpeed(), 300u) << k;
  }
  paceTo(2190);  // the last tick of the sixth cycle
  EXPECT_EQ(g.GetCurrSpeed(), 300u);
  paceTo(2200);  // the seventh cycle's first tick
  EXPECT_EQ(g.GetCurrSpeed(), 150u);
}

TEST(Gavel, PacingAllowance) {
  // At 100 KB/s a tick (10 ms) lets about 1000 bytes go (half the new slice counted), twice as
  // much on the first retry, and a cycle (200 ms) somewhat under 20000 bytes.
  const struct {
    uint32_t sentThisTick, sentEarlierInCycle;
    int len;
    bool retry;  // asked once before (refused), now again
    bool go;
  } cases[] = {
      {900, 0, 200, false, true},    {909, 0, 200, false, true},      {910, 0, 200, false, false},
      {1900, 0, 200, true, true},    {1920, 0, 200, true, false},     {0, 19000, 600, false, true},
      {0, 19000, 700, false, false}, {500, 18000, 1000, false, true}, {500, 18200, 1000, false, false},
  };
  for (const auto& c : cases) {
    CGavel g;
    g.SetInitBandWidth(800);
    ASSERT_EQ(g.GetCurrSpeed(), 100u);
    g.PaceToForTest(1000);
    g.OnSend(c.sentEarlierInCycle);
    g.PaceToForTest(1010);  // a new tick: what was sent before it no longer counts for the tick
    g.OnSend(c.sentThisTick);
    if (c.retry) g.CheckSendSpeed(false, 100000);  // refused: the next ask is the retry
    EXPECT_EQ(g.CheckSendSpeed(c.retry, c.len), c.go)
        << c.sentThisTick << " + " << c.sentEarlierInCycle << " + " << c.len << (c.retry ? " retry" : "");
  }
}

TEST(Gavel, ReportLayout) {
  CGavel g;
  FakePipe p0(0), p1(1);
  p0.maxNo = 0x11223344;
  g.SetTransPipe(&p0);
  g.SetTransPipe(&p1);
  g.SetMyNodeID(7);
  AVDSlice s;
  EXPECT_EQ(g.BuildReportForTest(&s), 29);  // 17 + 2 x 6 with empty lists
  EXPECT_EQ(s.type, kSliceReport);
  EXPECT_EQ(s.dataNo, 1u);
  EXPECT_EQ(s.index, 100);
  EXPECT_EQ(s.remaining, 100);
  const uint8_t entry0[6] = {0x44, 0x33, 0x22, 0x11, 0, 0};
  EXPECT_EQ(0, memcmp(s.payload + 17, entry0, 6));
  g.BuildReportForTest(&s);
  EXPECT_EQ(s.dataNo, 2u);

  // The peer's report is taken in: the next own report names it.
  AVDSlice peer;
  memset(&peer, 0, sizeof(peer));
  peer.type = kSliceReport;
  peer.dataNo = 5;
  peer.payloadLen = 17;
  g.OnRecvDataForCount(100);
  g.OnRecvDet(peer);
  g.BuildReportForTest(&s);
  ReportHead h;
  std::vector<ReportPipeEntry> entries;
  ASSERT_TRUE(Report_Parse(s.payload, s.payloadLen, &h, &entries));
  EXPECT_EQ(h.peerReportNo, 5u);
  EXPECT_EQ(h.reportRecv, 1);
  EXPECT_EQ(h.reportRecv2, 1);
  EXPECT_EQ(h.gap, 5);
  EXPECT_EQ(h.slicesRecv, 1u);
  EXPECT_EQ(h.bytesRecv, 100u);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].recvMaxNo, 0x11223344u);
  g.RemoveTransPipe(&p0);
  g.RemoveTransPipe(&p1);
}

TEST(Gavel, ReportNeverPassesThePayload) {
  // One pipe with long drop and retransmit lists: each list may pass its own bound, the report
  // as a whole stays within 1400 bytes.
  CGavel g;
  FakePipe p0(0);
  for (uint32_t i = 0; i < 2000; ++i) {
    p0.drop[10 + 2 * i] = static_cast<uint8_t>(1 + i % 3);
    p0.retr[50000 + 3 * i] = 2;
  }
  g.SetTransPipe(&p0);
  AVDSlice s;
  const uint16_t len = g.BuildReportForTest(&s);
  EXPECT_LE(len, 1400);
  ReportHead h;
  std::vector<ReportPipeEntry> entries;
  ASSERT_TRUE(Report_Parse(s.payload, len, &h, &entries));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].listsOk);
  EXPECT_FALSE(entries[0].drop.empty());
  g.RemoveTransPipe(&p0);
}

TEST(ReportList, BoundsAndRuns) {
  uint8_t buf[1400];
  uint8_t entries = 0;
  DataNoMap sparse;
  for (uint32_t i = 0; i < 300; ++i)
    sparse[1 + 2 * i] = 1;
  // Two pipes: bound 350; the list stops after the entry that passes it.
  EXPECT_EQ(Report_PackList(sparse, buf, 350, sizeof(buf), &entries), 355u);
  EXPECT_EQ(entries, 71);

  DataNoMap run;
  for (uint32_t n = 10; n <= 20; ++n)
    run[n] = 2;
  run[22] = 1;
  ASSERT_EQ(Report_PackList(run, buf, 700, sizeof(buf), &entries), 14u);
  const uint8_t want[14] = {0x82, 10, 0, 0, 0, 20, 0, 0, 0, 0x01, 22, 0, 0, 0};
  EXPECT_EQ(0, memcmp(buf, want, 14));

  // At most 250 numbers: a long run is cut.
  DataNoMap longRun;
  for (uint32_t n = 1; n <= 400; ++n)
    longRun[n] = 1;
  ASSERT_EQ(Report_PackList(longRun, buf, 700, sizeof(buf), &entries), 9u);
  size_t pos = 0;
  DataNoMap back;
  EXPECT_EQ(Report_UnpackList(1, buf, 9, &pos, &back), 251u);

  // Capacity is never passed.
  EXPECT_EQ(Report_PackList(sparse, buf, 1400, 12, &entries), 10u);
  EXPECT_EQ(Report_PackList(DataNoMap{}, buf, 700, sizeof(buf), &entries), 0u);
}

TEST(ReportList, DecoderRefusesMalformedLists) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint8_t count;
    uint32_t numbers;
  } cases[] = {
      {{0x01, 5, 0, 0, 0}, 1, 1},
      {{0x81, 10, 0, 0, 0, 10, 0, 0, 0}, 1, 0},               // first not below last
      {{0x81, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 2048},  // far too wide: the oldest 2048 kept
      {{0x81, 1, 0, 0, 0, 0x00, 0x08, 0, 0}, 1, 2048},        // 1..2048: the most a list may name
      {{0x81, 1, 0, 0, 0, 0x01, 0x08, 0, 0}, 1, 2048},        // 1..2049: one too many, 2049 left for later
      {{0x81, 1, 0, 0, 0, 3}, 1, 0},                          // cut off
      {{0x01, 5, 0}, 1, 0},                                   // cut off
      {{0x01, 5, 0, 0, 0}, 2, 0},                             // fewer entries than counted
      {{0x01, 5, 0, 0, 0, 0x02, 5, 0, 0, 0}, 2, 2},           // a repeated number keeps its first count
  };
  for (const Case& c : cases) {
    DataNoMap m;
    size_t pos = 0;
    EXPECT_EQ(Report_UnpackList(c.count, c.bytes.data(), c.bytes.size(), &pos, &m), c.numbers);
    EXPECT_LE(pos, c.bytes.size());
    if (c.numbers == 0) {
      EXPECT_TRUE(m.empty());
    }
    EXPECT_LE(m.size(), 2048u);
    if (c.numbers == 2048) {
      EXPECT_EQ(m.begin()->first, 1u);
      EXPECT_EQ(m.rbegin()->first, 2048u);
    }
  }
  {
    // Ranges that each fit the bound but together pass it: the oldest numbers up to the bound are
    // taken (a long gap after a stall is repaired from its start), the rest waits for later reports.
    std::vector<uint8_t> wide;
    for (uint32_t k = 0; k < 3; ++k) {
      const uint32_t first = 1 + k * 1000, last = first + 999;
      wide.push_back(0x81);
      for (uint32_t v : {first, last})
        for (int b = 0; b < 4; ++b)
          wide.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    DataNoMap m;
    size_t pos = 0;
    EXPECT_EQ(Report_UnpackList(1, wide.data(), wide.size(), &pos, &m), 1000u);
    m.clear();
    pos = 0;
    EXPECT_EQ(Report_UnpackList(2, wide.data(), wide.size(), &pos, &m), 2000u);
    m.clear();
    pos = 0;
    EXPECT_EQ(Report_UnpackList(3, wide.data(), wide.size(), &pos, &m), 2048u);
    EXPECT_EQ(pos, wide.size());
    EXPECT_EQ(m.begin()->first, 1u);
    EXPECT_EQ(m.rbegin()->first, 2048u);
  }
  DataNoMap m;
  size_t pos = 0;
  const uint8_t dup[10] = {0x01, 5, 0, 0, 0, 0x02, 5, 0, 0, 0};
  Report_UnpackList(2, dup, 10, &pos, &m);
  EXPECT_EQ(m[5], 1);

  ReportHead h;
  std::vector<ReportPipeEntry> entries;
  uint8_t shortHead[16] = {};
  EXPECT_FALSE(Report_Parse(shortHead, sizeof(shortHead), &h, &entries));
}

}  // namespace
