#include "gavel/rate_estimator.h"

#include <gtest/gtest.h>

#include "corvane/tick.h"

namespace {

using Round = RateEstimator::Round;

// Five reports of which the last closes the loss check; slices received out of 100 sent each.
uint32_t FiveReports(RateEstimator& e, uint32_t recvPer100) {
  uint32_t r = 0;
  for (int i = 0; i < 5; ++i)
    r = e.OnReport(Round{0, 100}, Round{0, recvPer100}, false);
  return r;
}

TEST(RateEstimator, StartPhaseReactsToLossEveryFifthReport) {
  struct Case {
    uint32_t recv;
    uint32_t speed;
    int phase;
  } cases[] = {
      {88, 150, 0},  // 12 %: halved
      {93, 270, 0},  // 7 %: times 0.9
      {97, 300, 1},  // 3 %: steady phase, speed kept
  };
  for (const Case& c : cases) {
    RateEstimator e;
    e.Reset(300);
    EXPECT_EQ(FiveReports(e, c.recv), c.speed) << c.recv;
    EXPECT_EQ(e.phase_, c.phase) << c.recv;
  }
  RateEstimator low;
  low.Reset(150);
  EXPECT_EQ(FiveReports(low, 80), 80u);  // halving below the floor stops at 80 and leaves the start phase
  EXPECT_EQ(low.phase_, 1);
}

TEST(RateEstimator, IncreaseNeedsTwentyFullCycles) {
  RateEstimator e;
  e.Reset(150);
  const uint32_t full = 24576;  // 150 * 1024 * 0.2 * 0.8
  for (int i = 0; i < 19; ++i)
    EXPECT_EQ(e.OnReport(Round{full, 20}, Round{full, 20}, false), 150u);
  EXPECT_EQ(e.OnReport(Round{full, 20}, Round{full, 20}, false), 158u);  // first step after a reset: 8
  EXPECT_EQ(e.phase_, 2);

  RateEstimator shy;
  shy.Reset(150);
  for (int i = 0; i < 40; ++i)
    shy.OnReport(Round{full, 20}, Round{full - 1, 20}, false);
  EXPECT_EQ(shy.GetSpeed(), 150u);

  // Steps double every third increase, up to 16; from 200 on the speed grows by a tenth.
  RateEstimator steps;
  steps.Reset(100);
  uint32_t s = 100;
  std::vector<uint32_t> got;
  for (int i = 0; i < 9; ++i) {
    s = steps.Increase(s);
    got.push_back(s);
  }
  EXPECT_EQ(got, (std::vector<uint32_t>{108, 116, 132, 148, 164, 180, 196, 212, 233}));
}

TEST(RateEstimator, CeilingAfterDecrease) {
  RateEstimator e;
  e.Reset(300);
  e.phase_ = 1;
  e.counter_ = 40;
  EXPECT_EQ(e.Decrease(300), 270u);
  EXPECT_TRUE(e.ceilValid_);
  EXPECT_EQ(e.ceiling_, 270u);
  EXPECT_EQ(e.limit_, 40u);
  EXPECT_EQ(e.phase_, 3);
  // The limit is the current counter: increases may reach the ceiling.
  EXPECT_EQ(e.Increase(262), 270u);
  // At the ceiling the speed stays for three attempts, then the ceiling is dropped.
  EXPECT_EQ(e.Increase(270), 270u);
  EXPECT_EQ(e.Increase(270), 270u);
  EXPECT_TRUE(e.ceilValid_);
  EXPECT_EQ(e.Increase(270), 270u);
  EXPECT_FALSE(e.ceilValid_);

  // A later decrease at or above a valid ceiling holds increases below it for 200 reports.
  RateEstimator h;
  h.Reset(300);
  h.counter_ = 10;
  h.Decrease(300);  // ceiling 270
  h.counter_ = 20;
  h.Decrease(280);
  EXPECT_EQ(h.hit_, 2u);
  EXPECT_EQ(h.limit_, 220u);
  EXPECT_EQ(h.Increase(265), 265u);  // 265 + step would reach 270 before the limit
  h.counter_ = 220;
  EXPECT_GE(h.Increase(265), 270u);

  // A decrease right after an increase returns to the speed before it.
  RateEstimator back;
  back.Reset(200);
  back.prevSpeed_ = 180;
  back.phase_ = 2;
  EXPECT_EQ(back.Decrease(200), 180u);
  EXPECT_EQ(back.step_, 1u);
  EXPECT_EQ(back.prevSpeed_, 0u);
}

TEST(RateEstimator, ReportGapRunsOncePerMissedReport) {
  RateEstimator e;
  e.Reset(150);
  e.OnReportGap(Round{2000, 20}, Round{2000, 20}, 1);
  EXPECT_EQ(e.counter_, 2u);
  EXPECT_EQ(e.ringSent_[0], 10u);
  EXPECT_EQ(e.ringSent_[1], 10u);
}

TEST(RateEstimator, DelaySamples) {
  RateEstimator e;
  e.Reset(150);
  EXPECT_EQ(e.CheckDelay(10), 32);  // counts as 32
  e.meanDelay_ = 40;
  EXPECT_EQ(e.CheckDelay(150), 0);  // 3 x the mean or more: blocked
  RateEstimator big;
  big.Reset(150);
  for (int i = 0; i < 60; ++i)
    big.CheckDelay(99);
  EXPECT_EQ(big.CheckDelay(1000), 0);
  EXPECT_EQ(big.meanDelay_, 117);  // 49 x 99 + 1000, over 50 slots
  for (int i = 0; i < 60; ++i)
    big.CheckDelay(250);
  EXPECT_EQ(big.meanDelay_, 200);  // capped
}

TEST(RateStats, PairsReportsWithOwnCycles) {
  CRateStats st(150);
  st.AddRound(1, 30000, 25);
  st.AddRound(2, 30000, 25);
  st.OnPeerReport(1, 0, 25, 30000);
  EXPECT_EQ(st.Estimator().counter_, 1u);
  st.OnPeerReport(1, 0, 25, 30000);  // the same report again: nothing
  EXPECT_EQ(st.Estimator().counter_, 1u);
  st.AddRound(3, 30000, 25);
  st.AddRound(4, 30000, 25);
  st.OnPeerReport(4, 2, 75, 90000);  // reports 2..4 at once, three estimator runs
  EXPECT_EQ(st.Estimator().counter_, 4u);
  EXPECT_EQ(st.PendingRounds(), 0u);
  st.OnPeerReport(9, 0, 1, 1);  // unknown round: only the number is taken
  EXPECT_EQ(st.Estimator().counter_, 4u);
  st.SetSpeed(200);
  EXPECT_EQ(st.GetSpeed(), 200u);
  EXPECT_EQ(st.Estimator().counter_, 0u);
}

TEST(BlockFactor, LateSlicesAndSilenceRaiseBlocked) {
  corvane::ManualClock clock(1000);
  CRateStats st(150);
  BlockFactorController b(&st, false);
  b.OnRecvData(1, 0);
  clock.Advance(50);
  b.OnRecvData(2, 0);  // sample 50: mean 50
  EXPECT_EQ(b.MeanDelay(), 50);
  EXPECT_FALSE(b.GetIsBlocked());
  EXPECT_EQ(b.WatchdogStep(), 250u);
  clock.Advance(249);
  b.WatchdogStep();
  EXPECT_FALSE(b.GetIsBlocked());
  clock.Advance(2);
  b.WatchdogStep();
  EXPECT_TRUE(b.GetIsBlocked());  // silence past the interval
  b.OnRecvData(3, 0);             // in time again (elapsed 0 counts as 32)
  EXPECT_FALSE(b.GetIsBlocked());
  clock.Advance(200);
  b.OnRecvData(4, 40);  // 160 ms late after the sender's own 40 ms gap: 3 x mean or more
  EXPECT_TRUE(b.GetIsBlocked());
  EXPECT_EQ(b.WatchdogStep(), 160u);  // mean 0 after a late sample: the floor of 160 ms

  CRateStats st2(150);
  BlockFactorController low(&st2, false);
  EXPECT_EQ(low.WatchdogStep(), 160u);  // mean 32 at construction
}

TEST(Tick, DifferenceAcrossTheWrap) {
  EXPECT_EQ(corvane::TickDiff(0x10u, 0xFFFFFFF0u), 0x20u);
}

}  // namespace

// Cycles in which the sender filled its allowance at `speed`, with the peer receiving everything
// (or `recvPer100` slices of every 100); returns the speed after the last.
uint32_t FullCycles(RateEstimator& e, int n, uint32_t recvPer100 = 100) {
  uint32_t r = e.GetSpeed();
  for (int i = 0; i < n; ++i) {
    const uint32_t bytes = e.GetSpeed() * 200;
    r = e.OnReport(Round{bytes, 100}, Round{bytes * recvPer100 / 100, recvPer100}, false);
  }
  return r;
}

TEST(RateEstimator, ReturnsQuicklyAfterLossButNotIntoCongestion) {
  RateEstimator e;
  e.Reset(300);
  FullCycles(e, 5, 97);  // little loss: leaves the start phase
  ASSERT_EQ(e.phase_, 1);
  EXPECT_EQ(FullCycles(e, 100, 50), 80u) << "50 % loss takes the speed to the floor";
  // The loss ends. Until a check has seen no loss the speed stays; then it doubles every three
  // full cycles, up to the speed held before the loss, and stays there.
  std::vector<uint32_t> speeds;
  for (int i = 0; i < 12; ++i)
    speeds.push_back(FullCycles(e, 1));
  EXPECT_EQ(speeds, (std::vector<uint32_t>{80, 80, 80, 80, 160, 160, 160, 300, 300, 300, 300, 300}));

  // Loss again during a return: taken as congestion, the speed climbs the regular way only.
  RateEstimator c;
  c.Reset(300);
  FullCycles(c, 5, 97);
  FullCycles(c, 100, 50);
  FullCycles(c, 5);  // one doubling
  ASSERT_EQ(c.GetSpeed(), 160u);
  FullCycles(c, 5, 50);
  const uint32_t cut = c.GetSpeed();
  EXPECT_LT(cut, 160u);
  EXPECT_LE(FullCycles(c, 25), cut + 16) << "no quick return after loss during a return";
}

TEST(RateEstimator, LossThatCutsDoNotAnswerHoldsTheSpeed) {
  // Thirty checks (five cycles each) of loss that depends on the speed as given.
  auto run = [](uint32_t (*lossAt)(uint32_t)) {
    RateEstimator e;
    e.Reset(300);
    FullCycles(e, 5, 97);  // leaves the start phase
    for (int i = 0; i < 30; ++i)
      FullCycles(e, 5, 100 - lossAt(e.GetSpeed()));
    return e.GetSpeed();
  };
  // A poor link: the same loss at any speed. Two cuts, then the speed is held.
  EXPECT_EQ(run([](uint32_t) { return 20u; }), 243u);
  // Congestion: a bottleneck of 150 KB/s drops what is sent above it. Cuts lower the loss, so
  // they go on down to the bottleneck.
  const uint32_t congested = run([](uint32_t s) { return s > 150 ? 100 - 15000 / s : 0u; });
  EXPECT_LE(congested, 160u);
  // Heavy loss is always cut for.
  EXPECT_EQ(run([](uint32_t) { return 45u; }), 80u);

  // Loss that rises above the level taken as the link's own is cut for again.
  RateEstimator e;
  e.Reset(300);
  FullCycles(e, 5, 97);
  FullCycles(e, 50, 80);
  ASSERT_EQ(e.GetSpeed(), 243u);
  FullCycles(e, 5, 72);
  EXPECT_EQ(e.GetSpeed(), 243u) << "loss 8 points above the level is still the link's";
  FullCycles(e, 5, 65);
  EXPECT_LT(e.GetSpeed(), 243u) << "loss 15 points above the level is cut for";
}
