// A camera-like stream paced by the real send-rate controller and its rate estimator, over a
// simulated link (20 ms each way, seeded loss on data and reports in both directions) on a
// simulated clock: the controller's ticks and cycles, the reports both ways and every slice run
// in simulated milliseconds, so a busy machine changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "gavel/CGavel.h"
#include "gavel/report.h"

namespace {

constexpr uint32_t kOneWayMs = 20;
constexpr uint32_t kFrameMs = 40;
constexpr uint32_t kLiveMs = 1000;   // a picture that waited this long is dropped at the sender
constexpr uint32_t kPayload = 1386;  // slice payload; 14 bytes of header go with it
constexpr uint32_t kReportBytes = kReportHeadSize + 14;  // a report of a controller without pipes

struct Frame {
  uint64_t madeMs = 0;
  uint32_t slicesLeft = 0;
  uint64_t shownMs = 0;  // 0: not (yet) complete at the receiver
  bool dropped = false;
};

struct Slice {
  uint32_t frame;
  uint32_t bytes;  // payload
};

// The sender's side is one CGavel (A) pacing a queue of slices; the receiver's side is one
// CGavel (B) that counts what arrives and builds the reports that go back.
class LossyStream {
 public:
  LossyStream(uint32_t frameBytes, uint32_t initKbps) : frameBytes_(frameBytes) {
    a_.SetInitBandWidth(initKbps);
    a_.SetRefusalWaitForTest(0);
  }

  void SetLoss(double loss) { loss_ = loss; }
  // A rate cap on the data path (KB/s, 0 = none): slices queue behind it, and a slice that would
  // wait more than 300 ms is dropped.
  void SetCap(uint32_t kBps) { capKBps_ = kBps; }

  // Runs the simulated clock for `ms`.
  void Run(uint64_t ms) {
    const uint64_t end = now_ + ms;
    while (now_ < end)
      Step();
  }

  uint64_t now() const { return now_; }
  uint32_t speed() { return a_.GetCurrSpeed(); }
  // Milliseconds of data waiting at the cap.
  double linkBacklogMs() const { return linkFreeAt_ > now_ ? linkFreeAt_ - now_ : 0; }
  uint64_t capDropped() const { return capDropped_; }
  uint64_t capSent() const { return capSent_; }
  const std::vector<Frame>& frames() const { return frames_; }

 private:
  bool Lost() { return loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(rng_) < loss_; }

  void MakeFrame() {
    Frame f;
    f.madeMs = now_;
    for (uint32_t left = frameBytes_; left > 0;) {
      const uint32_t n = left < kPayload ? left : kPayload;
      queue_.push_back({static_cast<uint32_t>(frames_.size()), n});
      f.slicesLeft++;
      left -= n;
    }
    frames_.push_back(f);
    // The live bound: what waits for a picture made a second ago goes.
    for (auto it = queue_.begin(); it != queue_.end();) {
      Frame& old = frames_[it->frame];
      if (now_ - old.madeMs >= kLiveMs) {
        old.dropped = true;
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void Send() {
    if (now_ < nextTryMs_) return;
    while (!queue_.empty()) {
      const Slice s = queue_.front();
      const int len = static_cast<int>(s.bytes + 14);
      if (!a_.CheckSendSpeed(retry_, len)) {
        retry_ = true;
        nextTryMs_ = (now_ / 10 + 1) * 10;  // a refused sender asks again at the next tick
        return;
      }
      retry_ = false;
      a_.OnSend(static_cast<unsigned long>(len));
      queue_.pop_front();
      if (capKBps_ != 0) {
        const double start = linkFreeAt_ > now_ ? linkFreeAt_ : static_cast<double>(now_);
        if (start - now_ > 300) {
          capDropped_++;
          resend_.push_back({now_ + 2 * kOneWayMs + 10, s});
          continue;
        }
        linkFreeAt_ = start + len / (capKBps_ * 1.024);
        capSent_++;
        if (Lost())
          resend_.push_back({now_ + 2 * kOneWayMs + 10, s});
        else
          toB_.push_back({static_cast<uint64_t>(linkFreeAt_) + kOneWayMs, s});
        continue;
      }
      if (Lost())
        resend_.push_back({now_ + 2 * kOneWayMs + 10, s});  // the receiver's list names it
      else
        toB_.push_back({now_ + kOneWayMs, s});
    }
  }

  void Step() {
    if (now_ % kFrameMs == 0) MakeFrame();
    if (now_ % 10 == 0) {
      uint64_t ticks, before, after;
      a_.GetPacingCounts(&ticks, &before);
      a_.PaceToForTest(now_);
      a_.GetPacingCounts(&ticks, &after);
      for (uint64_t k = before + 1; k <= after; ++k)  // A's report k goes to B
        if (!Lost()) reportsToB_.push_back({now_ + kOneWayMs, static_cast<uint32_t>(k)});
    }
    if (now_ % 200 == 100) {  // B's cycle ends half a cycle after A's
      AVDSlice r;
      b_.BuildReportForTest(&r);
      if (!Lost()) reportsToA_.push_back({now_ + kOneWayMs, r});
    }
    while (!resend_.empty() && resend_.front().first <= now_) {
      const Slice s = resend_.front().second;
      resend_.pop_front();
      if (!frames_[s.frame].dropped) queue_.push_front(s);
    }
    Send();
    while (!toB_.empty() && toB_.front().first <= now_) {
      const Slice s = toB_.front().second;
      toB_.pop_front();
      b_.OnRecvDataForCount(s.bytes + 14);
      Frame& f = frames_[s.frame];
      if (--f.slicesLeft == 0 && !f.dropped) f.shownMs = now_;
    }
    while (!reportsToB_.empty() && reportsToB_.front().first <= now_) {
      b_.OnRecvDataForCount(kReportBytes);  // every slice that arrives counts, reports too
      b_.OnRecvReport(reportsToB_.front().second, ReportHead{}, {});
      reportsToB_.pop_front();
    }
    while (!reportsToA_.empty() && reportsToA_.front().first <= now_) {
      a_.OnRecvDet(reportsToA_.front().second);
      reportsToA_.pop_front();
    }
    now_++;
  }

  const uint32_t frameBytes_;
  CGavel a_, b_;
  std::mt19937_64 rng_{36};
  double loss_ = 0;
  uint32_t capKBps_ = 0;
  double linkFreeAt_ = 0;
  uint64_t capDropped_ = 0, capSent_ = 0;
  uint64_t now_ = 0, nextTryMs_ = 0;
  bool retry_ = false;
  std::vector<Frame> frames_;
  std::deque<Slice> queue_;
  std::deque<std::pair<uint64_t, Slice>> toB_, resend_;
  std::deque<std::pair<uint64_t, uint32_t>> reportsToB_;
  std::deque<std::pair<uint64_t, AVDSlice>> reportsToA_;
};

// Seconds from `fromMs` to the first picture made after it from which on every picture is shown
// within 400 ms; -1 when the stream never gets there.
double SecondsUntilLive(const std::vector<Frame>& frames, uint64_t fromMs) {
  int firstOfRun = -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    if (f.madeMs < fromMs) continue;
    if (f.madeMs + kLiveMs > frames.back().madeMs) break;  // too young to judge
    const bool live = f.shownMs != 0 && f.shownMs - f.madeMs < 400;
    if (!live)
      firstOfRun = -1;
    else if (firstOfRun < 0)
      firstOfRun = static_cast<int>(i);
  }
  return firstOfRun < 0 ? -1 : (frames[firstOfRun].madeMs - fromMs) / 1000.0;
}

// Share of the pictures made in [fromMs, toMs) that were shown within `ms`.
double ShownWithin(const std::vector<Frame>& frames, uint64_t fromMs, uint64_t toMs, uint64_t ms) {
  size_t made = 0, inTime = 0;
  for (const Frame& f : frames)
    if (f.madeMs >= fromMs && f.madeMs < toMs) {
      made++;
      inTime += f.shownMs != 0 && f.shownMs - f.madeMs < ms;
    }
  return made ? static_cast<double>(inTime) / made : 0;
}

TEST(GavelLossRecovery, AStreamThePathCarriedBeforeTheLossIsLiveAgainSoonAfterIt) {
  // 1.5 Mbit/s (187.5 KB/s) from a start speed of 3000 kbit/s, as the call SDK starts: 10 s
  // before the loss, 20 s of 20 % loss, then clean again.
  const struct {
    const char* name;
    double lossBefore;  // a little loss before shows the estimator its start phase is over
    bool liveDuringLoss;
  } cases[] = {
      // Loss in the start phase: the speed is halved at every check, down to the floor.
      {"loss in the start phase", 0, false},
      // Loss later: two cuts leave the loss as it was, so the speed is held.
      {"loss after the start phase", 0.01, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LossyStream s(7500, 3000);
    s.SetLoss(c.lossBefore);
    s.Run(10000);
    ASSERT_GT(ShownWithin(s.frames(), 2000, 10000, 400), 0.9) << "not live before the loss";
    const uint64_t lossStart = s.now();
    s.SetLoss(0.20);
    uint32_t lowest = s.speed();
    for (int i = 0; i < 200; ++i) {
      s.Run(100);
      lowest = std::min(lowest, s.speed());
    }
    const uint64_t lossEnd = s.now();
    if (c.liveDuringLoss) {
      EXPECT_GE(lowest, 240u) << "the speed should be held under loss that is not congestion";
      EXPECT_GT(ShownWithin(s.frames(), lossStart + 3000, lossEnd, 1000), 0.95);
    } else {
      EXPECT_LE(lowest, 100u) << "the start phase should have taken the speed down";
    }
    s.SetLoss(0);
    s.Run(30000);
    const double live = SecondsUntilLive(s.frames(), lossEnd);
    EXPECT_GE(live, 0) << "never live again in 30 s; speed at the end " << s.speed() << " KB/s";
    EXPECT_LE(live, 5.0) << "speed at the end " << s.speed() << " KB/s";
    EXPECT_GE(s.speed(), 190u) << "the speed should carry the stream again";
  }
}

TEST(GavelLossRecovery, AStreamBelowTheFloorStaysLiveThroughTheLoss) {
  // 50 KB/s (what the quality ladder codes on a poor path): the floor carries it with its
  // retransmissions, so the picture never goes stale.
  LossyStream s(2000, 3000);
  s.Run(5000);
  s.SetLoss(0.20);
  const uint64_t lossStart = s.now();
  s.Run(20000);
  s.SetLoss(0);
  s.Run(5000);
  size_t late = 0, shown = 0;
  for (const Frame& f : s.frames()) {
    if (f.madeMs < lossStart + 5000 || f.madeMs + kLiveMs > s.now()) continue;
    shown += f.shownMs != 0;
    late += f.shownMs == 0 || f.shownMs - f.madeMs >= 1000;
  }
  EXPECT_GT(shown, 450u);
  EXPECT_LT(late * 20, shown) << late << " of " << shown << " pictures a second late or lost; speed "
                              << s.speed();
}

TEST(GavelLossRecovery, UnderARateCapTheSpeedSettlesNearTheCap) {
  // The camera codes 1.5 Mbit/s (187.5 KB/s) from a start speed of 3000 kbit/s over a link
  // capped at 1000 kbit/s (125 KB/s) that queues up to 300 ms and then drops. The loss of the
  // start takes the speed down; what comes back must be what the link carries, not the start
  // speed, and a queue that stays full with a little loss must not hold the speed above the cap.
  constexpr uint32_t kCap = 125;
  LossyStream s(7500, 3000);
  s.SetCap(kCap);
  s.Run(20000);
  const uint64_t dropped0 = s.capDropped(), sent0 = s.capSent();
  uint32_t highest = 0;
  double backlogSum = 0;
  int samples = 0;
  for (int i = 0; i < 400; ++i) {
    s.Run(100);
    highest = std::max(highest, s.speed());
    backlogSum += s.linkBacklogMs();
    samples++;
  }
  const uint64_t dropped = s.capDropped() - dropped0, sent = s.capSent() - sent0;
  EXPECT_LE(highest, kCap * 5 / 4) << "speed far above what the link carries";
  EXPECT_GE(s.speed(), kCap * 4 / 5) << "speed far below what the link carries";
  // The cap's queue stays near full at this speed and drops a few per cent: a loss-based
  // estimate does not see the queue itself, only what it drops.
  EXPECT_LT(dropped * 100, 12 * (dropped + sent))
      << dropped << " of " << dropped + sent << " slices dropped at the cap; mean queue "
      << backlogSum / samples << " ms";
}

TEST(GavelLossRecovery, LossBelowTenPerCentDoesNotWearDownASpeedTheStreamLeavesUnused) {
  // 1.5 Mbit/s from a start speed of 3000 kbit/s: the sender uses about half the speed, so
  // a little random loss is the link's, and the stream stays live through a minute of it.
  for (double loss : {0.05, 0.07}) {
    SCOPED_TRACE(loss);
    LossyStream s(7500, 3000);
    s.SetLoss(0.01);
    s.Run(10000);
    s.SetLoss(loss);
    const uint64_t from = s.now();
    uint32_t lowest = s.speed();
    for (int i = 0; i < 600; ++i) {
      s.Run(100);
      lowest = std::min(lowest, s.speed());
    }
    EXPECT_GE(lowest, 240u);
    EXPECT_GT(ShownWithin(s.frames(), from, s.now() - kLiveMs, 400), 0.95);
  }
}

}  // namespace
