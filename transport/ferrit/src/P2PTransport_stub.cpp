/*
 * Implements the same public interface without an engine: nothing is sent, delivered or reported,
 * and callbacks are discarded. Slices handed over are still freed, so callers keep the same
 * ownership rules. Queries answer with zeros or emptied lists.
 */
#include "ferrit/P2PTransport.h"

class CTransportImpl {};
// These two globals are also defined beside the real engine, so a binary can link only one of the
// two implementations.
int g_kp_send_list_size = 0;
int g_kp_uncomfirm_size = 0;
CP2PTransport::CP2PTransport() : m_pImpl(std::make_shared<CTransportImpl>()) {}
CP2PTransport::CP2PTransport(const CP2PTransport& o) = default;
CP2PTransport& CP2PTransport::operator=(const CP2PTransport& o) = default;
CP2PTransport::~CP2PTransport() = default;
void CP2PTransport::SetCallBackForSendToNet(void*, SendToNetFunc) {}
void CP2PTransport::SetCallbackForComposeLayer(void*, ComposeLayerFunc) {}
void CP2PTransport::SetCallbackNofifyFunc(void*, NotifyFunc) {}
void CP2PTransport::SetCallBackDeltFunc(void*, DeleteFunc) {}
void CP2PTransport::SetMyNodeID(const uint16_t&) {}
uint16_t CP2PTransport::GetMyNodeID() {
  return 0;
}
void CP2PTransport::SetPipeId(uint8_t) {}
uint16_t CP2PTransport::GetPipeId() {
  return 0;
}
void CP2PTransport::SetDeskType(uint8_t) {}
void CP2PTransport::SetInitWindowLenth(uint32_t) {}
void CP2PTransport::setDeleteFlag(bool) {}
void CP2PTransport::Start() {}
void CP2PTransport::Stop() {}
void CP2PTransport::SendAVD(const AVDSlice* s, const uint16_t&) {
  AVDSlice_Free(s);
}
void CP2PTransport::OnRecvData(AVDSlice& s) {
  // Types not listed here stay with the caller, who must release them.
  if (s.type == 0 || s.type == 2 || s.type == 3 || s.type == 5 || s.type == 6) AVDSlice_Free(&s);
}
void CP2PTransport::OnRecvDetMsg(DataNoMap&, DataNoMap&, uint32_t) {}
uint32_t CP2PTransport::GetRecvMaxDataNo() {
  return 0;
}
uint32_t CP2PTransport::GetSendMaxDataNo() {
  return 0;
}
void CP2PTransport::GetDataDropList(DataNoMap& o) {
  // Emptied so that a map the caller reuses carries no entries from an earlier query.
  o.clear();
}
void CP2PTransport::GetDataRetransmitList(DataNoMap& o) {
  o.clear();
}
uint32_t CP2PTransport::GetBytesInVideoSendQue() {
  return 0;
}
void CP2PTransport::ForceRecvData() {}
uint32_t CP2PTransport::GetHeldSliceCount() {
  return 0;
}
void CP2PTransport::GetStats(CP2PTransportStats& o) {
  o = CP2PTransportStats{};
}
