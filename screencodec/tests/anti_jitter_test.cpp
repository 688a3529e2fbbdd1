// Paced playout of decoded desktop pictures under a manual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "corvane/tick.h"
#include "desk_anti_jitter_queue.h"

namespace {

using framlo::DeskAntiJitterQueue;

// Records every wait and every shown picture; waiting moves the manual clock.
struct Player {
  corvane::ManualClock clock{100000};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<uint32_t> waits;
  std::vector<uint32_t> shown;
  uint32_t renderCost = 0;  // clock advance inside the show callback

  static void Show(void* ctx, uint8_t*, int, int, uint32_t ts) {
    auto* p = static_cast<Player*>(ctx);
    p->clock.Advance(p->renderCost);
    std::lock_guard<std::mutex> l(p->lock);
    p->shown.push_back(ts);
    p->changed.notify_all();
  }
  void Attach(DeskAntiJitterQueue& q) {
    q.SetShowCallback(&Player::Show, this);
    q.SetWaitForTest([this](uint32_t ms) {
      {
        std::lock_guard<std::mutex> l(lock);
        waits.push_back(ms);
      }
      clock.Advance(ms);
    });
  }
  void WaitShown(size_t n) {
    std::unique_lock<std::mutex> l(lock);
    changed.wait(l, [&] { return shown.size() >= n; });
  }
};

const uint8_t kPixel[6] = {1, 2, 3, 4, 5, 6};

TEST(DeskAntiJitter, TickDifferenceRule) {
  EXPECT_EQ(framlo::AntiTickDiff(150, 100), 50u);
  EXPECT_EQ(framlo::AntiTickDiff(5, 0xFFFFFFF0u), 0xFFFFFFFFu - 0xFFFFFFF0u + 5);
}

TEST(DeskAntiJitter, FirstPictureWaitsForTheSecondAndShowsWithoutPause) {
  Player p;
  DeskAntiJitterQueue q;  // with its playout thread
  p.Attach(q);
  q.Push(1000, 0, 2, 2, kPixel, 6);
  EXPECT_EQ(q.FrameInterval(), 0u);
  q.Push(1050, 0, 2, 2, kPixel, 6);
  p.WaitShown(2);
  q.Stop();
  EXPECT_EQ(p.shown, (std::vector<uint32_t>{1000, 1050}));
  ASSERT_EQ(p.waits.size(), 1u);  // none before the first picture ever shown
  EXPECT_GE(p.waits[0], 10u);
  EXPECT_EQ(q.FrameInterval(), 50u);
}

TEST(DeskAntiJitter, EqualTimestampsMeanSixtyMilliseconds) {
  DeskAntiJitterQueue q(false);
  q.Push(500, 0, 2, 2, kPixel, 6);
  q.Push(500, 0, 2, 2, kPixel, 6);
  EXPECT_EQ(q.FrameInterval(), 60u);
}

TEST(DeskAntiJitter, MoreThanTwentyWaitingAreDropped) {
  Player p;
  DeskAntiJitterQueue q(false);
  p.Attach(q);
  for (uint32_t i = 0; i < 25; ++i)
    q.Push(1000 + 40 * i, 0, 2, 2, kPixel, 6);
  q.DrainOnce();
  ASSERT_EQ(p.shown.size(), 21u);
  EXPECT_EQ(p.shown.front(), 1000u + 40 * 4);  // the oldest four went
  for (size_t i = 1; i < p.shown.size(); ++i)
    EXPECT_EQ(p.shown[i], p.shown[i - 1] + 40);
}

TEST(DeskAntiJitter, PacingFollowsTheSenderAndSmoothsTheBuffer) {
  Player p;
  DeskAntiJitterQueue q(false);
  p.Attach(q);
  // Ten pictures 40 ms apart: 360 ms buffered after the first is shown.
  for (uint32_t i = 0; i < 10; ++i)
    q.Push(1000 + 40 * i, 0, 2, 2, kPixel, 6);
  q.DrainOnce();
  // Buffered span above 250 ms: 40 - 4; between 150 and 250: 40; below 150: 44.
  EXPECT_EQ(p.waits, (std::vector<uint32_t>{36, 36, 36, 40, 40, 40, 44, 44, 44}));
}

TEST(DeskAntiJitter, ShorteningSparesPausesOfAFifthOfTheIntervalOrLess) {
  Player p;
  DeskAntiJitterQueue q(false);
  p.Attach(q);
  // Frame interval 340 (the last two pushes); over 250 ms buffered before each of the three waits.
  for (uint32_t ts : {1000u, 1100u, 1160u, 1500u})
    q.Push(ts, 0, 2, 2, kPixel, 6);
  ASSERT_EQ(q.FrameInterval(), 340u);
  q.DrainOnce();
  // 100 > 68: shortened by 34; 60 <= 68: kept; 340 - 34 = 306, at most 120.
  EXPECT_EQ(p.waits, (std::vector<uint32_t>{66, 60, 120}));

  // A pause below a tenth of the interval is kept too (no wrap into a long wait).
  p.waits.clear();
  q.Clear();
  for (uint32_t ts : {1600u, 1620u, 1625u, 2020u})
    q.Push(ts, 0, 2, 2, kPixel, 6);
  ASSERT_EQ(q.FrameInterval(), 395u);
  q.DrainOnce();
  // 100 from 1500 to 1600 (span 520): shortened to 60 (60.5 cut); then 20 and 5, both kept (at least 10).
  EXPECT_EQ(p.waits, (std::vector<uint32_t>{60, 20, 10, 120}));
}

TEST(DeskAntiJitter, TimeSpentSinceThePreviousPictureCountsAndClampHolds) {
  Player p;
  p.renderCost = 30;
  DeskAntiJitterQueue q(false);
  p.Attach(q);
  for (uint32_t i = 0; i < 10; ++i)
    q.Push(1000 + 40 * i, 0, 2, 2, kPixel, 6);
  q.DrainOnce();
  ASSERT_EQ(p.waits.size(), 9u);
  EXPECT_EQ(p.waits[0], 10u);  // 36 - 30 = 6, at least 10
  EXPECT_EQ(p.waits[4], 10u);  // 40 - 30
  EXPECT_EQ(p.waits[8], 14u);  // 44 - 30

  // A timestamp older than the last one played waits the longest pause.
  p.waits.clear();
  p.renderCost = 0;
  q.Push(500, 0, 2, 2, kPixel, 6);
  q.DrainOnce();
  EXPECT_EQ(p.waits, (std::vector<uint32_t>{120}));
}

TEST(DeskAntiJitter, ClearStartsANewTimingBaseButKeepsPacing) {
  Player p;
  DeskAntiJitterQueue q(false);
  p.Attach(q);
  q.Push(1000, 0, 2, 2, kPixel, 6);
  q.Push(1040, 0, 2, 2, kPixel, 6);
  q.Clear();
  EXPECT_EQ(q.Queued(), 0u);
  q.DrainOnce();
  EXPECT_TRUE(p.shown.empty());
  q.Push(2000, 0, 2, 2, kPixel, 6);
  q.Push(2040, 0, 2, 2, kPixel, 6);
  q.DrainOnce();
  EXPECT_EQ(p.shown, (std::vector<uint32_t>{2000, 2040}));
  EXPECT_EQ(p.waits.size(), 1u);
}

}  // namespace

namespace {

double StdDev(const std::vector<double>& v) {
  double mean = 0, sq = 0;
  for (double x : v)
    mean += x;
  mean /= v.size();
  for (double x : v)
    sq += (x - mean) * (x - mean);
  return std::sqrt(sq / v.size());
}

// Pictures stamped 50 ms apart arrive with up to 150 ms of network jitter; the playout thread is
// simulated on the manual clock: while it waits, the pictures due by then arrive.
TEST(DeskAntiJitter, ArrivalJitterIsSmoothedOut) {
  corvane::ManualClock clock(100000);
  DeskAntiJitterQueue q(false);
  std::vector<uint64_t> arrivals;
  uint32_t rng = 12345;
  uint64_t last = 0;
  for (int i = 0; i < 200; ++i) {
    rng = rng * 1664525u + 1013904223u;
    const uint64_t at = std::max<uint64_t>(last, 100000 + 50 * i + (rng >> 8) % 150);
    arrivals.push_back(at);
    last = at;
  }
  size_t next = 0;
  auto arriveUntil = [&](uint64_t t) {
    while (next < arrivals.size() && arrivals[next] <= t) {
      clock.Set(arrivals[next]);
      q.Push(1000 + 50 * static_cast<uint32_t>(next), 0, 2, 2, kPixel, 6);
      ++next;
    }
    clock.Set(t);
  };
  std::vector<uint64_t> shownAt;
  struct Ctx {
    corvane::ManualClock* clock;
    std::vector<uint64_t>* shownAt;
  } ctx{&clock, &shownAt};
  q.SetShowCallback(
      [](void* c, uint8_t*, int, int, uint32_t) {
        auto* x = static_cast<Ctx*>(c);
        x->shownAt->push_back(x->clock->Now());
      },
      &ctx);
  q.SetWaitForTest([&](uint32_t ms) { arriveUntil(clock.Now() + ms); });
  while (next < arrivals.size()) {
    arriveUntil(arrivals[next]);
    q.DrainOnce();
  }
  ASSERT_GT(shownAt.size(), 150u);
  std::vector<double> in, out;
  for (size_t i = 21; i < arrivals.size(); ++i)
    in.push_back(double(arrivals[i] - arrivals[i - 1]));
  for (size_t i = 21; i < shownAt.size(); ++i)
    out.push_back(double(shownAt[i] - shownAt[i - 1]));
  double mean = 0;
  for (double x : out)
    mean += x;
  mean /= out.size();
  EXPECT_NEAR(mean, 50.0, 5.0);            // the sender's pace
  EXPECT_LT(StdDev(out), StdDev(in) / 3);  // far steadier than the arrivals
}

}  // namespace
