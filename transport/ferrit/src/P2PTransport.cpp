/*
 * Passes each public call on to one shared CTransportVideo engine, which does the queueing,
 * retransmission and in-order delivery. Start opens a gate flag and Stop closes it; SendAVD,
 * OnRecvData and OnRecvDetMsg check it first, while setters and queries reach the engine in either
 * state. Slices refused at the gate are still freed where the engine would have taken them over.
 */
#include "ferrit/P2PTransport.h"

#include <atomic>

#include "transport_video.h"

using ferrit::CTransportVideo;

class CTransportImpl {
 public:
  CTransportImpl() : m_engine(std::make_shared<CTransportVideo>()) {}
  std::atomic<bool> m_started{false};
  std::shared_ptr<CTransportVideo> m_engine;
};

namespace {
// Matches the types Dispatch frees or keeps. A handshake is only read there, so it stays with the
// caller, as does an unknown type.
bool TakesOwnership(uint8_t type) {
  return type == kSliceData || type == kSliceRetransmitRequest || type == kSliceRetransmitNotice ||
         type == kSliceRetransmitData || type == kSliceMaxDataNo;
}
}  // namespace

CP2PTransport::CP2PTransport() : m_pImpl(std::make_shared<CTransportImpl>()) {}
// Copies share the engine and the started flag, so stopping one handle stops them all.
CP2PTransport::CP2PTransport(const CP2PTransport& other) = default;
CP2PTransport& CP2PTransport::operator=(const CP2PTransport& other) = default;
CP2PTransport::~CP2PTransport() = default;

void CP2PTransport::SetCallBackForSendToNet(void* context, SendToNetFunc fn) {
  m_pImpl->m_engine->SetCallBackForSendToNet(context, fn);
}
void CP2PTransport::SetCallbackForComposeLayer(void* context, ComposeLayerFunc fn) {
  m_pImpl->m_engine->SetCallbackForComposeLayer(context, fn);
}
void CP2PTransport::SetCallbackNofifyFunc(void* context, NotifyFunc fn) {
  m_pImpl->m_engine->SetCallbackNofifyFunc(context, fn);
}
void CP2PTransport::SetCallBackDeltFunc(void* context, DeleteFunc fn) {
  m_pImpl->m_engine->SetCallBackDeltFunc(context, fn);
}
void CP2PTransport::SetMyNodeID(const uint16_t& nodeId) {
  m_pImpl->m_engine->SetMyNodeID(nodeId);
}
uint16_t CP2PTransport::GetMyNodeID() {
  return m_pImpl->m_engine->GetMyNodeID();
}
void CP2PTransport::SetPipeId(uint8_t pipeId) {
  m_pImpl->m_engine->SetPipeId(pipeId);
}
uint16_t CP2PTransport::GetPipeId() {
  return m_pImpl->m_engine->GetPipeId();
}
void CP2PTransport::SetDeskType(uint8_t deskType) {
  m_pImpl->m_engine->SetDeskType(deskType);
}
void CP2PTransport::SetInitWindowLenth(uint32_t bytes) {
  m_pImpl->m_engine->SetInitWindowLenth(bytes);
}
void CP2PTransport::setDeleteFlag(bool allowSkip) {
  m_pImpl->m_engine->setDeleteFlag(allowSkip);
}

void CP2PTransport::Start() {
  // Set before the engine starts: a slice let in early waits in the receive queue until Start
  // signals the receive thread.
  m_pImpl->m_started.store(true);
  m_pImpl->m_engine->Start(true);
}

void CP2PTransport::Stop() {
  // Cleared first, so later calls are turned away before the engine joins its threads and frees
  // what it holds.
  m_pImpl->m_started.store(false);
  m_pImpl->m_engine->Stop();
}

void CP2PTransport::SendAVD(const AVDSlice* slice, const uint16_t& payloadLength) {
  if (!slice) return;
  if (!m_pImpl->m_started.load()) {
    // The slice belongs to the transport even when refused.
    AVDSlice_Free(slice);
    return;
  }
  m_pImpl->m_engine->SendAVD(slice, payloadLength);
}

void CP2PTransport::OnRecvData(AVDSlice& slice) {
  if (!m_pImpl->m_started.load()) {
    if (TakesOwnership(slice.type)) AVDSlice_Free(&slice);
    return;
  }
  m_pImpl->m_engine->Dispatch(slice);
}

void CP2PTransport::OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo) {
  if (!m_pImpl->m_started.load()) return;
  m_pImpl->m_engine->OnRecvDetMsg(dropList, retransmitList, recvMaxNo);
}

uint32_t CP2PTransport::GetRecvMaxDataNo() {
  return m_pImpl->m_engine->GetRecvMaxDataNo();
}
uint32_t CP2PTransport::GetSendMaxDataNo() {
  // Gives 0 while slices are still queued.
  return m_pImpl->m_engine->GetSendMaxDataNo();
}
void CP2PTransport::GetDataDropList(DataNoMap& out) {
  m_pImpl->m_engine->GetDataDropList(out);
}
void CP2PTransport::GetDataRetransmitList(DataNoMap& out) {
  m_pImpl->m_engine->GetDataRetransmitList(out);
}
uint32_t CP2PTransport::GetBytesInVideoSendQue() {
  // An estimate at 1414 bytes per queued slice: three give 4242. Unconfirmed slices are not
  // counted.
  return m_pImpl->m_engine->GetBytesInVideoSendQue();
}
void CP2PTransport::ForceRecvData() {
  // Jumps to the key frame last found by the receive step, and does nothing if that slice is no
  // longer buffered.
  m_pImpl->m_engine->SkipAhead();
}
uint32_t CP2PTransport::GetHeldSliceCount() {
  return m_pImpl->m_engine->GetHeldSliceCount();
}
void CP2PTransport::GetStats(CP2PTransportStats& out) {
  m_pImpl->m_engine->GetStats(out);
}
