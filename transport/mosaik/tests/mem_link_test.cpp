// Two transports with frame composers joined by the in-memory link, under seeded loss,
// reordering and duplication: every frame arrives complete, once and in order.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "mem_link.h"

namespace {

// Frame k: its number in the first four bytes, then bytes derived from it; sizes vary.
std::string MakeFrame(uint32_t k, uint32_t size) {
  std::string f(size, '\0');
  for (uint32_t i = 0; i < size; ++i)
    f[i] = static_cast<char>((k * 131 + i * 7) & 0xFF);
  if (size >= 4) std::memcpy(&f[0], &k, 4);
  return f;
}

struct Sink {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> frames;
  std::vector<unsigned short> nodes;
  void Attach(memlink::Endpoint& e) {
    e.onFrame = [this](const char* f, unsigned int len, unsigned short node) {
      std::lock_guard<std::mutex> lock(m);
      frames.emplace_back(f, len);
      nodes.push_back(node);
      cv.notify_all();
    };
  }
  bool WaitFor(size_t n, int seconds = 60) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return frames.size() >= n; });
  }
};

struct LossCase {
  double loss;
  uint32_t seed;
};

class LossyLink : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossyLink, EveryFrameArrivesCompleteOnceAndInOrder) {
  memlink::LinkParams p;
  p.loss = GetParam().loss;
  p.reorder = 0.05;
  p.dup = 0.02;
  p.seed = GetParam().seed;
  memlink::Pair pair(p);
  pair.a.transport.SetInitWindowLenth(1u << 30);
  pair.b.transport.SetInitWindowLenth(1u << 30);
  Sink atB, atA;
  atB.Attach(pair.b);
  atA.Attach(pair.a);
  pair.Start();

  const uint32_t kFrames = 150;
  std::mt19937 rng(p.seed);
  std::vector<std::string> sentAB, sentBA;
  for (uint32_t k = 0; k < kFrames; ++k) {
    // Mostly small frames, some of many slices.
    const uint32_t size = (k % 10 == 0) ? 20000 + rng() % 20000 : 1 + rng() % 3000;
    sentAB.push_back(MakeFrame(k, size));
    sentBA.push_back(MakeFrame(k + 100000, 1 + rng() % 2500));
    const enTVP_X264_TYPE type = k == 0 ? E_X264 : E_BPG;
    ASSERT_TRUE(pair.a.compose.SendRawAVD(sentAB.back().data(), size, type, 0));
    ASSERT_TRUE(pair.b.compose.SendRawAVD(sentBA.back().data(), sentBA.back().size(), type, 0));
  }
  const bool complete = atB.WaitFor(kFrames) && atA.WaitFor(kFrames);
  if (!complete) pair.Dump();
  ASSERT_TRUE(complete) << "got " << atB.frames.size() << " and " << atA.frames.size() << " of " << kFrames;
  pair.Stop();
  ASSERT_EQ(atB.frames.size(), kFrames);
  ASSERT_EQ(atA.frames.size(), kFrames);
  for (uint32_t k = 0; k < kFrames; ++k) {
    EXPECT_EQ(atB.frames[k], sentAB[k]) << "frame " << k;
    EXPECT_EQ(atA.frames[k], sentBA[k]) << "frame " << k;
    EXPECT_EQ(atB.nodes[k], 1);
    EXPECT_EQ(atA.nodes[k], 2);
  }
  CP2PTransportStats st;
  pair.a.transport.GetStats(st);
  if (p.loss > 0) {
    EXPECT_GT(st.slicesRetransmitted, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Loss, LossyLink,
                         ::testing::Values(LossCase{0.0, 1}, LossCase{0.01, 2}, LossCase{0.05, 3},
                                           LossCase{0.10, 4}, LossCase{0.30, 5}),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                           return "Percent" + std::to_string(static_cast<int>(info.param.loss * 100 + 0.5));
                         });

// The first frame's first slice is lost for good: before any frame has been delivered the
// receiver skips to the next complete key frame; once a frame has been delivered it waits.
TEST(SkipAhead, ToTheFirstCompleteKeyFrame) {
  memlink::LinkParams p;
  memlink::Pair pair(p);
  pair.ab->dropFilter = [](const AVDSlice& s) {
    return s.dataNo == 1 && (s.type == kSliceData || s.type == kSliceRetransmitData);
  };
  Sink atB;
  atB.Attach(pair.b);
  pair.Start();
  const std::string f1 = MakeFrame(1, 3000), f2 = MakeFrame(2, 2500), f3 = MakeFrame(3, 100);
  ASSERT_TRUE(pair.a.compose.SendRawAVD(f1.data(), f1.size(), E_BPG, 0));   // slices 1-3
  ASSERT_TRUE(pair.a.compose.SendRawAVD(f2.data(), f2.size(), E_X264, 0));  // slices 4-6
  ASSERT_TRUE(pair.a.compose.SendRawAVD(f3.data(), f3.size(), E_BPG, 0));   // slice 7
  ASSERT_TRUE(atB.WaitFor(2, 20));
  pair.Stop();
  ASSERT_EQ(atB.frames.size(), 2u);
  EXPECT_EQ(atB.frames[0], f2);
  EXPECT_EQ(atB.frames[1], f3);
}

TEST(SkipAhead, NotAfterAFrameWasDelivered) {
  memlink::LinkParams p;
  memlink::Pair pair(p);
  std::mutex m;
  std::condition_variable cv;
  int losses = 0;
  pair.ab->dropFilter = [&](const AVDSlice& s) {
    if (s.dataNo != 2 || (s.type != kSliceData && s.type != kSliceRetransmitData)) return false;
    std::lock_guard<std::mutex> lock(m);
    ++losses;
    cv.notify_all();
    return true;
  };
  Sink atB;
  atB.Attach(pair.b);
  pair.Start();
  const std::string f1 = MakeFrame(1, 10), f2 = MakeFrame(2, 10), f3 = MakeFrame(3, 10);
  ASSERT_TRUE(pair.a.compose.SendRawAVD(f1.data(), f1.size(), E_X264, 0));  // slice 1, delivered
  ASSERT_TRUE(atB.WaitFor(1, 20));
  ASSERT_TRUE(pair.a.compose.SendRawAVD(f2.data(), f2.size(), E_BPG, 0));   // slice 2, lost for good
  ASSERT_TRUE(pair.a.compose.SendRawAVD(f3.data(), f3.size(), E_X264, 0));  // slice 3, complete key frame
  {
    // The receiver keeps asking for slice 2 instead of skipping to the key frame behind it.
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return losses >= 4; }));
  }
  pair.Stop();
  EXPECT_EQ(atB.frames.size(), 1u);
}

TEST(Window, HeldSlicesStayBoundedWhenTheSenderHonoursTheNotices) {
  memlink::LinkParams p;
  p.loss = 0.10;
  p.seed = 9;
  memlink::Pair pair(p);
  const uint32_t window = 200 * 1414;
  pair.a.transport.SetInitWindowLenth(window);
  // The notice callback has no context: the test's window state is global.
  static std::mutex m;
  static std::condition_variable cv;
  static bool blocked;
  blocked = false;
  pair.a.transport.SetCallbackNofifyFunc(nullptr, [](uint8_t&, uint8_t& code) {
    std::lock_guard<std::mutex> lock(m);
    if (code == 0) blocked = true;
    if (code == 1) blocked = false;
    cv.notify_all();
  });
  Sink atB;
  atB.Attach(pair.b);
  pair.Start();
  const std::string frame = MakeFrame(7, 20000);  // 17 slices
  uint32_t maxHeld = 0;
  const uint32_t kFrames = 300;
  for (uint32_t k = 0; k < kFrames; ++k) {
    {
      std::unique_lock<std::mutex> lock(m);
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [] { return !blocked; }));
    }
    ASSERT_TRUE(pair.a.compose.SendRawAVD(frame.data(), frame.size(), k == 0 ? E_X264 : E_BPG, 0));
    maxHeld = std::max(maxHeld, pair.a.transport.GetHeldSliceCount());
  }
  ASSERT_TRUE(atB.WaitFor(kFrames));
  pair.Stop();
  // The window plus one frame, whatever the loss.
  EXPECT_LE(maxHeld, window / 1414 + 1 + 17);
}

}  // namespace
