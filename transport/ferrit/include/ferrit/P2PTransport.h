// CP2PTransport: one reliable, ordered slice pipe between two peers.
//
// Copies share one engine; the engine lives until the last copy goes. Call order: construct; set
// the callbacks, node id, pipe id, desk type, window and delete flag; Start; then SendAVD,
// OnRecvData, OnRecvDetMsg and the getters from any thread; Stop; destroy (or Start again).
//
// Threads: the send-to-net callback runs on the engine's send thread (data, retransmissions,
// notices), its receive thread (requests for gaps) and the thread feeding a notice, report or
// highest-number slice. The compose-layer callback runs on the receive thread and owns the slice
// it is given. The notify callback (codes 0 and 1) runs with the send-queue lock held, so that the
// two codes always arrive in the order of the state they report; it may call the getters on its
// own thread but must not wait for another thread that uses the transport. No operation throws;
// problems are printed to standard output.
#pragma once

#include <cstdint>
#include <memory>

#include "ferrit/AVDSlice.h"

class CTransportImpl;

// Counters of one engine (monotonic since construction).
struct CP2PTransportStats {
  uint64_t slicesSent;           // first transmissions handed to the network
  uint64_t slicesRetransmitted;  // retransmissions handed to the network
  uint64_t slicesDelivered;      // slices handed to the compose layer in order
  uint64_t slicesDropped;        // malformed or out-of-window slices dropped on receipt
  uint64_t slicesDuplicate;      // old or duplicate data slices freed
  uint64_t slicesRefused;        // SendAVD slices refused because the hold limit was reached
  uint64_t requestsSent;         // request slices sent
};

// Library-wide counters of the latest send step of any engine (for outside readers).
extern "C" FERRIT_API int g_kp_send_list_size;
extern "C" FERRIT_API int g_kp_uncomfirm_size;

// Most slices one engine holds for sending and retransmission; SendAVD refuses (frees and counts)
// a slice beyond it. Callers that honour the window notices never get near it.
constexpr uint32_t kFerritMaxHeldSlices = 65536;
// Receive window: data numbers more than this far beyond the last delivered one are dropped.
constexpr uint32_t kFerritRecvWindow = 32768;

class FERRIT_API CP2PTransport {
 public:
  CP2PTransport();
  CP2PTransport(const CP2PTransport& other);
  CP2PTransport& operator=(const CP2PTransport& other);
  ~CP2PTransport();

  void SetCallBackForSendToNet(void* context, SendToNetFunc fn);
  void SetCallbackForComposeLayer(void* context, ComposeLayerFunc fn);
  void SetCallbackNofifyFunc(void* context, NotifyFunc fn);
  void SetCallBackDeltFunc(void* context, DeleteFunc fn);

  void SetMyNodeID(const uint16_t& nodeId);
  uint16_t GetMyNodeID();
  void SetPipeId(uint8_t pipeId);
  uint16_t GetPipeId();
  void SetDeskType(uint8_t deskType);       // default 1
  void SetInitWindowLenth(uint32_t bytes);  // default 5000
  void setDeleteFlag(bool allowSkip);       // default true

  void Start();
  void Stop();

  // Queues one data slice; ownership passes to the transport (freed also when not started).
  void SendAVD(const AVDSlice* slice, const uint16_t& payloadLength);
  // Feeds one received slice. Types 0, 2, 3, 5 and 6 are taken (the transport frees them);
  // every other type (handshake included) stays with the caller.
  void OnRecvData(AVDSlice& slice);
  // Feeds the peer's report for this pipe.
  void OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo);

  uint32_t GetRecvMaxDataNo();
  uint32_t GetSendMaxDataNo();
  void GetDataDropList(DataNoMap& out);
  void GetDataRetransmitList(DataNoMap& out);
  uint32_t GetBytesInVideoSendQue();
  void ForceRecvData();

  // Slices held for sending or awaiting confirmation.
  uint32_t GetHeldSliceCount();
  void GetStats(CP2PTransportStats& out);

 private:
  std::shared_ptr<CTransportImpl> m_pImpl;
};
