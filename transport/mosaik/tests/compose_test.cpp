// Frame slicing and reassembly.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "compose_desktop.h"
#include "mem_link.h"
#include "mosaik/P2PCompose.h"

using mosaik::CComposeDesktop;

namespace {

// Each pair is the offset and length of one slice. 2500 bytes at 1200 give offsets 0, 1200 and
// 2400, the last with the 100 bytes left over; an exact multiple such as 2400 gets no empty slice
// at the end.
TEST(SplitFrame, Chunks) {
  using V = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(mosaik::SplitFrame(2500, 1200), (V{{0, 1200}, {1200, 1200}, {2400, 100}}));
  EXPECT_EQ(mosaik::SplitFrame(2400, 1200), (V{{0, 1200}, {1200, 1200}}));
  EXPECT_TRUE(mosaik::SplitFrame(0, 1200).empty());
  EXPECT_EQ(mosaik::SplitFrame(5, 1400), (V{{0, 5}}));
}

// Holds copies of the fields under test, because the slice itself stays with the sender and must
// not be kept after the callback.
struct Captured {
  uint32_t no;
  uint16_t index, remaining, length;
  uint8_t flags;
};

struct Capture {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Captured> slices;
  static void ToNet(void* ctx, AVDSlice* s, uint16_t length, bool) {
    auto* c = static_cast<Capture*>(ctx);
    std::lock_guard<std::mutex> lock(c->m);
    // The callback's length is the payload plus 14 bytes, so 1214 is recorded as 1200. Only the
    // low four flag bits are compared.
    c->slices.push_back({s->dataNo, s->index, s->remaining, static_cast<uint16_t>(length - 14),
                         static_cast<uint8_t>(s->pipeFlags & 0x0F)});
    c->cv.notify_all();
  }
  // Returns after 10 seconds even if fewer than n slices came, so callers check the size before
  // indexing. The copy is taken under the lock.
  std::vector<Captured> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return slices.size() >= n; });
    return slices;
  }
};

class Slicing : public ::testing::Test {
 protected:
  void SetUp() override {
    t.SetCallBackForSendToNet(&cap, &Capture::ToNet);
    // A window far larger than the few kilobytes sent here, so it does not hold slices back.
    t.SetInitWindowLenth(1u << 30);
    t.Start();
    // The composer is never started here: a new one accepts frames as soon as it has a transport.
    c.SetP2PTransport(&t);
  }
  void TearDown() override {
    c.Stop();
    t.Stop();
  }
  // Declared first and so destroyed last: the transport's callback writes into it.
  Capture cap;
  CP2PTransport t;
  CP2PCompose c;
};

TEST_F(Slicing, FlagsIndexesAndNumbering) {
  std::string frame(2500, 'x');
  ASSERT_TRUE(c.SendRawAVD(frame.data(), 2500, E_X264, 0));
  ASSERT_TRUE(c.SendRawAVD(frame.data(), 2400, E_UNKOWN, 1));
  auto s = cap.WaitFor(5);
  ASSERT_EQ(s.size(), 5u);
  const uint8_t K = kSliceFlagKeyFrame, F = kSliceFlagFirst, T = kSliceFlagType2, N = kSliceFlagNotify;
  struct Expect {
    // Numbers run on across frames, while index and remaining restart with each one. The key flag
    // is on every slice of the E_X264 frame, the first flag only at index 0. The second frame,
    // sent as E_UNKOWN with flag 1, has T on its first slice and N on both.
    uint32_t no;
    uint16_t index, remaining, length;
    uint8_t flags;
  } expect[] = {{1, 0, 2, 1200, uint8_t(K | F)},
                {2, 1, 1, 1200, K},
                {3, 2, 0, 100, K},
                {4, 0, 1, 1200, uint8_t(F | T | N)},
                {5, 1, 0, 1200, N}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(s[i].no, expect[i].no) << i;
    EXPECT_EQ(s[i].index, expect[i].index) << i;
    EXPECT_EQ(s[i].remaining, expect[i].remaining) << i;
    EXPECT_EQ(s[i].length, expect[i].length) << i;
    EXPECT_EQ(s[i].flags, expect[i].flags) << i;
  }
  // After Stop and Start numbering begins again at 1.
  c.Stop();
  c.Start();
  ASSERT_TRUE(c.SendRawAVD(frame.data(), 10, E_BPG, 0));
  // The capture still holds the five earlier slices, so the new one is at index 5.
  s = cap.WaitFor(6);
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[5].no, 1u);
  EXPECT_EQ(s[5].flags, F);
}

TEST_F(Slicing, SliceSizeIsProcessWide) {
  CP2PCompose other;
  // Set through a composer without a transport, yet it changes how c slices: 2500 bytes become
  // 1000, 1000 and 500.
  other.SetP2PMtu(1000);
  std::string frame(2500, 'y');
  ASSERT_TRUE(c.SendRawAVD(frame.data(), 2500, E_BPG, 0));
  auto s = cap.WaitFor(3);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].length, 1000);
  EXPECT_EQ(s[2].length, 500);
  other.SetP2PMtu(0);     // refused
  other.SetP2PMtu(1401);  // refused
  EXPECT_EQ(mosaik::GetSliceSize(), 1000u);
  // The size outlives this test, so the default is put back for the tests that follow.
  other.SetP2PMtu(kMosaikDefaultSliceSize);
}

TEST_F(Slicing, RefusedFrames) {
  std::string frame(70000, 'z');
  EXPECT_FALSE(c.SendRawAVD(frame.data(), 0, E_BPG, 0));
  EXPECT_FALSE(c.SendRawAVD(nullptr, 10, E_BPG, 0));
  // One-byte slices would need indexes beyond 65535, more than 16 bits hold.
  c.SetP2PMtu(1);  // 70000 slices would be needed
  EXPECT_FALSE(c.SendRawAVD(frame.data(), 70000, E_BPG, 0));
  c.SetP2PMtu(kMosaikDefaultSliceSize);
  c.Stop();
  EXPECT_FALSE(c.SendRawAVD(frame.data(), 10, E_BPG, 0));
  CP2PCompose unbound;
  EXPECT_FALSE(unbound.SendRawAVD(frame.data(), 10, E_BPG, 0));
}

using Frames = memlink::FrameLog;

// Builds a received slice; Enqueue takes it over, so the tests never free one. The payload must
// fit the slice's own array.
AVDSlice* Slice(uint32_t no, uint16_t index, uint16_t remaining, const std::string& payload,
                uint16_t node = 1) {
  AVDSlice* s = AVDSlice_Alloc();
  s->dataNo = no;
  s->index = index;
  s->remaining = remaining;
  s->nodeId = node;
  s->pipeFlags = index == 0 ? kSliceFlagFirst : 0;
  std::memcpy(s->payload, payload.data(), payload.size());
  s->payloadLen = static_cast<uint16_t>(payload.size());
  return s;
}

TEST(Reassembly, JoinsSlicesAndTakesTheLastSlicesNodeId) {
  CComposeDesktop d;
  Frames fr;
  d.SetCallbackForAppLayer(&fr, &Frames::OnFrame);
  d.Enqueue(Slice(5, 0, 2, "ab", 3));
  d.Enqueue(Slice(6, 1, 1, "cd", 3));
  d.Enqueue(Slice(7, 2, 0, "e", 9));
  fr.WaitFor(1, 10);
  auto got = fr.Snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "abcde");
  EXPECT_EQ(got[0].second, 9);
}

TEST(Reassembly, NumberingJumpDiscardsTheUnfinishedFrame) {
  CComposeDesktop d;
  Frames fr;
  d.SetCallbackForAppLayer(&fr, &Frames::OnFrame);
  d.Enqueue(Slice(10, 0, 2, "aa"));
  d.Enqueue(Slice(11, 1, 1, "bb"));
  // 12 was due, so slices 10 and 11 are discarded; 15 is a whole frame by itself.
  d.Enqueue(Slice(15, 0, 0, "new"));
  fr.WaitFor(1, 10);
  auto got = fr.Snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "new");
  EXPECT_EQ(d.Stats().slicesDiscarded, 2u);
}

TEST(Reassembly, FragmentsWithoutTheirStartAreNeverDelivered) {
  CComposeDesktop d;
  Frames fr;
  d.SetCallbackForAppLayer(&fr, &Frames::OnFrame);
  d.Enqueue(Slice(20, 1, 1, "mid"));  // the start was skipped
  d.Enqueue(Slice(21, 2, 0, "end"));
  d.Enqueue(Slice(22, 0, 1, "x"));
  d.Enqueue(Slice(23, 0, 0, "y"));  // a new first slice before 22's frame ended
  d.Enqueue(Slice(24, 0, 0, "ok"));
  fr.WaitFor(2, 10);
  auto got = fr.Snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "y");
  EXPECT_EQ(got[1].first, "ok");
  // Slices 20, 21 and 22. The numbers have no gap, so the missing or repeated start alone causes
  // the discards.
  EXPECT_EQ(d.Stats().slicesDiscarded, 3u);
}

TEST(Reassembly, StoppedComposerFreesIncomingSlices) {
  CComposeDesktop d;
  Frames fr;
  d.SetCallbackForAppLayer(&fr, &Frames::OnFrame);
  d.Enqueue(Slice(1, 0, 1, "a"));
  d.Stop();
  d.Enqueue(Slice(2, 1, 0, "b"));  // freed
  d.Start();
  // Number 1 is accepted again after the restart, and the "a" left unfinished before Stop is not
  // joined to it.
  d.Enqueue(Slice(1, 0, 0, "c"));
  fr.WaitFor(1, 10);
  auto got = fr.Snapshot();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "c");
}

}  // namespace
