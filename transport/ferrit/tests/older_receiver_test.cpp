// The older receiver: the first key-frame slice starts the stream, and reports are handled
// before synchronisation. Everything else it shares with the current receiver (engine_test.cpp
// runs against it as well).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "ferrit/DetList.h"
#include "ferrit/P2PTransport.h"
#include "transport_video.h"

using ferrit::CTransportVideo;

namespace {

struct OlderRecorder {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint32_t> delivered;
  std::vector<std::pair<uint8_t, uint32_t>> sent;  // type, number
  std::vector<DataNoMap> requests;

  static void ToNet(void* ctx, AVDSlice* s, uint16_t, bool) {
    auto* r = static_cast<OlderRecorder*>(ctx);
    std::lock_guard<std::mutex> lock(r->m);
    r->sent.emplace_back(s->type, s->dataNo);
    if (s->type == kSliceRetransmitRequest) {
      DataNoMap list;
      DetList_Unpack(s->payload, list, s->payloadLen);
      r->requests.push_back(list);
    }
  }
  static void Compose(void* ctx, const AVDSlice* s) {
    auto* r = static_cast<OlderRecorder*>(ctx);
    {
      std::lock_guard<std::mutex> lock(r->m);
      r->delivered.push_back(s->dataNo);
    }
    r->cv.notify_all();
    AVDSlice_Free(s);
  }
  bool WaitDelivered(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return delivered.size() >= n; });
  }
  size_t Count(uint8_t type) {
    std::lock_guard<std::mutex> lock(m);
    size_t n = 0;
    for (const auto& s : sent)
      n += s.first == type;
    return n;
  }
};

AVDSlice* Slice(uint32_t no, uint8_t flags = 0, uint16_t remaining = 0) {
  AVDSlice* s = AVDSlice_Alloc();
  s->type = kSliceData;
  s->dataNo = no;
  s->pipeFlags = flags;
  s->remaining = remaining;
  s->payloadLen = 10;
  return s;
}

constexpr uint8_t kKeyFirst = kSliceFlagKeyFrame | kSliceFlagFirst;

class OlderReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    e.SetCallBackForSendToNet(&rec, &OlderRecorder::ToNet);
    e.SetCallbackForComposeLayer(&rec, &OlderRecorder::Compose);
    e.SetMyNodeID(3);
    e.Start(false);
  }
  // Hands the slices in, in this order, and runs one receive step over them.
  void Feed(std::initializer_list<AVDSlice*> slices) {
    for (AVDSlice* s : slices)
      e.Dispatch(*s);
    e.SubmitRecvSlices();
  }
  void StartCommand(uint32_t first) {
    AVDSlice h{};
    h.type = kSliceHandshake;
    DetList_PutU32(h.payload, first);
    DetList_PutU32(h.payload + 4, first);
    h.payloadLen = 8;
    e.OnStartCommand(h);
  }

  OlderRecorder rec;
  CTransportVideo e;
};

TEST_F(OlderReceiver, FirstKeySliceStartsTheStreamAndIsDeliveredFirst) {
  // Slices before any key frame are dropped without synchronising.
  Feed({Slice(5), Slice(6)});
  EXPECT_FALSE(e.IsSynchronised());
  EXPECT_EQ(e.GetRecvMaxDataNo(), 0u);
  // In one step: 52 comes before the key frame and is dropped; 50 starts the stream; 52 again
  // and 51 are reordered behind it; 49 is older than the start.
  Feed({Slice(52), Slice(50, kKeyFirst, 2), Slice(52), Slice(49), Slice(51)});
  EXPECT_TRUE(e.IsSynchronised());
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{50, 51, 52}));
  EXPECT_EQ(e.GetRecvMaxDataNo(), 52u);
  EXPECT_TRUE(rec.requests.empty());
  // A later start command, older or newer, changes nothing.
  StartCommand(40);
  StartCommand(60);
  EXPECT_EQ(e.GetRecvMaxDataNo(), 52u);
  // Nor does a later key frame: the gap before it is asked for (55, just below the top, waits
  // for reordering since 51 came late), not jumped over.
  e.setDeleteFlag(false);
  Feed({Slice(56, kKeyFirst, 0)});
  EXPECT_EQ(e.GetRecvMaxDataNo(), 52u);
  ASSERT_EQ(rec.requests.size(), 1u);
  EXPECT_EQ(rec.requests[0], (DataNoMap{{53, 1}, {54, 1}}));
}

TEST_F(OlderReceiver, KeySliceInTheMiddleOfAFrameStartsItToo) {
  // Any key-frame slice synchronises, not only the first of its frame.
  Feed({Slice(20, kSliceFlagKeyFrame, 1), Slice(21, kSliceFlagKeyFrame, 0), Slice(22)});
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{20, 21, 22}));
}

TEST_F(OlderReceiver, StartCommandStillWorksFirst) {
  StartCommand(10);
  EXPECT_TRUE(e.IsSynchronised());
  EXPECT_EQ(e.GetRecvMaxDataNo(), 9u);
  Feed({Slice(11), Slice(10)});
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{10, 11}));
}

TEST_F(OlderReceiver, ReportsAreHandledBeforeSynchronisation) {
  for (uint32_t n = 1; n <= 3; ++n)
    e.SendAVD(Slice(n), 10);
  while (e.SendStep()) {
  }
  ASSERT_FALSE(e.IsSynchronised());
  // The peer confirms 1 and asks for 2 before this side has received anything.
  DataNoMap drop{{2, 1}}, retransmit;
  e.OnRecvDetMsg(drop, retransmit, 1);
  EXPECT_EQ(e.GetHeldSliceCount(), 2u);
  while (e.SendStep()) {
  }
  EXPECT_EQ(rec.Count(kSliceRetransmitData), 1u);
  DataNoMap list;
  e.GetDataRetransmitList(list);
  EXPECT_EQ(list, (DataNoMap{{2, 2}}));
}

TEST_F(OlderReceiver, StopUnsynchronisesAndTheNextKeySliceStartsAgain) {
  Feed({Slice(50, kKeyFirst, 0)});
  ASSERT_EQ(rec.delivered, (std::vector<uint32_t>{50}));
  e.Stop();
  EXPECT_FALSE(e.IsSynchronised());
  EXPECT_EQ(e.GetRecvMaxDataNo(), 0u);
  e.Start(false);
  Feed({Slice(7), Slice(3, kKeyFirst, 1), Slice(4)});
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{50, 3, 4}));
}

TEST(OlderTransport, DeliversFromTheFirstKeySliceWithoutStartCommand) {
  OlderRecorder rec;
  CP2PTransport t;
  t.SetCallBackForSendToNet(&rec, &OlderRecorder::ToNet);
  t.SetCallbackForComposeLayer(&rec, &OlderRecorder::Compose);
  t.Start();
  for (AVDSlice* s : {Slice(8), Slice(9, kKeyFirst, 2), Slice(10), Slice(11), Slice(12)})
    t.OnRecvData(*s);
  ASSERT_TRUE(rec.WaitDelivered(4));
  t.Stop();
  EXPECT_EQ(rec.delivered, (std::vector<uint32_t>{9, 10, 11, 12}));
}

}  // namespace
