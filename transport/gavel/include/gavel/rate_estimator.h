// The rate estimator, the per-cycle statistics that feed it, and the block-factor controller.
// One set per CGavel, so that several cores in one process do not disturb each other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

class RateEstimator {
 public:
  struct Round {
    uint32_t bytes = 0;
    uint32_t slices = 0;
  };

  RateEstimator() { Reset(150); }
  void Reset(uint32_t v);
  void ResetToInitial() { Reset(initial_); }
  uint32_t GetSpeed() const { return speed_ < 80 ? 80 : speed_; }
  // own = what this side sent in the cycle, peer = what the peer received of it.
  uint32_t OnReport(const Round& own, const Round& peer, bool flag);
  uint32_t OnReportGap(const Round& own, const Round& peer, uint8_t g);
  uint32_t Decrease(uint32_t s);
  uint32_t Increase(uint32_t s);
  // One delay sample in ms; the new mean, or 0 when the sample was 3 times the old mean or more.
  int CheckDelay(int x);

  // State, readable for tests and benchmarks.
  uint32_t speed_ = 150;
  uint32_t initial_ = 150;
  uint32_t counter_ = 0;
  int phase_ = 0;
  int meanDelay_ = 32;
  uint32_t delayRing_[50] = {};
  uint32_t delayWrite_ = 0;
  uint32_t ringSent_[5] = {}, ringRecv_[5] = {}, ringDiff_[5] = {}, ringBytes_[5] = {};
  uint32_t ringWrite_ = 0;
  uint32_t dropRate_ = 0;
  uint32_t good_ = 0, bad_ = 0;
  uint32_t step_ = 8, stepCounter_ = 0;
  uint32_t prevSpeed_ = 0;
  bool ceilValid_ = false;
  uint32_t ceiling_ = 0, leave_ = 0, hit_ = 1, limit_ = 0;
  // Return after a loss: the speed held before the loss took it down (0 = none), full cycles
  // counted towards the next doubling, whether a doubling happened since, and the report count
  // at which the last return was complete.
  uint32_t beforeLoss_ = 0;
  uint32_t returnGood_ = 0;
  bool returning_ = false;
  uint32_t returnedAt_ = 0;
  // Loss that is not congestion: the loss at the last cut and its report count, cuts in a row
  // after which the loss stayed, and the loss level judged not to be congestion (0 = none).
  uint32_t lossAtCut_ = 0, cutAt_ = 0, flatCuts_ = 0, randomLoss_ = 0;
  // Checks in a row below 5 per cent loss since the last one above.
  uint32_t cleanChecks_ = 0;
  // KB/s the peer got in each of the last checks (five cycles each).
  static constexpr int kDeliveredChecks = 5;
  uint32_t deliveredRing_[kDeliveredChecks] = {};
  uint32_t deliveredWrite_ = 0;

 private:
  // A cut for loss is about to take the speed down from s.
  void NoteLossCut(uint32_t s);
  // A check found loss to cut for: true when it is taken as loss that cutting the
  // speed does not answer (the speed is then held).
  bool LossIsNotCongestion();
};

class CRateStats {
 public:
  explicit CRateStats(uint32_t speed);
  void AddRound(uint32_t reportNo, uint32_t bytes, uint32_t slices);
  void OnPeerReport(uint32_t a, uint8_t g, uint32_t slicesRecv, uint32_t bytesRecv);
  uint32_t GetSpeed();
  void OnPeerBlocked();
  void SetSpeed(uint32_t v);
  void ResetToInitial();
  int CheckDelay(int x);
  size_t PendingRounds();

  RateEstimator& Estimator() { return est_; }

 private:
  bool TakeRound(uint32_t a, uint8_t g, RateEstimator::Round* own);

  std::mutex mapMutex_;
  std::map<uint32_t, RateEstimator::Round> rounds_;
  uint32_t lastPeer_ = 0;
  std::mutex speedMutex_;
  uint32_t speed_;
  uint32_t initial_;
  RateEstimator est_;  // guarded by speedMutex_
};

class BlockFactorController {
 public:
  // With watchdog false no thread is started (tests drive WatchdogStep by hand).
  BlockFactorController(CRateStats* stats, bool watchdog = true);
  ~BlockFactorController();
  void OnRecvData(uint32_t number, uint8_t stamp);
  bool GetIsBlocked();
  // One watchdog pass at the current tick; returns the interval to sleep in ms.
  uint32_t WatchdogStep();
  int MeanDelay() const { return mean_.load(); }

 private:
  void StartThread();
  void ThreadProc();

  CRateStats* stats_;
  bool watchdog_;
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> lastNo_{0};
  std::mutex timeLock_;
  uint32_t lastTick_ = 0;
  std::atomic<int> mean_{32};
  std::mutex blockedLock_;
  bool blocked_ = false;
  std::mutex threadMutex_;
  std::thread thread_;
  std::mutex sleepMutex_;
  std::condition_variable sleepCv_;
};
