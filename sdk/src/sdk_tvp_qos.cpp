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
}

void CTvpVideoQos::SetSpeed(int s) {
  std::lock_guard<std::mutex> l(m_);
  speed_ = s;
}

int CTvpVideoQos::GetSpeed() {
  std::lock_guard<std::mutex> l(m_);
  return speed_;
}

void CTvpVideoQos::ReportSend(int, int, bool is_video, uint32_t queued) {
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
    return;
  }
  if (now - last_check_ < 500) return;
  last_check_ = now;
  CheckVideo(queued);
}

void CTvpVideoQos::ReportFlowClosed(uint32_t queued) {
  const uint64_t s = static_cast<uint64_t>(std::max(0, GetSpeed()));
  last_check_ = SDK_ElapsedAccumulate(&clock_);
  checked_ = true;
  printf("video flow closed: SendQue=%u; speed=%d\n", queued, static_cast<int>(s));
  CheckVideo(static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(queued, s * 1000))));
}

void CTvpVideoQos::CheckVideo(uint32_t queue) {
  const uint64_t s = static_cast<uint64_t>(std::max(0, GetSpeed()));
  if (queue >= s * 1000) {
    up_trend_ = 0;
    if (!downed_) {
      downed_ = true;
      last_down_ = last_check_;
      return;
    }
    if (last_check_ - last_down_ < 3000) return;
    printf("------real down quality ....\n");
    QualityDown(4);
    if (cb_) cb_(static_cast<int>(qp_), level_, 0);
    last_down_ = last_check_;
  } else if (queue > s * 100) {
    up_trend_ = 0;
  } else if (++up_trend_ >= 6) {
    QualityUp(2);
    up_trend_ = 0;
    printf("------real up quality ....\n");
    if (cb_) cb_(static_cast<int>(qp_), level_, 1);
  }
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
