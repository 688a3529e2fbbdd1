#include "transport_video.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ferrit/DetList.h"
#include "log_limit.h"

int g_kp_send_list_size = 0;
int g_kp_uncomfirm_size = 0;

namespace ferrit {

namespace {
// The first slice of a key frame: a skip target once the frame is complete.
inline bool IsKeyFirst(const AVDSlice& s) {
  return (s.pipeFlags & (kSliceFlagKeyFrame | kSliceFlagFirst)) == (kSliceFlagKeyFrame | kSliceFlagFirst);
}
}  // namespace

namespace {
constexpr uint32_t kSliceAccountSize = 1414;
constexpr uint32_t kRecvBatch = 100;
constexpr uint8_t kMaxCount = 127;  // counts travel in seven bits

inline uint8_t CountUp(uint8_t c) {
  return c < kMaxCount ? static_cast<uint8_t>(c + 1) : kMaxCount;
}

}  // namespace

void Event::Set() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_signalled) return;  // a waiter is already due to wake
  m_signalled = true;
  m_cv.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_signalled = false;
}

void Event::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait(lock, [this] { return m_signalled; });
  if (!m_manual) m_signalled = false;
}

CTransportVideo::CTransportVideo() : m_pad(std::make_shared<CPAD>()) {}

CTransportVideo::~CTransportVideo() {
  StopThreads();
  FreeRecvQueue();
  ClearState();
}

// ---------------------------------------------------------------- lifecycle

void CTransportVideo::Start(bool threads) {
  std::lock_guard<std::mutex> lock(m_lifeLock);
  m_stopRecv.store(false);
  m_stopSend.store(false);
  if (!threads) return;
  if (!m_recvThread.joinable()) m_recvThread = std::thread(&CTransportVideo::RecvThreadProc, this);
  if (!m_sendThread.joinable()) m_sendThread = std::thread(&CTransportVideo::SendThreadProc, this);
  // Slices queued before the start are taken at once.
  m_recvEvent.Set();
}

void CTransportVideo::StopThreads() {
  std::lock_guard<std::mutex> lock(m_lifeLock);
  if (m_recvThread.joinable()) {
    m_stopRecv.store(true);
    m_recvEvent.Set();
    m_recvThread.join();
  }
  if (m_sendThread.joinable()) {
    m_stopSend.store(true);
    m_sendEvent.Set();
    m_sendThread.join();
  }
}

void CTransportVideo::Stop() {
  StopThreads();
  // The last retransmit step, then everything held is let go.
  RetransmitStep();
  m_nLastRemaining = 1000;
  // A restarted pipe has handed nothing to the network yet: no number of the previous session
  // may be announced to the peer as its highest.
  m_bSendIdle.store(false);
  m_nLastSentNo.store(0);
  ClearState();
}

void CTransportVideo::ClearState() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_sendQueueLock);
    for (auto& kv : m_mapSendVS) {
      AVDSlice_Free(kv.second->slice);
      delete kv.second;
    }
    m_mapSendVS.clear();
  }
  {
    std::lock_guard<std::mutex> lock(m_retransmitLock);
    for (auto& kv : m_mapUnconfirmedVS) {
      AVDSlice_Free(kv.second->slice);
      delete kv.second;
    }
    m_mapUnconfirmedVS.clear();
    m_bHaveConfirmed = false;
    m_mapSendRetransmitVS.clear();
    m_mapRetransmittedVS.clear();
    m_mapRetransmitNoticeVS.clear();
  }
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    for (auto& kv : m_mapRecvVS)
      AVDSlice_Free(kv.second.slice);
    m_mapRecvVS.clear();
    m_skipIndex.Clear();
    m_mapRecvRequestVS.clear();
    m_listRequestedVS.clear();
    m_nLatestVSNoSubmitted = 0;
    m_bSetFirstSliceNo.store(false);
  }
}

void CTransportVideo::FreeRecvQueue() {
  std::lock_guard<std::mutex> lock(m_queueLock);
  for (auto& e : m_recvQueue)
    AVDSlice_Free(e.slice);
  m_recvQueue.clear();
}

void CTransportVideo::RecvThreadProc() {
  while (!m_stopRecv.load()) {
    m_recvEvent.Wait();
    SubmitRecvSlices();
  }
}

void CTransportVideo::SendThreadProc() {
  while (!m_stopSend.load()) {
    m_sendEvent.Wait();
    SendStep();
    SendRetransmitNotice();
  }
}

// ---------------------------------------------------------------- helpers

void CTransportVideo::SendToNet(AVDSlice* slice, uint16_t payloadLength) {
  if (m_sendFn) m_sendFn(m_sendCtx, slice, static_cast<uint16_t>(payloadLength + kSliceHeaderSize), true);
}

void CTransportVideo::Notify(uint8_t code) {
  if (!m_notifyFn) return;
  uint8_t pipe = m_pipeId;
  uint8_t c = code;
  m_notifyFn(pipe, c);
}

void CTransportVideo::GetStats(CP2PTransportStats& out) {
  out.slicesSent = m_statSent.load();
  out.slicesRetransmitted = m_statRetransmitted.load();
  out.slicesDelivered = m_statDelivered.load();
  out.slicesDropped = m_statDropped.load();
  out.slicesDuplicate = m_statDuplicate.load();
  out.slicesRefused = m_statRefused.load();
  out.requestsSent = m_statRequests.load();
}

void CTransportVideo::Dispatch(AVDSlice& slice) {
  AVDSlice* s = &slice;
  switch (slice.type) {
    case kSliceData:
    case kSliceRetransmitData:
      if (slice.payloadLen > kSlicePayloadMax || slice.dataNo == 0) {
        if (DropLogged(m_statDropped))
          printf("drop a malformed data slice, no=%u, length=%u (%llu dropped)\n", slice.dataNo,
                 slice.payloadLen, static_cast<unsigned long long>(m_statDropped.load()));
        AVDSlice_Free(s);
        return;
      }
      if (slice.type == kSliceData)
        OnData(s);
      else
        OnRetransmittedData(s);
      return;
    case kSliceRetransmitRequest:
      OnRecvRequest(s);
      return;
    case kSliceRetransmitNotice: {
      uint8_t reserved = 0, count = 0;
      DataNoMap notice;
      const bool ok = DetList_ParseNotice(slice, reserved, count, notice);
      AVDSlice_Free(s);
      if (!ok) {
        m_statDropped++;
        return;
      }
      OnRetransmitNotice(notice);
      return;
    }
    case kSliceMaxDataNo: {
      uint16_t pipe = 0;
      uint32_t number = 0;
      const bool ok = DetList_ParseMaxNo(slice, pipe, number);
      AVDSlice_Free(s);
      if (!ok) {
        m_statDropped++;
        return;
      }
      OnPeerMaxDataNo(number);
      return;
    }
    case kSliceHandshake:
      OnStartCommand(slice);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------- sending half

void CTransportVideo::SendAVD(const AVDSlice* constSlice, uint16_t payloadLength) {
  AVDSlice* slice = const_cast<AVDSlice*>(constSlice);
  if (!slice) return;
  if (payloadLength > kSlicePayloadMax || slice->dataNo == 0) {
    printf("SendAVD: slice no=%u with %u payload bytes refused\n", slice->dataNo, payloadLength);
    m_statRefused++;
    AVDSlice_Free(slice);
    return;
  }
  slice->payloadLen = payloadLength;
  {
    std::lock_guard<std::recursive_mutex> lock(m_sendQueueLock);
    size_t unconfirmed;
    {
      std::lock_guard<std::mutex> retx(m_retransmitLock);
      unconfirmed = m_mapUnconfirmedVS.size();
    }
    if (m_mapSendVS.size() + unconfirmed >= kFerritMaxHeldSlices || m_mapSendVS.count(slice->dataNo)) {
      if (DropLogged(m_statRefused))
        printf("SendAVD: slice no=%u refused, %zu slices held\n", slice->dataNo,
               m_mapSendVS.size() + unconfirmed);
      AVDSlice_Free(slice);
      return;
    }
    SendNode* node = new SendNode{slice, payloadLength, slice->dataNo, 0};
    const uint32_t span = (m_nLastQueuedNo - m_nConfirmedNo.load()) * kSliceAccountSize;
    if (span > m_nWindowLength.load() && !m_bBlocked) {
      if (m_pipeId == 1) {
        if (m_nDeskType == 0) m_bBlocked = true;
      } else {
        // Told under the lock, so that a notice of the window freeing can never overtake it.
        Notify(0);
        m_bBlocked = true;
      }
    }
    m_mapSendVS.emplace(node->no, node);
    m_nLastQueuedNo = node->no;
    m_bSendIdle.store(false);
    m_sendEvent.Set();
  }
}

bool CTransportVideo::SendStep() {
  RetransmitStep();
  SendNode* node = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_sendQueueLock);
    if (m_mapSendVS.empty()) {
      m_sendEvent.Reset();
      m_bSendIdle.store(true);
      // Retransmissions marked meanwhile must not wait for the next queued slice.
      std::lock_guard<std::mutex> retx(m_retransmitLock);
      if (!m_mapSendRetransmitVS.empty() || !m_mapRetransmitNoticeVS.empty()) m_sendEvent.Set();
      return false;
    }
    auto it = m_mapSendVS.begin();
    node = it->second;
    m_mapSendVS.erase(it);
    __atomic_store_n(&g_kp_send_list_size, static_cast<int>(m_mapSendVS.size()), __ATOMIC_RELAXED);
  }
  {
    std::lock_guard<std::mutex> retx(m_retransmitLock);
    __atomic_store_n(&g_kp_uncomfirm_size, static_cast<int>(m_mapUnconfirmedVS.size()), __ATOMIC_RELAXED);
  }
  AVDSlice* slice = node->slice;
  slice->nodeId = m_nodeId.load();
  slice->pipeFlags = static_cast<uint8_t>((slice->pipeFlags & 0x0F) | (m_pipeId << 4));
  SendToNet(slice, node->length);
  m_statSent++;
  m_nLastRemaining = slice->remaining;
  m_nLastSentNo.store(node->no);
  if (m_pipeId == 1 && (slice->pipeFlags & kSliceFlagNotify) && m_nLastRemaining == 0) {
    Notify(2);
    m_nLastRemaining = 1000;
  }
  node->sendCount = 1;
  std::lock_guard<std::mutex> retx(m_retransmitLock);
  if (m_bHaveConfirmed && SeqLessEq(node->no, m_nConfirmedNo.load())) {
    // The peer's report confirmed it while it was on its way.
    AVDSlice_Free(node->slice);
    delete node;
    return true;
  }
  auto res = m_mapUnconfirmedVS.emplace(node->no, node);
  if (!res.second) {
    // A number the caller used twice: keep the newer slice.
    if (res.first->second != node) {
      m_mapSendRetransmitVS.erase(node->no);
      AVDSlice_Free(res.first->second->slice);
      delete res.first->second;
      res.first->second = node;
    }
  }
  return true;
}

void CTransportVideo::RetransmitStep() {
  // The slices are copied under the lock and handed to the network outside it: the network may
  // block (pacing, a full socket), and the report, request and queueing paths all need this lock.
  struct Resend {
    AVDSlice* copy;
    uint16_t length;
  };
  std::vector<Resend> out;
  std::vector<std::pair<uint32_t, uint8_t>> counts;
  {
    std::lock_guard<std::mutex> lock(m_retransmitLock);
    if (m_mapSendRetransmitVS.empty()) return;
    if (m_mapSendRetransmitVS.size() > 300)
      printf("----------------------------&&&&&&&&&&&& the m_mapSendRetransmitVS size is %zu\n",
             m_mapSendRetransmitVS.size());
    const uint32_t confirmed = m_nConfirmedNo.load();
    const uint16_t nodeId = m_nodeId.load();
    out.reserve(m_mapSendRetransmitVS.size());
    counts.reserve(m_mapSendRetransmitVS.size());
    for (auto& kv : m_mapSendRetransmitVS) {
      SendNode* node = kv.second;
      if (SeqLess(confirmed, node->no)) {
        node->sendCount = node->sendCount < 255 ? static_cast<uint8_t>(node->sendCount + 1) : 255;
        node->slice->nodeId = nodeId;
        node->slice->type = kSliceRetransmitData;
        if (AVDSlice* copy = AVDSlice_Clone(*node->slice)) out.push_back(Resend{copy, node->length});
      }
      counts.emplace_back(kv.first, node->sendCount);
    }
    m_mapSendRetransmitVS.clear();
  }
  for (const Resend& r : out) {
    SendToNet(r.copy, r.length);
    m_statRetransmitted++;
    AVDSlice_Free(r.copy);
  }
  // Recorded once they are on their way, so that no report or notice names a retransmission the
  // peer cannot have had yet. A number confirmed meanwhile needs no notice.
  std::lock_guard<std::mutex> lock(m_retransmitLock);
  const bool confirmedAny = m_bHaveConfirmed;
  const uint32_t confirmed = m_nConfirmedNo.load();
  for (const auto& c : counts) {
    if (confirmedAny && SeqLessEq(c.first, confirmed)) continue;
    m_mapRetransmittedVS[c.first] = c.second;
    m_mapRetransmitNoticeVS[c.first] = c.second;
  }
}

void CTransportVideo::SendRetransmitNotice() {
  AVDSlice* slice = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_retransmitLock);
    if (m_mapRetransmitNoticeVS.empty()) return;
    slice = AVDSlice_Alloc();
    if (!slice) return;
    DataNoMap packed;
    auto it = m_mapRetransmitNoticeVS.begin();
    while (it != m_mapRetransmitNoticeVS.end() && packed.size() < 255) {
      packed.emplace(it->first, it->second);
      it = m_mapRetransmitNoticeVS.erase(it);
    }
    slice->type = kSliceRetransmitNotice;
    DetList_PackNotice(*slice, 0, packed);
    slice->nodeId = m_nodeId.load();
  }
  slice->pipeFlags = static_cast<uint8_t>(m_pipeId << 4);
  SendToNet(slice, slice->payloadLen);
  AVDSlice_Free(slice);
}

void CTransportVideo::MarkForRetransmit(uint32_t no, uint8_t count) {
  // Caller holds m_retransmitLock.
  auto it = m_mapSendRetransmitVS.find(no);
  if (it != m_mapSendRetransmitVS.end()) return;  // marked already; a higher count adds nothing
  auto u = m_mapUnconfirmedVS.find(no);
  if (u == m_mapUnconfirmedVS.end()) return;
  SendNode* node = u->second;
  if (count + 1 <= node->sendCount) return;  // count not above send count - 1
  if (count > node->sendCount) node->sendCount = count;
  m_mapSendRetransmitVS.emplace(no, node);
}

void CTransportVideo::OnRecvRequest(AVDSlice* slice) {
  DataNoMap requests;
  uint32_t n = 0;
  if (slice->payloadLen <= kSlicePayloadMax) n = DetList_Unpack(slice->payload, requests, slice->payloadLen);
  AVDSlice_Free(slice);
  if (n == 0) {
    if (DropLogged(m_statDropped)) printf("req is empty_tr\n");
    return;
  }
  const uint32_t confirmed = m_nConfirmedNo.load();
  std::lock_guard<std::mutex> lock(m_retransmitLock);
  for (const auto& kv : requests)
    if (SeqLess(confirmed, kv.first)) MarkForRetransmit(kv.first, kv.second);
  if (!m_mapSendRetransmitVS.empty()) m_sendEvent.Set();
}

void CTransportVideo::OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo) {
  if (!ReportAllowed()) return;
  m_nConfirmedNo.store(recvMaxNo);
  // Confirmed slices are let go before the window is declared free, so that the memory held
  // never exceeds the window plus what the caller queued before it was told.
  OnConfirmed(recvMaxNo);
  {
    std::lock_guard<std::recursive_mutex> lock(m_sendQueueLock);
    const uint32_t queued = static_cast<uint32_t>(m_mapSendVS.size()) * kSliceAccountSize;
    if (m_nLastQueuedNo - recvMaxNo < 30 && queued < m_nWindowLength.load() / 5 && m_bBlocked) {
      m_bBlocked = false;
      if (m_pipeId != 1) Notify(1);
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_retransmitLock);
    for (const auto& kv : dropList)
      if (SeqLess(recvMaxNo, kv.first)) MarkForRetransmit(kv.first, kv.second);
    if (!m_mapSendRetransmitVS.empty()) m_sendEvent.Set();
  }
  if (!retransmitList.empty()) OnRetransmitNotice(retransmitList);
}

void CTransportVideo::OnConfirmed(uint32_t no) {
  std::lock_guard<std::mutex> lock(m_retransmitLock);
  m_bHaveConfirmed = true;
  while (!m_mapSendRetransmitVS.empty() && SeqLessEq(m_mapSendRetransmitVS.begin()->first, no))
    m_mapSendRetransmitVS.erase(m_mapSendRetransmitVS.begin());
  while (!m_mapRetransmittedVS.empty() && SeqLessEq(m_mapRetransmittedVS.begin()->first, no))
    m_mapRetransmittedVS.erase(m_mapRetransmittedVS.begin());
  while (!m_mapRetransmitNoticeVS.empty() && SeqLessEq(m_mapRetransmitNoticeVS.begin()->first, no))
    m_mapRetransmitNoticeVS.erase(m_mapRetransmitNoticeVS.begin());
  while (!m_mapUnconfirmedVS.empty() && SeqLessEq(m_mapUnconfirmedVS.begin()->first, no)) {
    SendNode* node = m_mapUnconfirmedVS.begin()->second;
    m_mapUnconfirmedVS.erase(m_mapUnconfirmedVS.begin());
    AVDSlice_Free(node->slice);
    delete node;
  }
}

uint32_t CTransportVideo::GetSendMaxDataNo() {
  return m_bSendIdle.load() ? m_nLastSentNo.load() : 0;
}

uint32_t CTransportVideo::GetBytesInVideoSendQue() {
  std::lock_guard<std::recursive_mutex> lock(m_sendQueueLock);
  return static_cast<uint32_t>(m_mapSendVS.size()) * kSliceAccountSize;
}

void CTransportVideo::GetDataRetransmitList(DataNoMap& out) {
  out.clear();
  std::lock_guard<std::mutex> lock(m_retransmitLock);
  for (const auto& kv : m_mapRetransmittedVS)
    out.emplace(kv.first, kv.second);
}

uint32_t CTransportVideo::GetHeldSliceCount() {
  std::lock_guard<std::recursive_mutex> lock(m_sendQueueLock);
  std::lock_guard<std::mutex> retx(m_retransmitLock);
  return static_cast<uint32_t>(m_mapSendVS.size() + m_mapUnconfirmedVS.size());
}

bool CTransportVideo::IsBlocked() {
  std::lock_guard<std::recursive_mutex> lock(m_sendQueueLock);
  return m_bBlocked;
}

// ---------------------------------------------------------------- receiving half

void CTransportVideo::OnData(AVDSlice* slice) {
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    if (m_recvQueue.size() >= kFerritRecvWindow) {
      m_statDropped++;
      AVDSlice_Free(slice);
      return;
    }
    m_recvQueue.push_back(RecvEntry{slice, slice->payloadLen});
  }
  m_recvEvent.Set();
}

void CTransportVideo::OnRetransmittedData(AVDSlice* slice) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    m_mapRecvRequestVS.erase(slice->dataNo);
  }
  OnData(slice);
}

void CTransportVideo::OnStartCommand(const AVDSlice& slice) {
  const uint8_t command = slice.pipeFlags;
  if (command > 1) {
    if (DropLogged(m_logBadHandshake)) printf("get the wrong command %d\n", command);
    return;
  }
  uint32_t first0 = 0, first1 = 0;
  if (!DetList_ParseHandshake(slice, first0, first1)) {
    if (DropLogged(m_logBadHandshake)) printf("handshake with %u payload bytes ignored\n", slice.payloadLen);
    return;
  }
  uint32_t nQuad0;
  if (m_pipeId == 0) {
    nQuad0 = first0;
  } else if (m_pipeId == 1) {
    nQuad0 = first1;
  } else {
    printf("can't find the type %d\n", m_pipeId);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(m_recvLock);
  if (m_bSetFirstSliceNo.load()) {
    if (DropLogged(m_logRepeatedHandshake))
      printf("true mode nQuad_0::%u, m_nLatestVSNoSubmitted::%u \n", nQuad0, m_nLatestVSNoSubmitted);
    return;
  }
  if (nQuad0 > m_nLatestVSNoSubmitted) m_nLatestVSNoSubmitted = nQuad0 - 1;
  m_bSetFirstSliceNo.store(true);
  printf("false mode nQuad_0::%u, m_nLatestVSNoSubmitted::%u \n", nQuad0, m_nLatestVSNoSubmitted);
}

void CTransportVideo::DropSettledRequests() {
  // With nothing buffered no number below the delivery point is missing. Numbers above it are
  // requests for the stream's tail (from the peer's highest number) and stay outstanding, so that
  // every report asks for them again until they arrive.
  while (!m_mapRecvRequestVS.empty() && SeqLessEq(m_mapRecvRequestVS.begin()->first, m_nLatestVSNoSubmitted))
    m_mapRecvRequestVS.erase(m_mapRecvRequestVS.begin());
}

void CTransportVideo::TrimRequested(uint32_t upTo) {
  while (!m_listRequestedVS.empty() && SeqLessEq(*m_listRequestedVS.begin(), upTo))
    m_listRequestedVS.erase(m_listRequestedVS.begin());
}

void CTransportVideo::SubmitRecvSlices() {
  uint32_t oldTop = 0;
  bool hadTop = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (!m_mapRecvVS.empty()) {
      oldTop = m_mapRecvVS.rbegin()->first;
      hadTop = true;
    }
  }
  std::list<uint32_t> arrivals;
  uint32_t taken = 0;
  bool more = false;
  // Slices are taken from the queue a batch at a time (one lock for the batch); what this step
  // does not take goes back to the front of the queue.
  std::vector<RecvEntry> batch;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    const size_t n = std::min<size_t>(m_recvQueue.size(), 2 * kRecvBatch);
    batch.assign(m_recvQueue.begin(), m_recvQueue.begin() + n);
    m_recvQueue.erase(m_recvQueue.begin(), m_recvQueue.begin() + n);
    more = !m_recvQueue.empty();
  }
  size_t i = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    while (i < batch.size()) {
      const RecvEntry e = batch[i++];
      ++taken;
      AVDSlice* s = e.slice;
      const uint32_t no = s->dataNo;
      if (!m_bSetFirstSliceNo.load() && !TakeUnsyncedSlice(s)) continue;
      if (!SeqLess(m_nLatestVSNoSubmitted, no)) {
        m_statDuplicate++;
        AVDSlice_Free(s);
        continue;
      }
      if (no - m_nLatestVSNoSubmitted > kFerritRecvWindow) {
        if (DropLogged(m_statDropped))
          printf("drop slice no=%u beyond the receive window at %u (%llu dropped)\n", no,
                 m_nLatestVSNoSubmitted, static_cast<unsigned long long>(m_statDropped.load()));
        AVDSlice_Free(s);
        continue;
      }
      if (hadTop && SeqLess(no, oldTop)) arrivals.push_back(no);
      if (!m_bHaveMaxRecv || SeqLess(m_nMaxRecvNo, no)) {
        m_nMaxRecvNo = no;
        m_bHaveMaxRecv = true;
      } else if (SeqLess(no, m_nMaxRecvNo) && s->type == kSliceData) {
        const uint32_t d = m_nMaxRecvNo - no;
        if (d > m_nReorderDistance) m_nReorderDistance = d < 1 ? d : 1;
      }
      if (m_mapRecvVS.count(no)) {
        m_statDuplicate++;
        AVDSlice_Free(s);
        continue;
      }
      m_mapRecvVS.emplace(no, e);
      m_skipIndex.Insert(no, IsKeyFirst(*s), s->remaining);
      if (taken > kRecvBatch) break;
    }
  }
  if (i < batch.size()) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_recvQueue.insert(m_recvQueue.begin(), batch.begin() + i, batch.end());
    more = true;
  }
  // A long burst is taken in batches; the rest is taken by the next pass at once.
  if (more) m_recvEvent.Set();
  if (!m_bSetFirstSliceNo.load()) return;

  uint32_t delivered;
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (m_mapRecvVS.empty()) {
      DropSettledRequests();
      return;
    }
    // Deliverable slices go first, so that a skip only ever jumps over real gaps.
    delivered = DeliverInOrder();
    if (m_bSkipAllowed.load() && !m_mapRecvVS.empty() && FindSkipTarget()) {
      // Skip-ahead is short; it runs here rather than on a thread of its own.
      if (SkipAheadLocked()) delivered = DeliverInOrder();
    }
  }
  UpdateMissing(arrivals, oldTop, hadTop, delivered);
}

// The first buffered key frame whose slices are all buffered (kept by the index as slices come
// and go, so that the search costs the same however much is buffered).
bool CTransportVideo::FindSkipTarget() {
  uint32_t target;
  if (!m_skipIndex.First(&target)) return false;
  m_nSkipTarget = target;
  return true;
}

void CTransportVideo::EraseRecvFront() {
  auto it = m_mapRecvVS.begin();
  const AVDSlice* s = it->second.slice;
  m_skipIndex.EraseFront(it->first, IsKeyFirst(*s), s->remaining);
  m_mapRecvVS.erase(it);
}

uint64_t CTransportVideo::SkipSearchWork() {
  std::lock_guard<std::recursive_mutex> lock(m_recvLock);
  return m_skipIndex.Work();
}

bool CTransportVideo::SkipAheadLocked() {
  const uint32_t target = m_nSkipTarget;
  if (m_mapRecvVS.empty() || !m_mapRecvVS.count(target)) return false;
  while (!m_mapRecvVS.empty() && SeqLess(m_mapRecvVS.begin()->first, target)) {
    AVDSlice* s = m_mapRecvVS.begin()->second.slice;
    EraseRecvFront();
    AVDSlice_Free(s);
  }
  if (SeqLess(m_nLatestVSNoSubmitted, target)) {
    m_nLatestVSNoSubmitted = target - 1;
    while (!m_mapRecvRequestVS.empty() && SeqLess(m_mapRecvRequestVS.begin()->first, target))
      m_mapRecvRequestVS.erase(m_mapRecvRequestVS.begin());
    TrimRequested(m_nLatestVSNoSubmitted);
  }
  return true;
}

void CTransportVideo::SkipAhead() {
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (!SkipAheadLocked()) return;
  }
  // Delivery from the new point happens on the receive thread.
  m_recvEvent.Set();
}

uint32_t CTransportVideo::DeliverInOrder() {
  while (!m_mapRecvVS.empty() && m_mapRecvVS.begin()->first == SeqNext(m_nLatestVSNoSubmitted)) {
    auto it = m_mapRecvVS.begin();
    AVDSlice* s = it->second.slice;
    m_nLatestVSNoSubmitted = it->first;
    EraseRecvFront();
    m_statDelivered++;
    if (m_composeFn)
      m_composeFn(m_composeCtx, s);
    else
      AVDSlice_Free(s);
  }
  TrimRequested(m_nLatestVSNoSubmitted);
  return m_nLatestVSNoSubmitted;
}

void CTransportVideo::UpdateMissing(const std::list<uint32_t>& arrivals, uint32_t oldTop, bool hadTop,
                                    uint32_t delivered) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (m_mapRecvVS.empty()) {
      DropSettledRequests();
      return;
    }
    const uint32_t top = m_mapRecvVS.rbegin()->first;
    uint32_t start = hadTop ? oldTop : SeqNext(delivered);
    if (SeqLess(start, SeqNext(delivered))) start = SeqNext(delivered);
    auto pos = m_mapRecvVS.lower_bound(start);
    std::vector<uint32_t> gaps;
    for (uint32_t n = start; SeqLessEq(n, top); n = SeqNext(n)) {
      if (pos != m_mapRecvVS.end() && pos->first == n)
        ++pos;
      else
        gaps.push_back(n);
      if (n == top) break;
    }
    for (uint32_t a : arrivals)
      m_mapRecvRequestVS.erase(a);
    while (!m_mapRecvRequestVS.empty() && SeqLessEq(m_mapRecvRequestVS.begin()->first, delivered))
      m_mapRecvRequestVS.erase(m_mapRecvRequestVS.begin());
    for (uint32_t g : gaps)
      m_mapRecvRequestVS.emplace(g, 0);
  }
  RequestMissing();
}

void CTransportVideo::RequestMissing() {
  DataNoMap out;
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    if (m_mapRecvVS.empty()) return;
    const uint32_t top = m_mapRecvVS.rbegin()->first;
    // Only numbers more than the reorder distance below the top qualify; they come first in the
    // map, so the walk ends at the first that does not (tail requests above the top are never
    // visited).
    for (auto& kv : m_mapRecvRequestVS) {
      const int32_t d = static_cast<int32_t>(top - kv.first);
      if (d <= static_cast<int32_t>(m_nReorderDistance)) break;
      if (m_listRequestedVS.count(kv.first)) continue;
      kv.second = CountUp(kv.second);
      out.emplace(kv.first, kv.second);
      m_listRequestedVS.insert(kv.first);
    }
  }
  if (!out.empty()) SendRequests(out);
}

void CTransportVideo::OnPeerMaxDataNo(uint32_t peerMax) {
  m_recvEvent.Set();
  DataNoMap out;
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    // Before synchronisation every data slice is freed, so asking for one is pointless.
    if (!m_bSetFirstSliceNo.load()) return;
    uint32_t n = SeqNext(m_nLatestVSNoSubmitted);
    if (!m_mapRecvVS.empty()) {
      // The sender has gone idle: no later slice will come to show that a number waiting for
      // reordering is missing, so every known gap (all below the top) is asked for now.
      const uint32_t top = m_mapRecvVS.rbegin()->first;
      for (auto& kv : m_mapRecvRequestVS) {
        if (!SeqLess(kv.first, top)) break;
        if (kv.second != 0 || m_listRequestedVS.count(kv.first)) continue;
        kv.second = 1;
        out.emplace(kv.first, 1);
        m_listRequestedVS.insert(kv.first);
      }
      n = SeqNext(top);
    }
    // The tail: numbers up to the peer's highest (at most one receive window beyond the delivery
    // point) that never arrived. One still outstanding is asked for again by every report's drop
    // list. The walk runs beside the request map, so numbers asked for already cost no lookup.
    auto it = m_mapRecvRequestVS.lower_bound(n);
    for (; SeqLessEq(n, peerMax) && n - m_nLatestVSNoSubmitted <= kFerritRecvWindow; n = SeqNext(n)) {
      if (it != m_mapRecvRequestVS.end() && it->first == n) {
        ++it;
        continue;
      }
      m_mapRecvRequestVS.emplace_hint(it, n, 1);
      out.emplace_hint(out.end(), n, 1);
      m_listRequestedVS.insert(n);
    }
  }
  if (!out.empty()) SendRequests(out);
}

void CTransportVideo::OnRetransmitNotice(const DataNoMap& notice) {
  DataNoMap out;
  {
    std::lock_guard<std::recursive_mutex> lock(m_recvLock);
    for (const auto& kv : notice) {
      auto it = m_mapRecvRequestVS.find(kv.first);
      if (it == m_mapRecvRequestVS.end()) continue;
      const uint8_t k = it->second;
      const uint8_t s = kv.second;
      if (k == s || (k != 0 && k < s)) {
        const uint8_t next = k == s ? CountUp(k) : CountUp(s);
        it->second = next;
        out.emplace(kv.first, next);
      }
    }
  }
  if (!out.empty()) SendRequests(out);
}

void CTransportVideo::SendRequests(const DataNoMap& requests) {
  std::list<AVDSlice*> slices;
  DetList_BuildSlices(requests, m_nodeId.load(), slices);
  if (slices.empty()) printf("warning\n");
  for (AVDSlice* s : slices) {
    if (s->payloadLen == 0) printf("the leng is zero ,sliceno is \n");
    s->pipeFlags = static_cast<uint8_t>(m_pipeId << 4);
    SendToNet(s, s->payloadLen);
    m_statRequests++;
    AVDSlice_Free(s);
  }
}

uint32_t CTransportVideo::GetRecvMaxDataNo() {
  std::lock_guard<std::recursive_mutex> lock(m_recvLock);
  return m_nLatestVSNoSubmitted;
}

void CTransportVideo::GetDataDropList(DataNoMap& out) {
  out.clear();
  std::lock_guard<std::recursive_mutex> lock(m_recvLock);
  for (const auto& kv : m_mapRecvRequestVS)
    if (kv.second != 0) out.emplace(kv.first, kv.second);
}

uint32_t CTransportVideo::ReorderDistance() {
  std::lock_guard<std::recursive_mutex> lock(m_recvLock);
  return m_nReorderDistance;
}

}  // namespace ferrit
