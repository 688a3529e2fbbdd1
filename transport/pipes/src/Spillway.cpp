/*
 * Sends each accepted frame as a single numbered slice and passes each accepted incoming slice
 * straight to the callbacks, with no queue, thread or resending of its own. SendData fills one
 * shared slice under sendLock and calls the network callback on the caller's thread, while
 * OnRecvData runs the application callbacks on the delivering thread and then frees the slice.
 * Start must come first: until then sends are refused and incoming slices are freed unseen. The
 * loss-report and window methods are empty, since nothing is kept for resending.
 */
#include "pipes/Spillway.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

struct CSpillway::Impl {
  std::mutex sendLock;
  void* sliceCtx = nullptr;
  ComposeLayerFunc sliceFn = nullptr;
  void* frameCtx = nullptr;
  AppLayerFunc frameFn = nullptr;
  void* netCtx = nullptr;
  SendToNetFunc netFn = nullptr;
  std::atomic<uint16_t> nodeId{0};
  std::atomic<uint8_t> pipeId{0};
  std::atomic<bool> started{false};
  uint32_t lastNo = 0;  // guarded by sendLock
  std::atomic<uint32_t> lastSentNo{0};
  std::atomic<uint32_t> lastRecvNo{0};
  AVDSlice slice{};  // reused for every send, guarded by sendLock
};

CSpillway::CSpillway() : m_p(new Impl) {}
CSpillway::~CSpillway() = default;

void CSpillway::SetCallbackForAppLayer1(void* context, ComposeLayerFunc fn) {
  m_p->sliceCtx = context;
  m_p->sliceFn = fn;
}

void CSpillway::SetCallbackForAppLayer(void* context, AppLayerFunc fn) {
  m_p->frameCtx = context;
  m_p->frameFn = fn;
}

void CSpillway::SetCallBackForSendToNet(void* context, SendToNetFunc fn) {
  m_p->netCtx = context;
  m_p->netFn = fn;
}

bool CSpillway::SendData(const char* frame, const unsigned int& length, enTVP_X264_TYPE type,
                         unsigned char flag) {
  if (!m_p->started.load()) return false;
  // The upper bound keeps the memcpy below inside the payload and lets the casts to uint16_t hold
  // the full length. A frame refused here uses up no number.
  if (!frame || length == 0 || length > kSlicePayloadMax) {
    printf("spillway: frame of %u bytes refused (1..%u)\n", length, kSlicePayloadMax);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_p->sendLock);
  if (!m_p->netFn) return false;
  AVDSlice& s = m_p->slice;
  // Only the header is cleared. Old payload bytes past the new length may stay, because the length
  // given to netFn leaves them out.
  std::memset(&s, 0, kSliceHeaderSize);
  // Numbers run from 1 and wrap from 0xFFFFFFFF back to 1, so no slice is numbered 0.
  m_p->lastNo = m_p->lastNo == 0xFFFFFFFFu ? 1 : m_p->lastNo + 1;
  s.dataNo = m_p->lastNo;
  s.index = 0;
  s.remaining = 0;
  s.nodeId = m_p->nodeId.load();
  uint8_t flags = kSliceFlagFirst;
  if (type == E_X264) flags |= kSliceFlagKeyFrame;
  if (type == E_UNKOWN) flags |= kSliceFlagType2;
  if (flag == 1) flags |= kSliceFlagNotify;
  // The pipe id fills the high four bits and the flags the low ones: pipe 2 gives 0x20 plus its
  // flags.
  s.pipeFlags = static_cast<uint8_t>((m_p->pipeId.load() << 4) | flags);
  s.type = kSliceData;
  std::memcpy(s.payload, frame, length);
  s.payloadLen = static_cast<uint16_t>(length);
  // sendLock is still held, so the callback must not call SendData or Stop on this pipe, and must
  // copy whatever it needs after returning, as the next send overwrites the slice.
  m_p->netFn(m_p->netCtx, &s, static_cast<uint16_t>(length + kSliceHeaderSize), false);
  m_p->lastSentNo.store(s.dataNo);
  return true;
}

// Takes ownership of the slice on every path. The callbacks only borrow it for the length of the
// call.
void CSpillway::OnRecvData(AVDSlice* slice) {
  if (!slice) return;
  if (m_p->started.load() && slice->type == kSliceData && slice->payloadLen <= kSlicePayloadMax) {
    m_p->lastRecvNo.store(slice->dataNo);
    if (m_p->sliceFn) m_p->sliceFn(m_p->sliceCtx, slice);
    if (m_p->frameFn) {
      const unsigned int len = slice->payloadLen;
      const unsigned short node = slice->nodeId;
      m_p->frameFn(m_p->frameCtx, reinterpret_cast<const char*>(slice->payload), len, node);
    }
  }
  AVDSlice_Free(slice);
}

void CSpillway::OnRecvDetMsg(DataNoMap&, DataNoMap&, uint32_t) {}
uint32_t CSpillway::GetRecvMaxDataNo() {
  return m_p->lastRecvNo.load();
}
void CSpillway::GetDataDropList(DataNoMap& out) {
  out.clear();
}
void CSpillway::GetDataRetransmitList(DataNoMap& out) {
  out.clear();
}
void CSpillway::SetP2PMtu(const unsigned int&) {}
void CSpillway::setDeleteFlag(bool) {}
void CSpillway::SetMyNodeID(const uint16_t& nodeId) {
  m_p->nodeId.store(nodeId);
}
uint16_t CSpillway::GetMyNodeID() {
  return m_p->nodeId.load();
}
void CSpillway::SetPipeId(uint8_t pipeId) {
  m_p->pipeId.store(static_cast<uint8_t>(pipeId & 0x0F));
}
uint16_t CSpillway::GetPipeId() {
  return m_p->pipeId.load();
}

// Restarts numbering at 1 for the next send. Taking sendLock also waits for a send in progress to
// leave the network callback.
void CSpillway::Stop() {
  m_p->started.store(false);
  std::lock_guard<std::mutex> lock(m_p->sendLock);
  m_p->lastNo = 0;
}

void CSpillway::Start() {
  m_p->started.store(true);
}
void CSpillway::SetInitWindowLenth(uint32_t) {}
void CSpillway::SetDeskType(uint8_t) {}
uint32_t CSpillway::GetSendMaxDataNo() {
  return 0;
}
void CSpillway::SetCallBackDeltFunc(void*, DeleteFunc) {}
void CSpillway::ForceRecvData() {}
uint32_t CSpillway::GetBytesInVideoSendQue() {
  return 0;
}
