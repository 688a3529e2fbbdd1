// The reliable transport engine driven step by step (no threads), and the exported facade.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "ferrit/DetList.h"
#include "ferrit/P2PTransport.h"
#include "skip_index.h"
#include "transport_video.h"

using ferrit::CTransportVideo;

namespace {

struct Sent {
  uint8_t type;
  uint32_t no;
  uint16_t length;
  uint8_t pipeFlags;
  uint16_t nodeId;
  DataNoMap list;  // decoded request or notice list
};

struct Recorder {
  std::vector<Sent> sent;
  std::vector<uint32_t> delivered;
  static std::vector<std::pair<int, int>>* notices;

  static void ToNet(void* ctx, AVDSlice* s, uint16_t length, bool) {
    auto* r = static_cast<Recorder*>(ctx);
    Sent e{s->type, s->dataNo, length, s->pipeFlags, s->nodeId, {}};
    if (s->type == kSliceRetransmitRequest) DetList_Unpack(s->payload, e.list, s->payloadLen);
    if (s->type == kSliceRetransmitNotice) {
      uint8_t res, cnt;
      DetList_ParseNotice(*s, res, cnt, e.list);
    }
    r->sent.push_back(e);
  }
  static void Compose(void* ctx, const AVDSlice* s) {
    static_cast<Recorder*>(ctx)->delivered.push_back(s->dataNo);
    AVDSlice_Free(s);
  }
  static void Notify(uint8_t& pipe, uint8_t& code) { notices->emplace_back(pipe, code); }

  std::vector<Sent> OfType(uint8_t t) const {
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.type == t) out.push_back(s);
    return out;
  }
};
std::vector<std::pair<int, int>>* Recorder::notices = nullptr;

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::notices = &notices;
    Wire(e);
  }
  void Wire(CTransportVideo& eng) {
    eng.SetCallBackForSendToNet(&rec, &Recorder::ToNet);
    eng.SetCallbackForComposeLayer(&rec, &Recorder::Compose);
    eng.SetCallbackNofifyFunc(nullptr, &Recorder::Notify);
    eng.SetMyNodeID(7);
    eng.Start(false);
  }
  static AVDSlice* Data(uint32_t no, uint8_t flags = 0, uint16_t remaining = 0, uint8_t type = kSliceData) {
    AVDSlice* s = AVDSlice_Alloc();
    s->dataNo = no;
    s->pipeFlags = flags;
    s->remaining = remaining;
    s->type = type;
    s->payloadLen = 10;
    return s;
  }
  static AVDSlice Handshake(uint8_t command, uint32_t first0, uint32_t first1) {
    AVDSlice h{};
    h.type = kSliceHandshake;
    h.pipeFlags = command;
    DetList_PutU32(h.payload, first0);
    DetList_PutU32(h.payload + 4, first1);
    h.payloadLen = 8;
    return h;
  }
  void Sync(uint32_t first) {
    AVDSlice h = Handshake(0, first, first);
    e.OnStartCommand(h);
  }
  void Feed(std::initializer_list<uint32_t> nos, uint8_t flags = 0) {
    for (uint32_t n : nos)
      e.Dispatch(*Data(n, flags));
    e.SubmitRecvSlices();
  }
  void SendAll() {
    while (e.SendStep())
      e.SendRetransmitNotice();
    e.SendRetransmitNotice();
  }
  void Queue(uint32_t from, uint32_t to, uint8_t flags = 0) {
    for (uint32_t n = from; n <= to; ++n)
      e.SendAVD(Data(n, flags, static_cast<uint16_t>(to - n)), 10);
  }
  void Report(DataNoMap drop, uint32_t maxNo, DataNoMap retx = {}) { e.OnRecvDetMsg(drop, retx, maxNo); }

  Recorder rec;
  std::vector<std::pair<int, int>> notices;
  CTransportVideo e;
};

// ------------------------------------------------------------------ sending half

TEST_F(Engine, WindowExceededNotifiesOnceAndStillQueues) {
  Queue(1, 4);
  EXPECT_TRUE(notices.empty());
  Queue(5, 7);  // the fifth computes 4 x 1414 = 5656 > 5000
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], std::make_pair(0, 0));
  EXPECT_TRUE(e.IsBlocked());
  SendAll();
  auto data = rec.OfType(kSliceData);
  ASSERT_EQ(data.size(), 7u);
  for (uint32_t k = 0; k < 7; ++k) {
    EXPECT_EQ(data[k].no, k + 1);
    EXPECT_EQ(data[k].length, 24);
    EXPECT_EQ(data[k].nodeId, 7);
  }
}

CTransportVideo* g_reentered = nullptr;
uint32_t g_queuedSeen = 0;

TEST_F(Engine, NotifyCallbackMayReadTheTransport) {
  g_reentered = &e;
  e.SetCallbackNofifyFunc(nullptr,
                          [](uint8_t&, uint8_t&) { g_queuedSeen = g_reentered->GetBytesInVideoSendQue(); });
  Queue(1, 5);
  EXPECT_EQ(g_queuedSeen, 4u * 1414);
}

TEST_F(Engine, DeskPipeBlocksOnlyWithDeskTypeZero) {
  e.SetPipeId(1);
  Queue(1, 8);
  EXPECT_FALSE(e.IsBlocked());
  CTransportVideo e2;
  Wire(e2);
  e2.SetPipeId(1);
  e2.SetDeskType(0);
  for (uint32_t n = 1; n <= 8; ++n)
    e2.SendAVD(Data(n), 10);
  EXPECT_TRUE(e2.IsBlocked());
  EXPECT_TRUE(notices.empty());
}

TEST_F(Engine, ReportClearsBlockedStateNearTheEnd) {
  Sync(0);
  Queue(1, 40);
  SendAll();
  ASSERT_TRUE(e.IsBlocked());
  Report({}, 10);  // 30 below the last queued number: stays blocked
  EXPECT_TRUE(e.IsBlocked());
  Report({}, 11);  // 29 below
  EXPECT_FALSE(e.IsBlocked());
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], std::make_pair(0, 1));
  EXPECT_EQ(e.GetHeldSliceCount(), 29u);  // 1..11 confirmed and freed
}

TEST_F(Engine, ReportsAreIgnoredBeforeSynchronisation) {
  Queue(1, 3);
  SendAll();
  Report({{2, 1}}, 3);
  EXPECT_EQ(e.GetHeldSliceCount(), 3u);
  EXPECT_TRUE(rec.OfType(kSliceRetransmitData).empty());
}

TEST_F(Engine, RetransmissionFollowsRequestCounts) {
  Sync(0);
  Queue(1, 3);
  SendAll();
  Report({{2, 1}}, 0);
  SendAll();
  auto re = rec.OfType(kSliceRetransmitData);
  ASSERT_EQ(re.size(), 1u);
  EXPECT_EQ(re[0].no, 2u);
  DataNoMap list;
  e.GetDataRetransmitList(list);
  EXPECT_EQ(list, (DataNoMap{{2, 2}}));
  // The notice names it with its send count.
  auto notice = rec.OfType(kSliceRetransmitNotice);
  ASSERT_EQ(notice.size(), 1u);
  EXPECT_EQ(notice[0].list, (DataNoMap{{2, 2}}));
  EXPECT_EQ(notice[0].pipeFlags, 0);

  Report({{2, 1}}, 0);  // the same request again: nothing
  SendAll();
  EXPECT_EQ(rec.OfType(kSliceRetransmitData).size(), 1u);
  Report({{2, 2}}, 0);  // asked twice: third transmission
  SendAll();
  EXPECT_EQ(rec.OfType(kSliceRetransmitData).size(), 2u);
  Report({{3, 5}}, 0);  // sent once, asked with count 5: send count 5, then 6
  SendAll();
  e.GetDataRetransmitList(list);
  EXPECT_EQ(list, (DataNoMap{{2, 3}, {3, 6}}));

  Report({}, 3);  // confirmation frees everything
  e.GetDataRetransmitList(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(e.GetHeldSliceCount(), 0u);
}

TEST_F(Engine, MoreThan255RetransmissionsTakeTwoNotices) {
  Sync(0);
  Queue(1, 300);
  SendAll();
  DataNoMap drop;
  for (uint32_t n = 1; n <= 300; ++n)
    drop[n] = 1;
  Report(drop, 0);
  SendAll();
  EXPECT_EQ(rec.OfType(kSliceRetransmitData).size(), 300u);
  ASSERT_EQ(rec.OfType(kSliceRetransmitNotice).size(), 1u);
  // The rest goes into the next notice step; the send thread keeps running while any is left.
  EXPECT_FALSE(e.SendStep());
  e.SendRetransmitNotice();
  e.SendRetransmitNotice();
  auto notice = rec.OfType(kSliceRetransmitNotice);
  ASSERT_EQ(notice.size(), 2u);
  EXPECT_EQ(notice[0].length, 14 + 2 + 5 * 255);
  EXPECT_EQ(notice[0].list.size(), 255u);
  EXPECT_EQ(notice[0].list.rbegin()->first, 255u);
  EXPECT_EQ(notice[1].list.size(), 45u);
  EXPECT_EQ(notice[1].list.begin()->first, 256u);
  EXPECT_EQ(notice[1].list.rbegin()->second, 2);
}

TEST_F(Engine, RequestSliceMarksRetransmissionAndBadListIsDropped) {
  Sync(0);
  Queue(1, 5);
  SendAll();
  std::list<AVDSlice*> reqs;
  DetList_BuildSlices(DataNoMap{{3, 1}, {4, 1}, {99, 1}}, 2, reqs);
  ASSERT_EQ(reqs.size(), 1u);
  e.Dispatch(*reqs.front());  // taken and freed
  SendAll();
  auto re = rec.OfType(kSliceRetransmitData);
  ASSERT_EQ(re.size(), 2u);
  EXPECT_EQ(re[0].no, 3u);
  EXPECT_EQ(re[1].no, 4u);

  AVDSlice* bad = AVDSlice_Alloc();
  bad->type = kSliceRetransmitRequest;
  bad->payload[0] = 0x81;  // range entry cut off
  bad->payloadLen = 4;
  e.Dispatch(*bad);
  CP2PTransportStats st;
  e.GetStats(st);
  EXPECT_EQ(st.slicesDropped, 1u);
}

TEST_F(Engine, FlaggedDeskFrameNotifiesOnceAfterItsLastSlice) {
  e.SetPipeId(1);
  Queue(1, 3, kSliceFlagNotify);
  SendAll();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], std::make_pair(1, 2));
  auto data = rec.OfType(kSliceData);
  EXPECT_EQ(data[0].pipeFlags, 0x10 | kSliceFlagNotify);
}

TEST_F(Engine, SendMaxDataNoOnlyWhileIdle) {
  Queue(1, 2);
  EXPECT_EQ(e.GetSendMaxDataNo(), 0u);
  e.SendStep();
  EXPECT_EQ(e.GetSendMaxDataNo(), 0u);
  e.SendStep();
  e.SendStep();  // finds the queue empty
  EXPECT_EQ(e.GetSendMaxDataNo(), 2u);
  EXPECT_EQ(e.GetBytesInVideoSendQue(), 0u);
  Queue(3, 3);
  EXPECT_EQ(e.GetBytesInVideoSendQue(), 1414u);
}

TEST_F(Engine, OversizedOrZeroNumberedSlicesAreRefused) {
  e.SendAVD(Data(1), 1401);
  e.SendAVD(Data(0), 10);
  CP2PTransportStats st;
  e.GetStats(st);
  EXPECT_EQ(st.slicesRefused, 2u);
  EXPECT_EQ(e.GetHeldSliceCount(), 0u);
}

// ------------------------------------------------------------------ receiving half

TEST_F(Engine, SynchronisationByKeySliceAndStartCommand) {
  Feed({5, 6});
  Feed({50}, kSliceFlagKeyFrame);
  EXPECT_EQ(e.GetRecvMaxDataNo(), 49u);
  EXPECT_TRUE(rec.delivered.empty());
  Sync(40);
  EXPECT_EQ(e.GetRecvMaxDataNo(), 49u);

  CTransportVideo e2;
  Wire(e2);
  AVDSlice h = Handshake(1, 60, 70);
  e2.OnStartCommand(h);
  EXPECT_EQ(e2.GetRecvMaxDataNo(), 59u);
  CTransportVideo e3;
  Wire(e3);
  e3.SetPipeId(1);
  e3.OnStartCommand(h);
  EXPECT_EQ(e3.GetRecvMaxDataNo(), 69u);
}

TEST_F(Engine, StartCommandRejectsBadCommandAndOtherPipes) {
  AVDSlice h = Handshake(2, 10, 10);
  e.OnStartCommand(h);
  EXPECT_FALSE(e.IsSynchronised());
  CTransportVideo e2;
  Wire(e2);
  e2.SetPipeId(2);
  h.pipeFlags = 0;
  e2.OnStartCommand(h);
  EXPECT_FALSE(e2.IsSynchronised());
  h.payloadLen = 4;  // too short to hold both numbers
  e.OnStartCommand(h);
  EXPECT_FALSE(e.IsSynchronised());
}

TEST_F(Engine, ReordersWithinABatch) {
  Sync(10);
  Feed({10, 12, 11});
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{10, 11, 12}));
  EXPECT_TRUE(rec.OfType(kSliceRetransmitRequest).empty());
}

TEST_F(Engine, GapIsRequestedAndNoticeRenewsTheRequest) {
  Sync(10);
  Feed({10, 12});
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{10}));
  auto req = rec.OfType(kSliceRetransmitRequest);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].list, (DataNoMap{{11, 1}}));
  DataNoMap drop;
  e.GetDataDropList(drop);
  EXPECT_EQ(drop, (DataNoMap{{11, 1}}));

  AVDSlice* n = AVDSlice_Alloc();
  n->type = kSliceRetransmitNotice;
  DetList_PackNotice(*n, 0, DataNoMap{{11, 2}});
  e.Dispatch(*n);
  req = rec.OfType(kSliceRetransmitRequest);
  ASSERT_EQ(req.size(), 2u);
  EXPECT_EQ(req[1].list, (DataNoMap{{11, 3}}));

  // The retransmission fills the gap and clears the request.
  e.Dispatch(*Data(11, 0, 0, kSliceRetransmitData));
  e.SubmitRecvSlices();
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{10, 11, 12}));
  e.GetDataDropList(drop);
  EXPECT_TRUE(drop.empty());
}

TEST_F(Engine, ReorderDistanceDelaysTheNumberJustBelowTheTop) {
  Sync(1);
  Feed({1, 3, 2});  // 2 arrives below the highest: distance becomes 1
  EXPECT_EQ(e.ReorderDistance(), 1u);
  rec.sent.clear();
  Feed({5});  // 4 is directly below the top: waits
  EXPECT_TRUE(rec.OfType(kSliceRetransmitRequest).empty());
  Feed({8});  // 6 and 7 are new gaps; 7 is directly below 8, 4 and 6 are asked for
  auto req = rec.OfType(kSliceRetransmitRequest);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].list, (DataNoMap{{4, 1}, {6, 1}}));
}

TEST_F(Engine, SkipsToACompleteKeyFrameUnlessForbidden) {
  for (bool allow : {true, false}) {
    CTransportVideo eng;
    Recorder r;
    eng.SetCallBackForSendToNet(&r, &Recorder::ToNet);
    eng.SetCallbackForComposeLayer(&r, &Recorder::Compose);
    eng.setDeleteFlag(allow);
    eng.Start(false);
    AVDSlice h = Handshake(0, 10, 10);
    eng.OnStartCommand(h);
    eng.Dispatch(*Data(12));
    eng.Dispatch(*Data(14, kSliceFlagKeyFrame | kSliceFlagFirst, 1));
    eng.Dispatch(*Data(15, kSliceFlagKeyFrame, 0));
    eng.SubmitRecvSlices();
    DataNoMap drop;
    eng.GetDataDropList(drop);
    if (allow) {
      EXPECT_EQ(r.delivered, (std::vector<uint32_t>{14, 15}));
      EXPECT_EQ(eng.GetRecvMaxDataNo(), 15u);
      EXPECT_TRUE(drop.empty());
    } else {
      EXPECT_TRUE(r.delivered.empty());
      EXPECT_EQ(drop, (DataNoMap{{10, 1}, {11, 1}, {13, 1}}));
    }
  }
}

TEST_F(Engine, IncompleteKeyFrameIsNoSkipTarget) {
  Sync(10);
  e.Dispatch(*Data(14, kSliceFlagKeyFrame | kSliceFlagFirst, 2));
  e.Dispatch(*Data(15, kSliceFlagKeyFrame, 1));
  e.SubmitRecvSlices();
  EXPECT_TRUE(rec.delivered.empty());
}

// The old search, for comparison: the first key frame's first slice whose frame is complete.
bool BruteSkipTarget(const std::map<uint32_t, uint16_t, ferrit::SeqCmp>& buffered,
                     const std::set<uint32_t, ferrit::SeqCmp>& keyFirst, uint32_t* out) {
  for (auto it = buffered.begin(); it != buffered.end(); ++it) {
    if (!keyFirst.count(it->first)) continue;
    uint32_t n = it->first;
    bool complete = true;
    for (uint32_t k = 0; k < it->second && complete; ++k) {
      n = ferrit::SeqNext(n);
      complete = buffered.count(n) != 0;
    }
    if (complete) {
      *out = it->first;
      return true;
    }
  }
  return false;
}

TEST(SkipIndex, AgreesWithAFullSearch) {
  // Random arrivals (and front removals) near the start of the numbers and across their wrap.
  for (uint32_t base : {1u, 0xFFFFFF00u}) {
    std::mt19937 rng(base);
    ferrit::SkipIndex index;
    std::map<uint32_t, uint16_t, ferrit::SeqCmp> buffered;
    std::set<uint32_t, ferrit::SeqCmp> keyFirst;
    uint32_t front = base;  // numbers below it have left the buffer
    int found = 0;
    for (int step = 0; step < 4000; ++step) {
      if (rng() % 8 == 0 && !buffered.empty()) {
        for (int k = rng() % 4; k >= 0 && !buffered.empty(); --k) {
          const auto it = buffered.begin();
          index.EraseFront(it->first, keyFirst.count(it->first) != 0, it->second);
          front = ferrit::SeqNext(it->first);
          keyFirst.erase(it->first);
          buffered.erase(it);
        }
      } else {
        const uint32_t no = ferrit::SeqAdvance(front, rng() % 200);
        if (buffered.count(no)) continue;
        const bool key = rng() % 4 == 0;
        const uint16_t remaining = static_cast<uint16_t>(rng() % 12);
        buffered[no] = remaining;
        if (key) keyFirst.insert(no);
        index.Insert(no, key, remaining);
      }
      uint32_t want = 0, got = 0;
      const bool has = BruteSkipTarget(buffered, keyFirst, &want);
      ASSERT_EQ(index.First(&got), has) << "step " << step;
      if (has) {
        ASSERT_EQ(got, want) << "step " << step;
        found++;
      }
    }
    EXPECT_GT(found, 100);  // the case that matters did occur
  }
}

// A stream whose first slices are lost, of long key frames that never complete: every receive
// step used to search the whole buffer and walk each frame, so the cost grew with the square
// (or worse) of what was buffered. Now each slice costs a bounded number of steps.
TEST_F(Engine, SkipSearchCostStaysLinearBeforeTheFirstFrame) {
  Sync(1);
  const uint32_t kSlices = 16000;
  for (uint32_t no = 2; no <= kSlices + 1; ++no) {
    e.Dispatch(*Data(no, kSliceFlagKeyFrame | kSliceFlagFirst, 40000));
    e.SubmitRecvSlices();  // one receive step per datagram, the worst case
  }
  EXPECT_TRUE(rec.delivered.empty());
  EXPECT_LE(e.SkipSearchWork(), 8u * kSlices);
  // The missing first slice arrives: everything goes out in order.
  e.Dispatch(*Data(1, 0, 0, kSliceRetransmitData));
  e.SubmitRecvSlices();
  ASSERT_EQ(rec.delivered.size(), kSlices + 1);
  EXPECT_EQ(rec.delivered.front(), 1u);
  EXPECT_EQ(rec.delivered.back(), kSlices + 1);
}

TEST_F(Engine, TailRequestsUpToThePeersHighestNumber) {
  Sync(1);
  Feed({1});
  for (uint32_t n = 2; n <= 20; ++n)
    Feed({n});
  rec.sent.clear();
  e.OnPeerMaxDataNo(23);
  auto req = rec.OfType(kSliceRetransmitRequest);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].list, (DataNoMap{{21, 1}, {22, 1}, {23, 1}}));
  e.OnPeerMaxDataNo(23);
  EXPECT_EQ(rec.OfType(kSliceRetransmitRequest).size(), 1u);
  // A far-away claim asks for one receive window at most.
  e.OnPeerMaxDataNo(0x7FFFFFF0);
  DataNoMap drop;
  e.GetDataDropList(drop);
  EXPECT_EQ(drop.size(), kFerritRecvWindow);
}

TEST_F(Engine, RetransmissionClearsItsRequestAndDuplicatesAreFreed) {
  Sync(1);
  Feed({1, 3});
  Feed({2});  // late, below the highest: the reorder distance becomes 1
  Feed({5, 6});
  DataNoMap drop;
  e.GetDataDropList(drop);
  EXPECT_EQ(drop, (DataNoMap{{4, 1}}));
  e.Dispatch(*Data(4, 0, 0, kSliceRetransmitData));
  e.GetDataDropList(drop);
  EXPECT_TRUE(drop.empty());  // cleared on arrival, before the receive step
  e.SubmitRecvSlices();
  e.Dispatch(*Data(4, 0, 0, kSliceRetransmitData));
  e.SubmitRecvSlices();
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
  CP2PTransportStats st;
  e.GetStats(st);
  EXPECT_EQ(st.slicesDuplicate, 1u);
}

TEST_F(Engine, MalformedAndOutOfWindowSlicesAreDropped) {
  Sync(1);
  AVDSlice* big = Data(1);
  big->payloadLen = 1401;
  e.Dispatch(*big);
  e.Dispatch(*Data(0));
  e.Dispatch(*Data(2 + kFerritRecvWindow));
  AVDSlice* notice = AVDSlice_Alloc();
  notice->type = kSliceRetransmitNotice;
  notice->payload[1] = 200;
  notice->payloadLen = 7;
  e.Dispatch(*notice);
  AVDSlice* maxNo = AVDSlice_Alloc();
  maxNo->type = kSliceMaxDataNo;
  maxNo->payloadLen = 3;
  e.Dispatch(*maxNo);
  e.SubmitRecvSlices();
  CP2PTransportStats st;
  e.GetStats(st);
  EXPECT_EQ(st.slicesDropped, 5u);
  EXPECT_TRUE(rec.delivered.empty());
  DataNoMap drop;
  e.GetDataDropList(drop);
  EXPECT_TRUE(drop.empty());
  Feed({1, 2});
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{1, 2}));
}

TEST_F(Engine, NumbersWrapToOne) {
  Sync(0xFFFFFFFEu);
  Feed({0xFFFFFFFEu, 1});
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{0xFFFFFFFEu}));
  auto req = rec.OfType(kSliceRetransmitRequest);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].list, (DataNoMap{{0xFFFFFFFFu, 1}}));
  Feed({0xFFFFFFFFu, 2});
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{0xFFFFFFFEu, 0xFFFFFFFFu, 1, 2}));

  // The sender confirms across the wrap as well.
  e.SendAVD(Data(0xFFFFFFFFu), 10);
  e.SendAVD(Data(1), 10);
  SendAll();
  Report({}, 1);
  EXPECT_EQ(e.GetHeldSliceCount(), 0u);
}

TEST_F(Engine, LongBurstIsTakenInBatchesWithoutStalling) {
  Sync(1);
  for (uint32_t n = 1; n <= 350; ++n)
    e.Dispatch(*Data(n));
  e.SubmitRecvSlices();
  EXPECT_EQ(rec.delivered.size(), 101u);
  e.SubmitRecvSlices();
  e.SubmitRecvSlices();
  e.SubmitRecvSlices();
  EXPECT_EQ(rec.delivered.size(), 350u);
}

TEST_F(Engine, StopFreesAndUnsynchronises) {
  Sync(1);
  Queue(1, 3);
  SendAll();
  ASSERT_EQ(e.GetSendMaxDataNo(), 3u);
  Feed({1, 3});
  e.Stop();
  EXPECT_EQ(e.GetHeldSliceCount(), 0u);
  EXPECT_FALSE(e.IsSynchronised());
  EXPECT_EQ(e.GetRecvMaxDataNo(), 0u);
  // Nothing of the stopped session is announced as the highest number sent.
  e.Start(false);
  EXPECT_EQ(e.GetSendMaxDataNo(), 0u);
}

// A network whose retransmissions stall until the owner stops it, the way a paced send waits
// for the rate controller's next tick while the peer has stopped reading (and the controller's
// report needs the retransmit bookkeeping before it can tick).
struct StallingNet {
  std::mutex m;
  std::condition_variable cv;
  bool stall = false;
  bool ownerStopped = false;
  int stalled = 0;
  std::vector<uint32_t> data, resent;
  static void ToNet(void* ctx, AVDSlice* s, uint16_t, bool) {
    auto* n = static_cast<StallingNet*>(ctx);
    std::unique_lock<std::mutex> lock(n->m);
    if (s->type == kSliceData) n->data.push_back(s->dataNo);
    if (s->type == kSliceRetransmitData) {
      if (n->stall && !n->ownerStopped) {
        n->stalled++;
        n->cv.notify_all();
        n->cv.wait(lock, [&] { return n->ownerStopped; });
        n->stalled--;
      }
      n->resent.push_back(s->dataNo);
    }
    n->cv.notify_all();
  }
  template <typename Pred>
  bool WaitUntil(Pred p) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), p);
  }
  void StopOwner() {
    std::lock_guard<std::mutex> lock(m);
    ownerStopped = true;
    cv.notify_all();
  }
};

TEST(EngineThreads, StalledRetransmissionHoldsUpNobodyAndStopReturns) {
  StallingNet net;
  CTransportVideo e;
  e.SetCallBackForSendToNet(&net, &StallingNet::ToNet);
  e.SetMyNodeID(7);
  AVDSlice h{};
  h.type = kSliceHandshake;
  DetList_PutU32(h.payload, 1);
  DetList_PutU32(h.payload + 4, 1);
  h.payloadLen = 8;
  e.OnStartCommand(h);
  e.Start(true);
  auto data = [](uint32_t no) {
    AVDSlice* s = AVDSlice_Alloc();
    s->dataNo = no;
    s->type = kSliceData;
    s->payloadLen = 10;
    return s;
  };
  for (uint32_t n = 1; n <= 5; ++n)
    e.SendAVD(data(n), 10);
  ASSERT_TRUE(net.WaitUntil([&] { return net.data.size() == 5; }));

  {
    std::lock_guard<std::mutex> lock(net.m);
    net.stall = true;
  }
  DataNoMap drop{{2, 1}, {3, 1}}, none;
  e.OnRecvDetMsg(drop, none, 1);
  ASSERT_TRUE(net.WaitUntil([&] { return net.stalled == 1; }));

  // With the send thread stuck in the network: the report builder, the next report, a request,
  // the application's next slice and the getters all get through.
  auto others = std::async(std::launch::async, [&] {
    DataNoMap list;
    e.GetDataRetransmitList(list);
    DataNoMap drop4{{4, 1}}, retx;
    e.OnRecvDetMsg(drop4, retx, 1);
    std::list<AVDSlice*> reqs;
    DetList_BuildSlices(DataNoMap{{5, 1}}, 2, reqs);
    for (AVDSlice* r : reqs)
      e.Dispatch(*r);
    e.SendAVD(data(6), 10);
    return e.GetHeldSliceCount();
  });
  const bool through = others.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(through) << "a caller waited for the stalled network";

  // The owner stops its network (every send returns from here on) and then the transport.
  net.StopOwner();
  auto stop = std::async(std::launch::async, [&] { e.Stop(); });
  EXPECT_EQ(stop.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "Stop did not return";
  stop.wait();
  if (through) {
    EXPECT_EQ(others.get(), 5u);  // 2..6 held: 1 confirmed, nothing more
  }
  std::lock_guard<std::mutex> lock(net.m);
  ASSERT_FALSE(net.resent.empty());
  EXPECT_EQ(net.resent.front(), 2u);
  EXPECT_EQ(e.GetHeldSliceCount(), 0u);
}

// ------------------------------------------------------------------ facade

struct Collect {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint32_t> sent;
  static void ToNet(void* ctx, AVDSlice* s, uint16_t, bool) {
    auto* c = static_cast<Collect*>(ctx);
    std::lock_guard<std::mutex> lock(c->m);
    c->sent.push_back(s->dataNo);
    c->cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= n; });
  }
};

TEST(Transport, CopiesShareOneEngine) {
  Collect c;
  CP2PTransport* t2;
  {
    CP2PTransport t1;
    t1.SetCallBackForSendToNet(&c, &Collect::ToNet);
    t2 = new CP2PTransport(t1);
    t1.Start();
  }
  // The first copy is gone; the engine keeps running for the second.
  AVDSlice* s = AVDSlice_Alloc();
  s->dataNo = 1;
  t2->SendAVD(s, 5);
  EXPECT_TRUE(c.WaitFor(1));
  t2->Stop();
  delete t2;
}

TEST(Transport, OtherTypesStayWithTheCaller) {
  // Report, control and handshake slices are only read: the engine neither frees nor keeps them.
  // Each is a slice on the stack, so a free of it stops the test in any build, and a kept one
  // shows in the held count.
  CP2PTransport t;
  t.Start();
  for (uint8_t type : {kSliceReport, kSliceControl, kSliceHandshake}) {
    SCOPED_TRACE(static_cast<int>(type));
    AVDSlice s{};
    s.type = type;
    s.payloadLen = 8;
    t.OnRecvData(s);
    s.payload[0] = 1;  // still ours
    EXPECT_EQ(s.type, type);
    EXPECT_EQ(t.GetHeldSliceCount(), 0u);
  }
  t.Stop();
}

TEST(Transport, NothingIsQueuedWhenNotStarted) {
  CP2PTransport t;
  t.Stop();  // never started: returns at once
  AVDSlice* s = AVDSlice_Alloc();
  s->dataNo = 1;
  t.SendAVD(s, 5);  // freed
  EXPECT_EQ(t.GetHeldSliceCount(), 0u);
  AVDSlice* d = AVDSlice_Alloc();
  d->dataNo = 1;
  t.OnRecvData(*d);  // freed
  t.Start();
  t.Stop();
  AVDSlice* s2 = AVDSlice_Alloc();
  s2->dataNo = 2;
  t.SendAVD(s2, 5);  // after Stop: freed
  EXPECT_EQ(t.GetHeldSliceCount(), 0u);
}

}  // namespace
