// CGavel: pacing, reports and the speed of the next cycles.
#include "gavel/CGavel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "gavel/rate_estimator.h"
#include "gavel/report.h"
#include "pipes/Pipe.h"
#include "rondel/CP2PRoute.h"
#include "corvane/byte_order.h"

namespace {
// A cycle is 20 ticks of 10 ms, 200 ms in all. CheckSendSpeed divides by the literals 200 and 10,
// and the rate estimator multiplies by 0.2 s, so these two constants can only change together with
// them.
constexpr int kTicksPerCycle = 20;
constexpr uint64_t kTickMs = 10;
// A pacing thread that fell further behind than this resumes from now instead of bursting ticks.
constexpr uint64_t kCatchUpMs = 100;

// The steady clock never jumps when the wall clock is set, so the tick schedule neither stalls nor
// skips.
uint64_t SteadyMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

using corvane::PutLe16;
using corvane::PutLe32;
}  // namespace

// The shared state behind CGavel. Senders pass through CheckSendSpeed and OnSend, the receive path
// feeds the counters and OnRecvReport, and the pacing thread runs ticks and ends each cycle with a
// report. The peer's answers to those reports move the speed in stats_, which the next cycle then
// adopts. Each group of fields has its own mutex, and most methods copy what they need and unlock
// before calling out.
class CGavelImpl {
 public:
  CGavelImpl() : stats_(150), block_(&stats_) {}
  ~CGavelImpl() {
    Stop();
    printf("~CGavelImpl exit\n");
  }

  // Traffic counter.
  std::mutex recvMutex_, sentMutex_;
  // Running totals; users take differences between two readings, which stay right in unsigned
  // arithmetic when a total wraps.
  uint32_t recvBytes_ = 0, recvCount_ = 0, sentBytes_ = 0, sentCount_ = 0;

  // Engine state; one mutex for the small fields.
  std::mutex m_;
  uint32_t prevPeerNo_ = 0, lastPeerNo_ = 0;
  // Receive totals as they stood when the last two peer reports arrived. Their difference is what
  // came in between those reports, which is what the next own report states.
  uint32_t prevRecvBytes_ = 0, prevRecvCount_ = 0, lastRecvBytes_ = 0, lastRecvCount_ = 0;
  // Attempts made so far for the slice now waiting to be sent; CheckSendSpeed starts again at 1
  // for a new slice.
  uint32_t retry_ = 0;
  // Set when something arrives and cleared by BuildReport, so each report covers only the time
  // since the one before.
  bool dataRecvFlag_ = false, reportRecvFlag_ = false, reportRecvFlag2_ = false;
  uint8_t prevByte8_ = 0;
  uint32_t nextReportNo_ = 1;
  uint32_t prevSentBytes_ = 0, prevSentCount_ = 0;
  uint8_t stopCode_ = 0;
  bool stopFlag_ = false;
  // Values of sentBytes_ at the start of the current tick and cycle; CheckSendSpeed measures both
  // allowances from them.
  uint32_t tickStartSent_ = 0, cycleStartSent_ = 0;
  // Copied from stats_ at the first tick of a cycle, so a peer report arriving in mid-cycle does
  // not change the allowance until the next one.
  std::atomic<uint32_t> cycleSpeed_{150};
  uint32_t initialSpeed_ = 150;
  bool eof_ = false;
  std::atomic<uint32_t> nodeId_{0};  // set by the owner while reports are built
  // Guarded by pipeMutex_. An entry becomes true once that pipe's retransmit list was empty while
  // a report was built, and then stays true; entry 0 gates SendMaxDataNo and SendControl.
  bool seenEmpty_[8] = {};
  // Per reliable pipe 0 and 1: the peer's received maximum from its last report, and the idle
  // sender's highest number seen at the previous cycle end (pacing thread only).
  uint32_t peerRecvMax_[2] = {};
  bool peerRecvMaxKnown_[2] = {};
  uint32_t idleNo_[2] = {};

  CP2PRoute* route_ = nullptr;
  // Must stay declared before block_, which holds a pointer to it: members are destroyed in
  // reverse order, so block_ and its thread are gone first.
  CRateStats stats_;
  BlockFactorController block_;

  std::mutex pipeMutex_;
  std::map<uint16_t, CPipe*> pipes_;

  // Pacing thread and its events.
  std::mutex threadMutex_;
  std::thread thread_;
  std::atomic<bool> threadStop_{false};
  std::mutex tickMutex_;
  std::condition_variable tickCv_;
  // Grows with each tick, and once in Stop, so a refused sender can tell a real wake-up from a
  // spurious one.
  uint64_t tickSeq_ = 0;
  // The tick schedule, under paceMutex_: the time of the next tick and its place in the cycle.
  std::mutex paceMutex_;
  bool paceStarted_ = false;
  uint64_t nextTickMs_ = 0;
  int tickInCycle_ = 0;
  std::atomic<uint64_t> ticks_{0}, cycles_{0};
  // How long a refused sender waits for the next tick (a simulation that drives the ticks itself
  // sets 0).
  std::atomic<uint32_t> refusalWaitMs_{100};

  uint32_t SentBytes() {
    std::lock_guard<std::mutex> lock(sentMutex_);
    return sentBytes_;
  }

  void OnSend(uint32_t len) {
    std::lock_guard<std::mutex> lock(sentMutex_);
    sentBytes_ += len;
    sentCount_ += 1;
  }

  // Clearing paceStarted_ makes the next PaceTo begin a fresh cycle from the current time. Calling
  // this while the thread runs starts no second thread but does restart the schedule.
  void Start() {
    std::lock_guard<std::mutex> lock(threadMutex_);
    threadStop_.store(false);
    {
      std::lock_guard<std::mutex> p(paceMutex_);
      paceStarted_ = false;
    }
    if (!thread_.joinable()) thread_ = std::thread([this] { PacingThreadProc(); });
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(threadMutex_);
      {
        // The flag and the sequence change under tickMutex_, so a sender in CheckSendSpeed either
        // sees the new number or is already waiting when notify_all comes.
        std::lock_guard<std::mutex> t(tickMutex_);
        threadStop_.store(true);
        tickSeq_++;
      }
      tickCv_.notify_all();
      if (thread_.joinable()) {
        // A thread cannot join itself, so when Stop runs on the pacing thread it is detached
        // instead.
        if (thread_.get_id() == std::this_thread::get_id())
          thread_.detach();
        else
          thread_.join();
      }
    }
    {
      std::lock_guard<std::mutex> r(recvMutex_);
      recvBytes_ = recvCount_ = 0;
    }
    {
      std::lock_guard<std::mutex> s(sentMutex_);
      sentBytes_ = sentCount_ = 0;
    }
    std::lock_guard<std::mutex> lock(m_);
    prevPeerNo_ = lastPeerNo_ = 0;
    prevRecvBytes_ = prevRecvCount_ = lastRecvBytes_ = lastRecvCount_ = 0;
    dataRecvFlag_ = reportRecvFlag_ = reportRecvFlag2_ = false;
    tickStartSent_ = cycleStartSent_ = 0;
    prevSentBytes_ = prevSentCount_ = 0;
    nextReportNo_ = 1;
    peerRecvMaxKnown_[0] = peerRecvMaxKnown_[1] = false;
    cycleSpeed_.store(initialSpeed_);
    eof_ = false;
  }

  // The pacing thread runs the tick schedule against the steady clock.
  void PacingThreadProc() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!threadStop_.load()) {
      const uint64_t next = PaceTo(SteadyMs());
      const uint64_t now = SteadyMs();
      // The sleep is capped at one tick, so a stop request is noticed within about 10 ms.
      if (next > now)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(next - now, kTickMs)));
    }
  }

  // Runs every tick due by `nowMs` (10 ms apart; the first at the first call; the speed of a
  // cycle is taken at its first tick, and its report goes out with its 20th). Returns when the
  // next tick is due.
  uint64_t PaceTo(uint64_t nowMs) {
    std::lock_guard<std::mutex> lock(paceMutex_);
    if (!paceStarted_) {
      paceStarted_ = true;
      nextTickMs_ = nowMs;
      tickInCycle_ = 0;
    }
    while (nowMs >= nextTickMs_ && !threadStop_.load()) {
      if (nowMs - nextTickMs_ > kCatchUpMs) nextTickMs_ = nowMs;  // fell far behind: no burst of ticks
      nextTickMs_ += kTickMs;
      OnTick(tickInCycle_ == 0);
      ticks_++;
      if (++tickInCycle_ < kTicksPerCycle) continue;
      tickInCycle_ = 0;
      EndCycle();
    }
    return nextTickMs_;
  }

  void EndCycle() {
    cycles_++;
    SendReport();
    // The flags are copied out because SendControl locks m_ itself, and a std::mutex must not be
    // locked twice by one thread.
    bool eof, stop;
    {
      std::lock_guard<std::mutex> lock(m_);
      eof = eof_;
      stop = stopFlag_;
    }
    if (eof) SendMaxDataNo();
    AnnounceIdleTails();
    if (stop) SendControl();
  }

  void OnTick(bool first) {
    if (first) cycleSpeed_.store(stats_.GetSpeed());
    const uint32_t sent = SentBytes();
    {
      std::lock_guard<std::mutex> lock(m_);
      tickStartSent_ = sent;
    }
    {
      std::lock_guard<std::mutex> lock(tickMutex_);
      tickSeq_++;
    }
    tickCv_.notify_all();
  }

  // Both rates are in bytes per ms. At speed 150 with slices of 1000, the second in a tick gives
  // (1000 + 500) / 10 = 150 and passes; the third gives 250 and is refused. A refusal waits for
  // the next tick and still returns false, so the caller must ask again with retry true. Each
  // retry widens the divisor by another 10 ms, so a slice too large for one tick gets through the
  // tick test later. The cycle test counts the slice in full: 29000 bytes give 146 and pass, 30000
  // give 151 and fail.
  bool CheckSendSpeed(bool retry, int len) {
    uint32_t tickBytes, cycleBytes, retryCount;
    const uint32_t sent = SentBytes();
    {
      std::lock_guard<std::mutex> lock(m_);
      retry_ = retry ? retry_ + 1 : 1;
      retryCount = retry_;
      tickBytes = sent - tickStartSent_;
      cycleBytes = sent - cycleStartSent_ + static_cast<uint32_t>(len);
    }
    const uint32_t cycleRate = static_cast<uint32_t>((cycleBytes + 200) / 200.0 + 0.5);
    const uint32_t tickRate =
        static_cast<uint32_t>((tickBytes + len / 2) / static_cast<float>(retryCount * 10));
    const uint32_t speed = cycleSpeed_.load();
    if (tickRate <= speed && cycleRate < speed) return true;
    std::unique_lock<std::mutex> lock(tickMutex_);
    const uint64_t seq = tickSeq_;
    tickCv_.wait_for(lock, std::chrono::milliseconds(refusalWaitMs_.load()), [&] { return tickSeq_ != seq; });
    return false;
  }

  // Each call uses up a report number, clears the arrival flags and starts a new cycle allowance,
  // so it must run once per report. The counts come from the last two peer reports, not from now,
  // so they line up with what the peer sent between them. If no new peer report came, the same
  // peer number is repeated and the peer's TakeRound ignores it.
  uint16_t BuildReport(AVDSlice* s) {
    const uint32_t sent = SentBytes();
    ReportHead h;
    uint32_t reportNo;
    {
      std::lock_guard<std::mutex> lock(m_);
      cycleStartSent_ = sent;
      h.peerReportNo = lastPeerNo_;
      h.slicesRecv = lastRecvCount_ - prevRecvCount_;
      h.bytesRecv = lastRecvBytes_ - prevRecvBytes_;
      h.reportRecv = reportRecvFlag_ ? 1 : 0;
      reportRecvFlag_ = false;
      h.prevReportRecv = prevByte8_;
      prevByte8_ = h.reportRecv;
      // Consecutive peer reports give 1; after 7 then 10 it is 3, telling the peer that two of its
      // reports were lost.
      h.gap = static_cast<uint8_t>(lastPeerNo_ - prevPeerNo_);
      h.dataRecv = dataRecvFlag_ ? 1 : 0;
      dataRecvFlag_ = false;
      h.reportRecv2 = reportRecvFlag2_ ? 1 : 0;
      reportRecvFlag2_ = false;
      reportNo = nextReportNo_++;
    }
    memset(s, 0, sizeof(*s));
    s->type = kSliceReport;
    s->dataNo = reportNo;
    s->index = 100;
    s->remaining = 100;
    s->nodeId = static_cast<uint16_t>(nodeId_);
    Report_PutHead(s->payload, h);
    size_t pos = kReportHeadSize;
    {
      std::lock_guard<std::mutex> lock(pipeMutex_);
      const size_t pipeCount = pipes_.empty() ? 1 : pipes_.size();
      // Every registered pipe has two lists, so the payload is split evenly among them; one long
      // list cannot crowd out the rest.
      const size_t bound = kSlicePayloadMax / (2 * pipeCount);
      for (auto& kv : pipes_) {
        if (kv.first > 3) break;
        if (kSlicePayloadMax - pos < 6) break;  // no room for another entry
        CPipe* p = kv.second;
        DataNoMap drop, retr;
        const uint32_t maxNo = p->GetRecvMaxDataNo();
        p->GetDataDropList(drop);
        p->GetDataRetransmitList(retr);
        if (retr.empty()) seenEmpty_[kv.first] = true;
        uint8_t* entry = s->payload + pos;
        PutLe32(entry, maxNo);
        // Four bytes for the maximum and two for the entry counts, which are filled in below once
        // the lists are packed.
        pos += 6;
        uint8_t dropN = 0, retrN = 0;
        pos += Report_PackList(drop, s->payload + pos, bound, kSlicePayloadMax - pos, &dropN);
        pos += Report_PackList(retr, s->payload + pos, bound, kSlicePayloadMax - pos, &retrN);
        entry[4] = dropN;
        entry[5] = retrN;
      }
    }
    s->payloadLen = static_cast<uint16_t>(pos);
    return s->payloadLen;
  }

  void SendReport() {
    AVDSlice s;
    // The round must be stored before the slice leaves, because the peer's answer is looked up by
    // this report number. The report's own bytes are counted only after sending, so they fall into
    // the next round and the next cycle's allowance.
    BuildReport(&s);
    uint32_t bytes, count;
    {
      std::lock_guard<std::mutex> lock(sentMutex_);
      bytes = sentBytes_ - prevSentBytes_;
      count = sentCount_ - prevSentCount_;
      prevSentBytes_ = sentBytes_;
      prevSentCount_ = sentCount_;
    }
    stats_.AddRound(s.dataNo, bytes, count);
    if (route_) route_->SendData(&s);
    OnSend(s.payloadLen + kSliceHeaderSize);
  }

  // Repeated at each cycle end once the eof flag is set. Nothing goes out until pipe 0 has had an
  // empty retransmit list, or while the pipe's highest number is still 0.
  void SendMaxDataNo() {
    CPipe* first = nullptr;
    {
      std::lock_guard<std::mutex> lock(pipeMutex_);
      if (!seenEmpty_[0] || pipes_.empty()) return;
      first = pipes_.begin()->second;
    }
    const uint32_t maxNo = first->GetSendMaxDataNo();
    if (maxNo == 0) return;
    AVDSlice s;
    memset(&s, 0, sizeof(s));
    s.type = kSliceMaxDataNo;
    s.nodeId = static_cast<uint16_t>(nodeId_);
    PutLe16(s.payload, 0);
    PutLe32(s.payload + 2, maxNo);
    s.payloadLen = 6;
    if (route_) route_->SendData(&s);
  }

  // A reliable pipe whose sender has gone idle while the peer still misses its last slices:
  // nothing later will show the peer the loss, so the highest number is announced once per
  // cycle until a report confirms it (the peer then asks for the tail).
  void AnnounceIdleTails() {
    for (uint16_t k = 0; k < 2; ++k) {
      CPipe* p = nullptr;
      {
        // The pipe is queried under pipeMutex_, so RemoveTransPipe cannot return while it is in
        // use here.
        std::lock_guard<std::mutex> lock(pipeMutex_);
        auto it = pipes_.find(k);
        if (it != pipes_.end()) p = it->second;
        if (!p) {
          idleNo_[k] = 0;
          continue;
        }
        const uint32_t maxNo = p->GetSendMaxDataNo();
        const uint32_t last = idleNo_[k];
        idleNo_[k] = maxNo;
        if (maxNo == 0 || maxNo != last) continue;  // busy, or idle for less than a cycle
        uint32_t confirmed;
        {
          // m_ is taken inside pipeMutex_ here; code holding m_ must therefore never lock
          // pipeMutex_, or the two could deadlock.
          std::lock_guard<std::mutex> m(m_);
          if (!peerRecvMaxKnown_[k]) continue;
          confirmed = peerRecvMax_[k];
        }
        // The signed difference survives wrap-around: 41 against a confirmed 38 gives 3 and is
        // announced, 41 against 41 gives 0 and is not, and 2 against 0xFFFFFFFE gives 4.
        if (static_cast<int32_t>(maxNo - confirmed) <= 0) continue;
      }
      AVDSlice s;
      memset(&s, 0, sizeof(s));
      s.type = kSliceMaxDataNo;
      s.pipeFlags = static_cast<uint8_t>(k << 4);
      s.nodeId = static_cast<uint16_t>(nodeId_);
      PutLe16(s.payload, k);
      PutLe32(s.payload + 2, idleNo_[k]);
      s.payloadLen = 6;
      if (route_) route_->SendData(&s);
      OnSend(s.payloadLen + kSliceHeaderSize);
    }
  }

  // Runs at each cycle end while the stop flag is set, so a lost control slice is followed by
  // another one.
  void SendControl() {
    uint8_t code;
    {
      std::lock_guard<std::mutex> lock(pipeMutex_);
      if (!seenEmpty_[0]) return;
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      code = stopCode_;
    }
    AVDSlice s;
    memset(&s, 0, sizeof(s));
    s.type = kSliceControl;
    s.nodeId = static_cast<uint16_t>(nodeId_);
    PutLe16(s.payload, 0);
    s.payload[2] = code;
    s.payloadLen = 3;
    if (route_) route_->SendData(&s);
  }

  void OnRecvReport(uint32_t reportNo, const ReportHead& h, const std::vector<ReportPipeEntry>& entries) {
    // The wire gap counts from 1 but stats_ expects the number of skipped reports: a gap of 3 for
    // report 10 becomes 2, and rounds 8, 9 and 10 are added up.
    stats_.OnPeerReport(h.peerReportNo, static_cast<uint8_t>(h.gap - 1), h.slicesRecv, h.bytesRecv);
    uint32_t rb, rc;
    {
      std::lock_guard<std::mutex> lock(recvMutex_);
      rb = recvBytes_;
      rc = recvCount_;
    }
    std::lock_guard<std::mutex> lock(m_);
    // Entries carry no pipe id, so entry k is taken for pipe k. That holds when the peer has
    // registered its pipes from 0 upwards without a hole.
    for (size_t k = 0; k < entries.size() && k < 2; ++k) {
      peerRecvMax_[k] = entries[k].recvMaxNo;
      peerRecvMaxKnown_[k] = true;
    }
    // Peer number and receive totals shift together under one lock, so BuildReport always pairs a
    // gap with the counts of the same interval.
    prevPeerNo_ = lastPeerNo_;
    lastPeerNo_ = reportNo;
    dataRecvFlag_ = reportRecvFlag_ = reportRecvFlag2_ = true;
    prevRecvBytes_ = lastRecvBytes_;
    prevRecvCount_ = lastRecvCount_;
    lastRecvBytes_ = rb;
    lastRecvCount_ = rc;
  }
};

// Copies of a CGavel share one engine through the shared_ptr; it is stopped when the last copy
// goes, not before.
CGavel::CGavel() : m_pImpl(std::make_shared<CGavelImpl>()) {}
CGavel::CGavel(const CGavel& other) = default;
CGavel& CGavel::operator=(const CGavel& other) = default;
CGavel::~CGavel() = default;

// The route is a plain pointer stored without a lock and never freed here, so set it before Start
// and keep it alive until the pacing has stopped. With a null route, reports are still built and
// counted but not sent.
void CGavel::SetP2PRouter(CP2PRoute* route) {
  m_pImpl->route_ = route;
}

// emplace keeps the pipe already registered under an id, so a second one with the same id is
// ignored until the first is removed. The pipe is not owned and must be removed before it is
// destroyed.
void CGavel::SetTransPipe(CPipe* pipe) {
  if (!pipe) return;
  std::lock_guard<std::mutex> lock(m_pImpl->pipeMutex_);
  m_pImpl->pipes_.emplace(pipe->GetPipeId(), pipe);
}

// Matches by pointer rather than id, so removing a pipe that was ignored as a duplicate leaves the
// registered one in place.
void CGavel::RemoveTransPipe(CPipe* pipe) {
  std::lock_guard<std::mutex> lock(m_pImpl->pipeMutex_);
  for (auto it = m_pImpl->pipes_.begin(); it != m_pImpl->pipes_.end(); ++it) {
    if (it->second == pipe) {
      m_pImpl->pipes_.erase(it);
      return;
    }
  }
}

void CGavel::SetMyNodeID(unsigned int nodeId) {
  m_pImpl->nodeId_ = nodeId;
}

// The shift divides by 8, so 1200 gives a speed of 150. SetSpeed also resets the estimator and
// drops the pending rounds, so calling this in mid-stream throws away what was learned about the
// path.
void CGavel::SetInitBandWidth(unsigned int bandwidth) {
  const uint32_t v = bandwidth >> 3;
  {
    std::lock_guard<std::mutex> lock(m_pImpl->m_);
    m_pImpl->initialSpeed_ = v;
  }
  m_pImpl->cycleSpeed_.store(v);
  m_pImpl->stats_.SetSpeed(v);
}

void CGavel::Start() {
  m_pImpl->Start();
}
void CGavel::Stop() {
  m_pImpl->Stop();
}
bool CGavel::CheckSendSpeed(bool retry, int len) {
  return m_pImpl->CheckSendSpeed(retry, len);
}
void CGavel::OnSend(unsigned long len) {
  m_pImpl->OnSend(static_cast<uint32_t>(len));
}

// Only the counters change here; they reach the peer after its next report takes a snapshot of
// them in OnRecvReport.
void CGavel::OnRecvDataForCount(unsigned long len) {
  std::lock_guard<std::mutex> lock(m_pImpl->recvMutex_);
  m_pImpl->recvBytes_ += static_cast<uint32_t>(len);
  m_pImpl->recvCount_ += 1;
}

// The number and stamp go to block_, which judges delay only between consecutive numbers; any
// other number just restarts its timing.
void CGavel::OnRecvData(unsigned int pipe, unsigned int number, uint8_t stamp, bool blocked) {
  {
    std::lock_guard<std::mutex> lock(m_pImpl->m_);
    m_pImpl->dataRecvFlag_ = true;
  }
  if (blocked) m_pImpl->stats_.OnPeerBlocked();
  m_pImpl->block_.OnRecvData(number, stamp);
}

// A payload shorter than the report head is dropped before any state changes.
void CGavel::OnRecvDet(const AVDSlice& slice) {
  ReportHead h;
  std::vector<ReportPipeEntry> entries;
  if (!Report_Parse(slice.payload, slice.payloadLen, &h, &entries)) return;
  m_pImpl->OnRecvReport(slice.dataNo, h, entries);
}

void CGavel::OnRecvReport(uint32_t reportNo, const ReportHead& head,
                          const std::vector<ReportPipeEntry>& entries) {
  m_pImpl->OnRecvReport(reportNo, head, entries);
}
unsigned int CGavel::GetCurrSpeed() {
  return m_pImpl->cycleSpeed_.load();
}
bool CGavel::GetIsBlocked() {
  return m_pImpl->block_.GetIsBlocked();
}

// Stays set until Stop clears it; the pacing thread reads it at the next cycle end.
void CGavel::SetEofFlag() {
  std::lock_guard<std::mutex> lock(m_pImpl->m_);
  m_pImpl->eof_ = true;
}

void CGavel::SetStopFlag(bool flag, uint8_t code) {
  std::lock_guard<std::mutex> lock(m_pImpl->m_);
  m_pImpl->stopFlag_ = flag;
  m_pImpl->stopCode_ = code;
}

// The argument is not used. The estimator's new speed reaches senders at the first tick of the
// next cycle, and unlike SetInitBandWidth this keeps the pending rounds.
void CGavel::setChangeNetwork(bool) {
  printf("networkChange---------------=++++++++++++++++++++++++++++++ \n");
  m_pImpl->stats_.ResetToInitial();
}

// Has the same side effects as a real report: a number is used up and the arrival flags are
// cleared.
uint16_t CGavel::BuildReportForTest(AVDSlice* slice) {
  return m_pImpl->BuildReport(slice);
}

// Drives the schedule without the thread, so time is whatever the caller passes. After Stop it
// runs no ticks until Start clears threadStop_.
void CGavel::PaceToForTest(uint64_t nowMs) {
  m_pImpl->PaceTo(nowMs);
}

void CGavel::SetRefusalWaitForTest(uint32_t ms) {
  m_pImpl->refusalWaitMs_.store(ms);
}

void CGavel::GetPacingCounts(uint64_t* ticks, uint64_t* cycles) {
  *ticks = m_pImpl->ticks_.load();
  *cycles = m_pImpl->cycles_.load();
}
