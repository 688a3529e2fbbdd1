/*
 * Joins a composer, which deals in frames, to a transport, which deals in slices, and passes each
 * pipe call to the one concerned. A frame to send enters the composer and leaves through the
 * transport's network callback; a received slice enters the transport and reaches the application
 * through the composer's frame callback. Callbacks and ids should be set before Start, since
 * sending is held back until then.
 */
#include "pipes/Sluice.h"

#include <cstdio>

#include "ferrit/P2PTransport.h"
#include "mosaik/P2PCompose.h"

// The transport is declared first and so destroyed last, which keeps the composer's pointer to it
// valid throughout the composer's life.
struct CSluice::Impl {
  CP2PTransport transport;
  CP2PCompose compose;
  ComposeLayerFunc sliceFn = nullptr;
  void* sliceCtx = nullptr;
};

CSluice::CSluice() : m_p(new Impl) {
  m_p->compose.SetP2PTransport(&m_p->transport);
  // Nothing is sent before Start.
  m_p->compose.Stop();
}

// Both parts are stopped before their members are destroyed, even if the owner has called Stop
// already.
CSluice::~CSluice() {
  m_p->compose.Stop();
  m_p->transport.Stop();
}

void CSluice::SetCallbackForAppLayer1(void* context, ComposeLayerFunc fn) {
  // A reliable pipe delivers whole frames; the slice callback is kept for callers that ask.
  m_p->sliceCtx = context;
  m_p->sliceFn = fn;
}

void CSluice::SetCallbackForAppLayer(void* context, AppLayerFunc fn) {
  m_p->compose.SetCallbackForAppLayer(context, fn);
}

void CSluice::SetCallBackForSendToNet(void* context, SendToNetFunc fn) {
  m_p->transport.SetCallBackForSendToNet(context, fn);
}

bool CSluice::SendData(const char* frame, const unsigned int& length, enTVP_X264_TYPE type,
                       unsigned char flag) {
  return m_p->compose.SendRawAVD(frame, length, type, flag);
}

void CSluice::OnRecvData(AVDSlice* slice) {
  if (!slice) return;
  // The transport takes data, requests, notices, retransmissions and highest-number slices; every
  // other slice (the handshake among them) stays with us and is freed here.
  const uint8_t type = slice->type;
  // Worked out before the transport sees the slice: a taken slice may be freed during that call,
  // and its type must not be read afterwards.
  const bool taken = type == kSliceData || type == kSliceRetransmitRequest ||
                     type == kSliceRetransmitNotice || type == kSliceRetransmitData ||
                     type == kSliceMaxDataNo;
  m_p->transport.OnRecvData(*slice);
  // Exactly one side frees each slice. A type added to the transport's set must be added above
  // too, or it would be freed twice.
  if (!taken) AVDSlice_Free(slice);
}

void CSluice::OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo) {
  m_p->transport.OnRecvDetMsg(dropList, retransmitList, recvMaxNo);
}

uint32_t CSluice::GetRecvMaxDataNo() {
  return m_p->transport.GetRecvMaxDataNo();
}
void CSluice::GetDataDropList(DataNoMap& out) {
  m_p->transport.GetDataDropList(out);
}
void CSluice::GetDataRetransmitList(DataNoMap& out) {
  m_p->transport.GetDataRetransmitList(out);
}
// Goes to the composer, unlike the neighbouring settings, because the MTU sets the slice payload
// size.
void CSluice::SetP2PMtu(const unsigned int& mtu) {
  m_p->compose.SetP2PMtu(mtu);
}
void CSluice::setDeleteFlag(bool allowSkip) {
  m_p->transport.setDeleteFlag(allowSkip);
}
void CSluice::SetMyNodeID(const uint16_t& nodeId) {
  m_p->transport.SetMyNodeID(nodeId);
}
uint16_t CSluice::GetMyNodeID() {
  return m_p->transport.GetMyNodeID();
}
void CSluice::SetPipeId(uint8_t pipeId) {
  m_p->transport.SetPipeId(pipeId);
}
uint16_t CSluice::GetPipeId() {
  return m_p->transport.GetPipeId();
}

void CSluice::Stop() {
  m_p->compose.Stop();
  m_p->transport.Stop();
}

void CSluice::Start() {
  // The composer first, so that no slice the transport delivers finds it stopped.
  m_p->compose.Start();
  m_p->transport.Start();
}

void CSluice::SetInitWindowLenth(uint32_t bytes) {
  m_p->transport.SetInitWindowLenth(bytes);
}
void CSluice::SetDeskType(uint8_t deskType) {
  m_p->transport.SetDeskType(deskType);
}
uint32_t CSluice::GetSendMaxDataNo() {
  return m_p->transport.GetSendMaxDataNo();
}
void CSluice::SetCallBackDeltFunc(void* context, DeleteFunc fn) {
  m_p->transport.SetCallBackDeltFunc(context, fn);
}
void CSluice::ForceRecvData() {
  m_p->transport.ForceRecvData();
}
uint32_t CSluice::GetBytesInVideoSendQue() {
  return m_p->transport.GetBytesInVideoSendQue();
}
void CSluice::SetCallbackNofifyFunc(void* context, NotifyFunc fn) {
  m_p->transport.SetCallbackNofifyFunc(context, fn);
}
