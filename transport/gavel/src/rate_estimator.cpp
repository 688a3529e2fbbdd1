// Rate estimator, cycle statistics and block-factor controller.
#include "gavel/rate_estimator.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "corvane/tick.h"

namespace {
uint32_t AtLeast80(uint32_t v) {
  return v < 80 ? 80 : v;
}
// Full cycles since the last cut for one doubling on the way back (the last loss check must
// also have seen no loss).
constexpr uint32_t kReturnCycles = 3;
// Loss within this many reports (10 s) of a return, or during one, starts no quick return.
constexpr uint32_t kReturnQuietReports = 50;
// Above this loss (per cent) the speed is always cut, whatever the loss did after earlier cuts.
constexpr uint32_t kMostRandomLoss = 40;
// Checks in a row below 5 per cent loss after which loss held for is forgotten.
constexpr uint32_t kCleanChecks = 5;
}  // namespace

void RateEstimator::Reset(uint32_t v) {
  counter_ = 0;
  phase_ = 0;
  meanDelay_ = 32;
  memset(delayRing_, 0, sizeof(delayRing_));
  delayRing_[0] = 32;
  delayWrite_ = 0;
  memset(ringSent_, 0, sizeof(ringSent_));
  memset(ringRecv_, 0, sizeof(ringRecv_));
  memset(ringDiff_, 0, sizeof(ringDiff_));
  memset(ringBytes_, 0, sizeof(ringBytes_));
  ringWrite_ = 0;
  dropRate_ = 0;
  good_ = bad_ = 0;
  step_ = 8;
  stepCounter_ = 0;
  prevSpeed_ = 0;
  ceilValid_ = false;
  ceiling_ = leave_ = limit_ = 0;
  hit_ = 1;
  beforeLoss_ = returnGood_ = returnedAt_ = 0;
  returning_ = false;
  lossAtCut_ = cutAt_ = flatCuts_ = randomLoss_ = cleanChecks_ = 0;
  memset(deliveredRing_, 0, sizeof(deliveredRing_));
  deliveredWrite_ = 0;
  speed_ = initial_ = v;
}

// Loss takes the speed down to the floor within seconds, but the regular climb gives back a few
// KB/s every 20 full cycles: after an episode of loss that was not congestion, a stream the path
// carried before stays held back for minutes. So the speed before the first cut is kept, and
// once the loss has ended the speed returns to it quickly (see OnReport). Loss that comes back
// while returning, or soon after a return, is taken as congestion: no quick return for it.
void RateEstimator::NoteLossCut(uint32_t s) {
  returnGood_ = 0;
  if (returning_) {
    beforeLoss_ = 0;
    returning_ = false;
    returnedAt_ = counter_;
    return;
  }
  const bool soonAfterReturn = returnedAt_ != 0 && counter_ - returnedAt_ < kReturnQuietReports;
  if (beforeLoss_ != 0 || soonAfterReturn || s <= 80) return;
  // The speed held is only a number (the start speed, or one climbed to while the sender was
  // not busy): what comes back is at most a little above what the peer got in the last checks.
  // A rate cap queues and then drops, and returning to a speed the link never carried would fill
  // its queue again.
  uint32_t delivered = 0;
  for (uint32_t d : deliveredRing_)
    delivered = d > delivered ? d : delivered;
  const uint32_t carried = delivered + delivered / 4;
  const uint32_t target = s < carried ? s : carried;
  if (target > 80) beforeLoss_ = target;
}

// Loss from congestion answers a lower speed with less loss; loss on a poor link (radio, a
// lossy hop) stays as it is however slowly this side sends. When two cuts in a row (each within
// two checks of the one before) left the loss within 5 points of where it was, the speed is held
// instead of being cut to the floor, for as long as the loss stays at that level. Loss above 40
// per cent, or rising more than 10 points above that level, is always cut for.
bool RateEstimator::LossIsNotCongestion() {
  if (dropRate_ > kMostRandomLoss) {
    randomLoss_ = flatCuts_ = 0;
    return false;
  }
  if (randomLoss_ != 0) {
    if (dropRate_ <= randomLoss_ + 10) return true;
    randomLoss_ = flatCuts_ = 0;
    return false;
  }
  const bool afterCut = cutAt_ != 0 && counter_ - cutAt_ <= 10;
  flatCuts_ = afterCut && dropRate_ + 5 >= lossAtCut_ ? flatCuts_ + 1 : 0;
  if (flatCuts_ < 2) return false;
  randomLoss_ = dropRate_;
  return true;
}

uint32_t RateEstimator::OnReport(const Round& own, const Round& peer, bool flag) {
  uint32_t s0 = speed_;
  counter_++;
  const uint32_t slot = ringWrite_ % 5;
  ringSent_[slot] = own.slices;
  ringRecv_[slot] = peer.slices;
  ringDiff_[slot] = own.slices - peer.slices;
  ringBytes_[slot] = peer.bytes;
  ringWrite_++;

  uint64_t sumSent = 0, sumRecv = 0;
  if (counter_ % 5 == 0) {
    for (int i = 0; i < 5; ++i) {
      sumSent += ringSent_[i];
      sumRecv += ringRecv_[i];
    }
    const uint64_t dropped = sumSent > sumRecv ? sumSent - sumRecv : 0;
    if (sumSent > 0) {
      dropRate_ = static_cast<uint32_t>(dropped * 100 / sumSent);
      if (dropRate_ > 0) printf("drop rate === %u\n", dropRate_);
    }
    // What the peer got in the last five cycles (one second), in KB/s.
    uint64_t bytes = 0;
    for (uint32_t b : ringBytes_)
      bytes += b;
    deliveredRing_[deliveredWrite_++ % kDeliveredChecks] = static_cast<uint32_t>(bytes / 1024);
  }

  if (phase_ == 0 && sumSent > sumRecv) {
    if (dropRate_ >= 5) NoteLossCut(speed_);
    if (dropRate_ >= 10)
      speed_ = speed_ / 2;
    else if (dropRate_ >= 5)
      speed_ = static_cast<uint32_t>(speed_ * 0.9);
    else
      phase_ = 1;
    if (speed_ <= 80) {
      speed_ = 80;
      phase_ = 1;
    }
    return AtLeast80(speed_);
  }
  if (sumRecv > 0 && phase_ != 0 && dropRate_ >= 5) {
    cleanChecks_ = 0;
    good_ = 0;
    stepCounter_ = 0;
    if (dropRate_ > 10 && !LossIsNotCongestion()) {
      NoteLossCut(s0);
      speed_ = Decrease(s0);
      lossAtCut_ = dropRate_;
      cutAt_ = counter_;
    }
    return AtLeast80(speed_);
  }
  // Loss that was held for is forgotten after five checks in a row below 5 per cent: loss near
  // that level dips below it now and then, and starting over at each dip would cut again and
  // wear the speed down.
  if (counter_ % 5 == 0 && dropRate_ < 5 && ++cleanChecks_ >= kCleanChecks) randomLoss_ = flatCuts_ = 0;
  if (!flag) {
    // Back from a loss: the sender is busy (the peer got at least 60 % of the allowance: with
    // whole slices the pacing cannot always let out 80 %) and the last check saw no loss, so the
    // speed doubles every kReturnCycles such cycles up to the speed before the loss (this
    // report, too, must show at most a slice or two missing, as cycles on the two sides do not
    // end at the same moment).
    if (beforeLoss_ > s0 && static_cast<double>(peer.bytes) >= s0 * 1024.0 * 0.2 * 0.6) {
      const bool noLossNow = peer.slices + 1 + own.slices / 50 >= own.slices;
      if (++returnGood_ >= kReturnCycles && dropRate_ < 2 && noLossNow) {
        returnGood_ = 0;
        returning_ = true;
        good_ = 0;
        const uint32_t doubled = AtLeast80(s0) * 2;  // from what was used, not from below the floor
        s0 = doubled < beforeLoss_ ? doubled : beforeLoss_;
        if (s0 >= beforeLoss_) {
          beforeLoss_ = 0;
          returning_ = false;
          returnedAt_ = counter_;
        }
        speed_ = s0;
        return AtLeast80(speed_);
      }
    }
    if (static_cast<double>(peer.bytes) >= s0 * 1024.0 * 0.2 * 0.8) {
      good_++;
      bad_ = 0;
      if (good_ >= 20) {
        good_ = 0;
        prevSpeed_ = s0;
        const uint32_t before = speed_;
        s0 = Increase(s0);
        if (s0 > before)
          phase_ = 2;
        else if (step_ != 0)
          stepCounter_ = 0;
      }
    } else {
      bad_++;
      if (bad_ >= 30) good_ = bad_ = 0;
    }
  }
  speed_ = s0;
  return AtLeast80(speed_);
}

uint32_t RateEstimator::Decrease(uint32_t s) {
  const uint32_t p = prevSpeed_;
  uint32_t ns;
  if (p > 0) {
    ns = p;
    prevSpeed_ = 0;
  } else {
    ns = static_cast<uint32_t>(s * 0.9);
  }
  if (phase_ == 2) step_ = 1;
  phase_ = 3;
  const uint32_t fallback = AtLeast80(static_cast<uint32_t>(s * 0.9));
  if (!ceilValid_) {
    ceilValid_ = true;
    hit_ = 1;
    limit_ = counter_;
    ceiling_ = p > 0 ? p : fallback;
  } else if (s > 80 && s >= ceiling_) {
    leave_ = 0;
    hit_++;
    limit_ = hit_ * 100 + counter_;
  } else if (s < ceiling_ * 0.6) {
    hit_ = 1;
    limit_ = counter_;
    ceiling_ = p > 0 ? p : fallback;
  }
  return ns;
}

uint32_t RateEstimator::Increase(uint32_t s) {
  if (step_ < 16) {
    stepCounter_++;
    if (stepCounter_ >= 3) {
      stepCounter_ = 0;
      step_ = step_ == 0 ? 1 : step_ * 2;
      if (step_ > 16) step_ = 16;
    }
  }
  if (!ceilValid_) return s < 200 ? s + step_ : static_cast<uint32_t>(s + s * 0.1);
  if (s >= ceiling_) {
    leave_++;
    if (leave_ >= 3) {
      leave_ = 0;
      ceilValid_ = false;
    }
    return s;
  }
  const uint32_t ns = s + step_;
  if (ns >= ceiling_ && counter_ < limit_) return s;
  return ns;
}

uint32_t RateEstimator::OnReportGap(const Round& own, const Round& peer, uint8_t g) {
  const uint32_t n = static_cast<uint32_t>(g) + 1;
  Round o{own.bytes / n, own.slices / n};
  Round p{peer.bytes / n, peer.slices / n};
  const uint32_t entry = speed_;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t r = OnReport(o, p, false);
    speed_ = r < entry ? r : entry;
  }
  return AtLeast80(speed_);
}

int RateEstimator::CheckDelay(int x) {
  if (x < 32) x = 32;
  const bool below = x < 3 * meanDelay_;
  delayRing_[delayWrite_ % 50] = static_cast<uint32_t>(x);
  delayWrite_++;
  uint64_t sum = 0;
  int n = 0;
  for (int i = 0; i < 50 && delayRing_[i] != 0; ++i) {
    sum += delayRing_[i];
    n++;
  }
  int mean = n ? static_cast<int>(sum / n) : 32;
  if (mean > 200) mean = 200;
  meanDelay_ = mean;
  return below ? mean : 0;
}

CRateStats::CRateStats(uint32_t speed) : speed_(speed), initial_(speed) {
  est_.Reset(speed);
}

void CRateStats::AddRound(uint32_t reportNo, uint32_t bytes, uint32_t slices) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  rounds_[reportNo] = RateEstimator::Round{bytes, slices};
  // Rounds the peer never answers are forgotten after a while (about a minute of cycles).
  while (rounds_.size() > 300)
    rounds_.erase(rounds_.begin());
}

size_t CRateStats::PendingRounds() {
  std::lock_guard<std::mutex> lock(mapMutex_);
  return rounds_.size();
}

bool CRateStats::TakeRound(uint32_t a, uint8_t g, RateEstimator::Round* own) {
  std::lock_guard<std::mutex> lock(mapMutex_);
  const uint32_t last = lastPeer_;
  *own = RateEstimator::Round{};
  if (a == last) return false;
  if (a == last + 1) {
    auto it = rounds_.find(a);
    if (it == rounds_.end()) return false;
    *own = it->second;
    rounds_.erase(it);
    return true;
  }
  if (a < last) return true;
  if (g != 0) {
    for (uint32_t j = a - g; j <= a; ++j) {
      auto it = rounds_.find(j);
      if (it == rounds_.end()) return false;
      own->bytes += it->second.bytes;
      own->slices += it->second.slices;
      rounds_.erase(it);
    }
    return true;
  }
  auto it = rounds_.find(a);
  const bool found = it != rounds_.end();
  if (found) *own = it->second;
  rounds_.erase(rounds_.lower_bound(last), rounds_.upper_bound(a));
  return found;
}

void CRateStats::OnPeerReport(uint32_t a, uint8_t g, uint32_t slicesRecv, uint32_t bytesRecv) {
  std::lock_guard<std::mutex> lock(speedMutex_);
  uint32_t last;
  {
    std::lock_guard<std::mutex> m(mapMutex_);
    last = lastPeer_;
  }
  RateEstimator::Round own;
  const bool found = TakeRound(a, g, &own);
  if (found) {
    const RateEstimator::Round peer{bytesRecv, slicesRecv};
    if (a == last + 1)
      speed_ = est_.OnReport(own, peer, false);
    else if (a <= last + 1) {
    } else if (g != 0)
      speed_ = est_.OnReportGap(own, peer, g);
    else
      speed_ = est_.OnReport(own, peer, false);
  }
  std::lock_guard<std::mutex> m(mapMutex_);
  lastPeer_ = a;
}

uint32_t CRateStats::GetSpeed() {
  std::lock_guard<std::mutex> lock(speedMutex_);
  return speed_;
}

void CRateStats::OnPeerBlocked() {
  std::lock_guard<std::mutex> lock(speedMutex_);
  speed_ = est_.GetSpeed();
}

void CRateStats::SetSpeed(uint32_t v) {
  std::lock_guard<std::mutex> lock(speedMutex_);
  speed_ = initial_ = v;
  {
    std::lock_guard<std::mutex> m(mapMutex_);
    lastPeer_ = 0;
    rounds_.clear();
  }
  est_.Reset(v);
}

void CRateStats::ResetToInitial() {
  std::lock_guard<std::mutex> lock(speedMutex_);
  est_.ResetToInitial();
  speed_ = est_.GetSpeed();
}

int CRateStats::CheckDelay(int x) {
  std::lock_guard<std::mutex> lock(speedMutex_);
  return est_.CheckDelay(x);
}

BlockFactorController::BlockFactorController(CRateStats* stats, bool watchdog)
    : stats_(stats), watchdog_(watchdog) {}

BlockFactorController::~BlockFactorController() {
  {
    std::lock_guard<std::mutex> lock(sleepMutex_);
    running_.store(false);
  }
  sleepCv_.notify_all();
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (thread_.joinable()) thread_.join();
}

void BlockFactorController::OnRecvData(uint32_t number, uint8_t stamp) {
  const uint32_t now = corvane::TickMs();
  const uint32_t last = lastNo_.load();
  if (last != 0 && number == last + 1) {
    uint32_t lastTick;
    {
      std::lock_guard<std::mutex> lock(timeLock_);
      lastTick = lastTick_;
    }
    const int elapsed = static_cast<int>(corvane::TickDiff(now, lastTick));
    const int mean = stats_->CheckDelay(elapsed - static_cast<int>(stamp));
    mean_.store(mean);
    std::lock_guard<std::mutex> lock(blockedLock_);
    blocked_ = mean <= 0;
  }
  lastNo_.store(number);
  {
    std::lock_guard<std::mutex> lock(timeLock_);
    lastTick_ = now;
  }
  if (watchdog_ && !running_.load()) StartThread();
}

bool BlockFactorController::GetIsBlocked() {
  std::lock_guard<std::mutex> lock(blockedLock_);
  return blocked_;
}

uint32_t BlockFactorController::WatchdogStep() {
  const int m = mean_.load();
  const uint32_t interval = 5 * m > 160 ? static_cast<uint32_t>(5 * m) : 160u;
  const uint32_t now = corvane::TickMs();
  bool late = false;
  {
    std::lock_guard<std::mutex> lock(timeLock_);
    if (corvane::TickDiff(now, lastTick_) > interval) {
      late = true;
      lastTick_ = now;
    }
  }
  if (late) {
    std::lock_guard<std::mutex> lock(blockedLock_);
    blocked_ = true;
  }
  return interval;
}

void BlockFactorController::StartThread() {
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (running_.load()) return;
  running_.store(true);
  try {
    thread_ = std::thread([this] { ThreadProc(); });
  } catch (...) {
    running_.store(false);
    printf("BlockFactorController::StartThread failed\n");
  }
}

void BlockFactorController::ThreadProc() {
  std::unique_lock<std::mutex> lock(sleepMutex_);
  while (running_.load()) {
    lock.unlock();
    const uint32_t interval = WatchdogStep();
    lock.lock();
    sleepCv_.wait_for(lock, std::chrono::milliseconds(interval), [&] { return !running_.load(); });
  }
}
