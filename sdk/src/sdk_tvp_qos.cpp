// Video quality control: compares the transport's queued video and desk bytes with its speed
// and decides when quality must go down or may go up; each decision is one callback.
#include "sdk_media.h"

CTvpVideoQos::CTvpVideoQos() = default;

void CTvpVideoQos::SetMaxLevel(int m) {
  max_level_ = m;
  if (level_ > m) {
    if (cb_) cb_(static_cast<int>(qp_), m, 0);
    level_ = m;
  }
}

void CTvpVideoQos::Reset() {
  qp_ = 26;
  level_ = 2;
  {
    std::lock_guard<std::mutex> l(m_);
    speed_ = 50;
  }
  up_desk_ = 0;
  desk_frames_ = 0;
  up_trend_ = 0;
  clock_ = SDK_Elapsed{};
  last_check_ = 0;
  checked_ = false;
  last_down_ = 0;
  downed_ = false;
  check_count_ = 0;
  up_hold_ = kUpHoldMs;
  last_up_ = 0;
  upped_ = false;
  live_drops_.store(0);
  drops_seen_ = 0;
  bytes_since_check_ = 0;
  for (int i = 0; i < kRateSlots; ++i) {
    slot_bytes_[i] = 0;
    slot_ms_[i] = 0;
  }
  slot_next_ = 0;
}

void CTvpVideoQos::SetSpeed(int s) {
  std::lock_guard<std::mutex> l(m_);
  speed_ = s;
}

int CTvpVideoQos::GetSpeed() {
  std::lock_guard<std::mutex> l(m_);
  return speed_;
}

void CTvpVideoQos::ReportSend(int, int len, bool is_video, uint32_t queued) {
  if (!is_video) {
    if (desk_frames_ < 5) {
      desk_frames_++;
      return;
    }
    desk_frames_ = 0;
    CheckDesk(queued);
    return;
  }
  const uint32_t now = SDK_ElapsedAccumulate(&clock_);
  if (!checked_) {
    checked_ = true;
    last_check_ = now;
    drops_seen_ = live_drops_.load();
    return;
  }
  if (len > 0) bytes_since_check_ += static_cast<uint64_t>(len);
  if (now - last_check_ < kCheckMs) return;
  slot_bytes_[slot_next_] = bytes_since_check_;
  slot_ms_[slot_next_] = now - last_check_;
  slot_next_ = (slot_next_ + 1) % kRateSlots;
  bytes_since_check_ = 0;
  last_check_ = now;
  CheckVideo(queued, false);
}

void CTvpVideoQos::ReportFlowClosed(uint32_t queued) {
  last_check_ = SDK_ElapsedAccumulate(&clock_);
  checked_ = true;
  printf("video flow closed: SendQue=%u; speed=%d\n", queued, GetSpeed());
  CheckVideo(queued, true);
}

double CTvpVideoQos::CodedRate() const {
  uint64_t bytes = 0, ms = 0;
  for (int i = 0; i < kRateSlots; ++i) {
    bytes += slot_bytes_[i];
    ms += slot_ms_[i];
  }
  if (ms < kRateWindowMinMs) return -1;
  return static_cast<double>(bytes) / static_cast<double>(ms);
}

// The camera must code below what the transport gets through, or its pictures wait and go
// stale. A check finds the stream congested when the camera's flow closed, when the pipe
// dropped pictures for their age since the last check, when the queue holds kDownQueueMs of
// sending at the transport's speed, or when the camera codes above nine tenths of that speed
// (the rest goes to repairs and headers). Each congested check steps the quality down, at most
// one step every kDownEveryMs. Up takes six clear checks in a row (short queue, no drops, the
// coded rate under four fifths of the speed) and no down for the up hold, so that a step that
// proved too high is not tried again at once (and the more seldom the more often it failed).
void CTvpVideoQos::CheckVideo(uint32_t queue, bool flow_closed) {
  const uint64_t s = static_cast<uint64_t>(std::max(0, GetSpeed()));  // KB/s: bytes per ms
  const uint64_t drops = live_drops_.load();
  const bool dropped = drops > drops_seen_;
  drops_seen_ = drops;  // a smaller total is a new transport: counted from there
  const double rate = CodedRate();
  Congestion why = kClear;
  if (flow_closed)
    why = kFlow;
  else if (dropped)
    why = kDrops;
  else if (s > 0 && queue >= s * kDownQueueMs)
    why = kQueue;
  else if (s > 0 && rate >= 0 && rate > 0.9 * static_cast<double>(s))
    why = kRate;
  if (check_count_++ % 20 == 0)
    printf(
        "check:%u, SendQue=%u; speed=%d, upth=%llu; downth=%llu; upTrendCnt=%d, qp=%u,size=%d, rate=%.0f, "
        "drops=%llu\n",
        last_check_, queue, static_cast<int>(s), static_cast<unsigned long long>(s * 100),
        static_cast<unsigned long long>(s * kDownQueueMs), up_trend_, qp_, level_, rate,
        static_cast<unsigned long long>(drops));
  if (why != kClear) {
    up_trend_ = 0;
    if (downed_ && last_check_ - last_down_ < kDownEveryMs) return;
    static const char* const kWhy[] = {"", "queue", "late pictures dropped", "coded above the speed",
                                       "flow closed"};
    // A down soon after the last one belongs to the same congestion and keeps its hold.
    const bool failed_up = upped_ && last_check_ - last_up_ < kFailedUpMs;
    const bool same_congestion = downed_ && last_check_ - last_down_ < kFailedUpMs;
    if (failed_up)
      up_hold_ = std::min(kUpHoldMaxMs, up_hold_ * 2);
    else if (!same_congestion)
      up_hold_ = kUpHoldMs;
    upped_ = false;
    printf("------real down quality ....(%s: SendQue=%u; speed=%d; rate=%.0f; no up for %u ms)\n", kWhy[why],
           queue, static_cast<int>(s), rate, up_hold_);
    QualityDown(4);
    if (cb_) cb_(static_cast<int>(qp_), level_, 0);
    last_down_ = last_check_;
    downed_ = true;
    // What the camera sends from here on is coded at the new step.
    for (int i = 0; i < kRateSlots; ++i) {
      slot_bytes_[i] = 0;
      slot_ms_[i] = 0;
    }
    return;
  }
  if (s == 0 || queue > s * 100 || (rate >= 0 && rate > 0.8 * static_cast<double>(s))) {
    up_trend_ = 0;
    return;
  }
  if (up_trend_ < 6) up_trend_++;
  if (up_trend_ < 6) return;
  if (downed_ && last_check_ - last_down_ < up_hold_) return;
  QualityUp(2);
  up_trend_ = 0;
  upped_ = true;
  last_up_ = last_check_;
  printf("------real up quality ....\n");
  if (cb_) cb_(static_cast<int>(qp_), level_, 1);
}

void CTvpVideoQos::CheckDesk(uint32_t queue) {
  const double s = std::max(0, GetSpeed());
  const uint32_t up = static_cast<uint32_t>(350 * s * 0.7);
  const uint32_t down = static_cast<uint32_t>(4 * (350 * s * 0.7));
  if (queue <= up) {
    up_desk_++;
  } else if (queue >= down) {
    printf("MMMMMMMMM: to down que=%u----thd=%u; speed=%d\n", queue, down, static_cast<int>(s));
    up_desk_ = 0;
    if (cb_) cb_(0, 0, 0);
  } else if (queue >= 500 * s * 0.7 && up_desk_ > 0) {
    up_desk_--;
  }
  if (up_desk_ > 25) {
    up_desk_ = 0;
    if (cb_) cb_(0, 1, 1);
  }
}

void CTvpVideoQos::QualityDown(unsigned step) {
  if (level_ > 0 && qp_ >= 30) {
    level_--;
    qp_ = 26;
  } else {
    qp_ = std::min(30u, qp_ + std::min(step, 12u));
  }
}

void CTvpVideoQos::QualityUp(unsigned step) {
  step = std::min(step, 4u);
  if (qp_ <= 22 && level_ < max_level_) {
    level_++;
    qp_ = 26;
  } else {
    qp_ = qp_ > step ? qp_ - step : 22;
    if (qp_ < 22) qp_ = 22;
  }
}
