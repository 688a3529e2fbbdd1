/*
 * Numbers and flags the slices of outgoing frames, and rebuilds incoming frames from those
 * numbers. SendRawAVD works on the caller's thread under the send lock. On the way back, Enqueue
 * only queues a slice and wakes the submit thread, which it starts on demand; that thread runs
 * DrainRecvQueue, TakeSlice and AssembleAndDeliver up to the application callback. The frame being
 * joined has no lock of its own, so Stop and the destructor join the thread before they clear it.
 */
#include "compose_desktop.h"

#include <cstdio>
#include <cstring>

namespace mosaik {

namespace {
std::mutex g_sliceSizeLock;
uint32_t g_sliceSize = kMosaikDefaultSliceSize;

// Zero is left out when the numbers wrap: 0xFFFFFFFF is followed by 1. A counter of 0 therefore
// means that no number was given out yet.
inline uint32_t NextNo(uint32_t n) {
  return n == 0xFFFFFFFFu ? 1u : n + 1u;
}
}  // namespace

uint32_t GetSliceSize() {
  std::lock_guard<std::mutex> lock(g_sliceSizeLock);
  return g_sliceSize;
}

// The upper bound keeps every chunk within a slice's payload array, into which SendRawAVD copies
// without a further check.
bool SetSliceSize(uint32_t size) {
  if (size == 0 || size > kSlicePayloadMax) {
    printf("slice size %u refused (1..%u)\n", size, kSlicePayloadMax);
    return false;
  }
  std::lock_guard<std::mutex> lock(g_sliceSizeLock);
  g_sliceSize = size;
  return true;
}

// The last chunk takes the rest: 3000 bytes at size 1200 give (0,1200), (1200,1200), (2400,600),
// while 2400 bytes give just two chunks. A zero length or size gives none.
std::vector<std::pair<uint32_t, uint32_t>> SplitFrame(uint32_t length, uint32_t sliceSize) {
  std::vector<std::pair<uint32_t, uint32_t>> chunks;
  const uint32_t s = sliceSize & 0xFFFF;
  if (s == 0 || length == 0) return chunks;
  const uint32_t n = length / s;
  chunks.reserve(n + 1);
  for (uint32_t k = 0; k < n; ++k)
    chunks.emplace_back(k * s, s);
  if (length % s) chunks.emplace_back(n * s, length % s);
  return chunks;
}

void CComposeAnimator::SetCallbackForAppLayer(void* ctx, AppLayerFunc fn) {
  std::lock_guard<std::mutex> lock(m_appLock);
  m_appCtx = ctx;
  m_appFn = fn;
}

CComposeDesktop::CComposeDesktop() {}

CComposeDesktop::~CComposeDesktop() {
  m_stopped.store(true);
  JoinSubmitThread();
  DiscardPending();
  std::lock_guard<std::mutex> lock(m_queueLock);
  for (AVDSlice* s : m_recvQueue)
    AVDSlice_Free(s);
  m_recvQueue.clear();
}

// Only lifts the stop; the submit thread starts with the next slice that Enqueue accepts. A new
// object is not stopped, so it works even before the first Start.
void CComposeDesktop::Start() {
  m_stopped.store(false);
}

void CComposeDesktop::JoinSubmitThread() {
  std::lock_guard<std::mutex> lock(m_threadLock);
  if (!m_submitThread.joinable()) return;
  {
    // The exit request is set under the queue lock so that the thread cannot miss it between
    // testing m_wakeFlag and going to sleep.
    std::lock_guard<std::mutex> q(m_queueLock);
    m_threadExit.store(true);
    m_wakeFlag = true;
  }
  m_wake.notify_one();
  m_submitThread.join();
  m_submitThread = std::thread();
  // Cleared after the join, or a thread started later would exit at its first wake.
  m_threadExit.store(false);
}

void CComposeDesktop::Stop() {
  // Must come first: from here on Enqueue frees what it is given and starts no new thread, so the
  // join below is final until Start.
  m_stopped.store(true);
  JoinSubmitThread();
  {
    std::lock_guard<std::mutex> lock(m_sendLock);
    // The next run numbers its slices from 1 again.
    m_sliceNo = 0;
  }
  DiscardPending();
  m_lastNo = 0;
  std::lock_guard<std::mutex> lock(m_queueLock);
  for (AVDSlice* s : m_recvQueue)
    AVDSlice_Free(s);
  m_recvQueue.clear();
}

bool CComposeDesktop::SendRawAVD(const char* frame, uint32_t length, enTVP_X264_TYPE type,
                                 unsigned char flag) {
  if (m_stopped.load()) return false;
  CP2PTransport* transport = m_transport.load();
  if (!transport || !frame || length == 0) return false;
  // Held until the last slice is handed over, so frames sent from several threads cannot mix their
  // numbers; the receiver joins only consecutive ones.
  std::lock_guard<std::mutex> lock(m_sendLock);
  const auto chunks = SplitFrame(length, GetSliceSize());
  if (chunks.empty()) return false;
  // Index, remaining and the loop counter are 16 bits wide; a count of 65536 would be cut to 0.
  if (chunks.size() > kMosaikMaxSlicesPerFrame) {
    printf("frame of %u bytes needs %zu slices, refused\n", length, chunks.size());
    return false;
  }
  // Checked for the whole frame before a number is used, so a refusal leaves no gap in the
  // numbering.
  if (transport->GetHeldSliceCount() + chunks.size() > kFerritMaxHeldSlices) {
    printf("frame of %u bytes refused, the transport holds too many slices\n", length);
    return false;
  }
  const uint16_t count = static_cast<uint16_t>(chunks.size());
  for (uint16_t i = 0; i < count; ++i) {
    AVDSlice* s = AVDSlice_Alloc();
    if (!s) return false;
    m_sliceNo = NextNo(m_sliceNo);
    s->dataNo = m_sliceNo;
    s->index = i;
    // Counts down to 0 on the last slice, which tells the receiver that the frame is complete:
    // three slices carry 2, 1, 0.
    s->remaining = static_cast<uint16_t>(count - 1 - i);
    s->type = kSliceData;
    std::memcpy(s->payload, frame + chunks[i].first, chunks[i].second);
    s->payloadLen = static_cast<uint16_t>(chunks[i].second);
    uint8_t flags = 0;
    if (type == E_X264) flags |= kSliceFlagKeyFrame;
    if (i == 0) flags |= kSliceFlagFirst;
    if (flag == 1) flags |= kSliceFlagNotify;
    if (i == 0 && type == E_UNKOWN) flags |= kSliceFlagType2;
    s->pipeFlags = flags;
    const uint16_t len = s->payloadLen;
    transport->SendAVD(s, len);
  }
  m_framesSent++;
  return true;
}

void CComposeDesktop::OnRecvDesktop(void* ctx, const AVDSlice* slice) {
  static_cast<CComposeDesktop*>(ctx)->Enqueue(const_cast<AVDSlice*>(slice));
}

void CComposeDesktop::Enqueue(AVDSlice* slice) {
  if (!slice) return;
  if (m_stopped.load()) {
    AVDSlice_Free(slice);
    return;
  }
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_queueLock);
    m_recvQueue.push_back(slice);
    // If the flag is already set, a wake is still pending and its drain will also find this slice.
    wake = !m_wakeFlag;
    m_wakeFlag = true;
  }
  {
    std::lock_guard<std::mutex> lock(m_threadLock);
    // Stop sets m_stopped before it takes this lock, so testing it again here keeps a late slice
    // from starting a thread after Stop has joined. If creation fails, the slice stays queued and
    // the next one tries again.
    if (!m_submitThread.joinable() && !m_stopped.load()) {
      try {
        m_submitThread = std::thread(&CComposeDesktop::SubmitThreadProc, this);
      } catch (...) {
        printf("Creating Submit Desktop Thread failed. <CComposeDesktop::OnRecvDesktop>\n");
      }
    }
  }
  if (wake) m_wake.notify_one();
}

void CComposeDesktop::SubmitThreadProc() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(m_queueLock);
      m_wake.wait(lock, [this] { return m_wakeFlag; });
      // Cleared before the drain: a slice queued meanwhile sets it again and brings another pass.
      m_wakeFlag = false;
      if (m_threadExit.load()) return;
    }
    DrainRecvQueue();
  }
}

void CComposeDesktop::DrainRecvQueue() {
  for (;;) {
    AVDSlice* s;
    {
      std::lock_guard<std::mutex> lock(m_queueLock);
      // On exit the remaining slices stay queued, for Stop or the destructor to free.
      if (m_recvQueue.empty() || m_threadExit.load()) return;
      s = m_recvQueue.front();
      m_recvQueue.pop_front();
    }
    // Runs without the queue lock, so a slow application callback does not block the transport in
    // Enqueue.
    TakeSlice(s);
  }
}

void CComposeDesktop::DiscardPending() {
  m_slicesDiscarded += m_pending.size();
  for (AVDSlice* s : m_pending)
    AVDSlice_Free(s);
  m_pending.clear();
}

void CComposeDesktop::TakeSlice(AVDSlice* s) {
  const uint32_t no = s->dataNo;
  // A frame being joined must be continued by the next number with the next index; a jump in
  // the numbering or a slice of another frame leaves it unfinishable, and it is discarded.
  if (!m_pending.empty()) {
    const AVDSlice* prev = m_pending.back();
    // After number 7 with index 1 and remaining 1, only number 8 with index 2, remaining 0 and no
    // first flag continues the frame.
    const bool continues = no == NextNo(prev->dataNo) && s->index == prev->index + 1 &&
                           prev->remaining != 0 && s->remaining == prev->remaining - 1 &&
                           !(s->pipeFlags & kSliceFlagFirst);
    if (!continues) {
      printf("discard an unfinished frame of %zu slices before slice %u\n", m_pending.size(), no);
      DiscardPending();
    }
  }
  m_lastNo = no;
  if (m_pending.empty() && (s->index != 0 || !(s->pipeFlags & kSliceFlagFirst))) {
    // The start of this frame never reached us (skipped or lost): it cannot be joined.
    m_slicesDiscarded++;
    AVDSlice_Free(s);
    return;
  }
  m_pending.push_back(s);
  if (s->remaining == 0) AssembleAndDeliver();
}

void CComposeDesktop::AssembleAndDeliver() {
  size_t length = 0;
  for (const AVDSlice* s : m_pending)
    length += s->payloadLen;
  m_frame.resize(length);
  size_t pos = 0;
  for (const AVDSlice* s : m_pending) {
    std::memcpy(m_frame.data() + pos, s->payload, s->payloadLen);
    pos += s->payloadLen;
  }
  // Read now, because the loop below frees the slices.
  const unsigned short nodeId = m_pending.back()->nodeId;
  for (AVDSlice* s : m_pending)
    AVDSlice_Free(s);
  m_pending.clear();
  {
    // Held during the call, so once SetCallbackForAppLayer returns the old callback is no longer
    // running. The callback itself must not call that method, as the mutex is not recursive.
    std::lock_guard<std::mutex> lock(m_appLock);
    if (m_appFn) {
      const unsigned int len = static_cast<unsigned int>(length);
      m_appFn(m_appCtx, m_frame.data(), len, nodeId);
    }
  }
  m_framesDelivered++;
  // From the first delivered frame on, the transport waits for missing slices instead of
  // skipping ahead to a key frame.
  if (CP2PTransport* t = m_transport.load()) t->setDeleteFlag(false);
  // The buffer is reused from frame to frame, but one grown past 1 MiB is given back; clear()
  // would keep its memory.
  if (m_frame.capacity() > (1u << 20)) std::vector<char>().swap(m_frame);
}

ComposeStats CComposeDesktop::Stats() {
  ComposeStats st;
  st.framesSent = m_framesSent.load();
  st.framesDelivered = m_framesDelivered.load();
  st.slicesDiscarded = m_slicesDiscarded.load();
  return st;
}

}  // namespace mosaik
