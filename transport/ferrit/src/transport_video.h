// CTransportVideo: the engine behind CP2PTransport. Its sending half queues data slices, sends
// them in number order, keeps them until the peer confirms them and sends them again on request;
// its receiving half reorders received slices, delivers them strictly in number order, skips to
// a complete key frame, and asks the peer for missing numbers.
//
// Data numbers are compared as serial numbers (they wrap after 0xFFFFFFFF to 1), which is sound
// because every map of the engine only ever holds numbers within one window of each other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "byte_order.h"
#include "ferrit/AVDSlice.h"
#include "ferrit/P2PTransport.h"
#include "seq.h"
#include "skip_index.h"

namespace ferrit {

// A small event: auto-reset or manual-reset.
class Event {
 public:
  explicit Event(bool manualReset) : m_manual(manualReset) {}
  void Set();
  void Reset();
  void Wait();

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_signalled = false;
  bool m_manual;
};

struct SendNode {
  AVDSlice* slice;
  uint16_t length;  // payload length as handed to SendAVD
  uint32_t no;
  uint8_t sendCount;  // transmissions so far, 0 while queued
};

struct RecvEntry {
  AVDSlice* slice;
  uint16_t length;
};

class CTransportVideo {
 public:
  CTransportVideo();
  ~CTransportVideo();
  CTransportVideo(const CTransportVideo&) = delete;
  CTransportVideo& operator=(const CTransportVideo&) = delete;

  // Set-up.
  void SetCallBackForSendToNet(void* ctx, SendToNetFunc fn) {
    m_sendCtx = ctx;
    m_sendFn = fn;
  }
  void SetCallbackForComposeLayer(void* ctx, ComposeLayerFunc fn) {
    m_composeCtx = ctx;
    m_composeFn = fn;
  }
  void SetCallbackNofifyFunc(void* ctx, NotifyFunc fn) {
    m_notifyCtx = ctx;
    m_notifyFn = fn;
  }
  void SetCallBackDeltFunc(void* ctx, DeleteFunc fn) {
    m_deleteCtx = ctx;
    m_deleteFn = fn;
  }
  void SetMyNodeID(uint16_t id) { m_nodeId.store(id); }
  uint16_t GetMyNodeID() const { return m_nodeId.load(); }
  void SetPipeId(uint8_t id) { m_pipeId = static_cast<uint8_t>(id & 0x0F); }
  uint8_t GetPipeId() const { return m_pipeId; }
  void SetDeskType(uint8_t t) { m_nDeskType = t; }
  void SetInitWindowLenth(uint32_t w) { m_nWindowLength.store(w); }
  uint32_t GetInitWindowLenth() const { return m_nWindowLength.load(); }
  void setDeleteFlag(bool allow) { m_bSkipAllowed.store(allow); }

  // Lifecycle. With threads false, Start only arms the engine and the caller drives the steps
  // (SendStep, SendRetransmitNotice, SubmitRecvSlices) itself: used by tests and fuzzing.
  void Start(bool threads = true);
  void Stop();

  // Sending half.
  void SendAVD(const AVDSlice* slice, uint16_t payloadLength);
  bool SendStep();  // false when the send queue was empty
  void RetransmitStep();
  void SendRetransmitNotice();
  void OnRecvRequest(AVDSlice* slice);
  void OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo);
  void OnConfirmed(uint32_t no);
  void MarkForRetransmit(uint32_t no, uint8_t count);
  uint32_t GetSendMaxDataNo();
  uint32_t GetBytesInVideoSendQue();
  void GetDataRetransmitList(DataNoMap& out);
  uint32_t GetHeldSliceCount();

  // Receiving half.
  void OnData(AVDSlice* slice);
  void OnRetransmittedData(AVDSlice* slice);
  void OnStartCommand(const AVDSlice& slice);
  void OnPeerMaxDataNo(uint32_t peerMax);
  void OnRetransmitNotice(const DataNoMap& notice);
  void SubmitRecvSlices();
  void SkipAhead();
  uint32_t GetRecvMaxDataNo();
  void GetDataDropList(DataNoMap& out);
  bool IsSynchronised() const { return m_bSetFirstSliceNo.load(); }

  // Dispatch of a received slice by type (the started check is the caller's).
  void Dispatch(AVDSlice& slice);

  void GetStats(CP2PTransportStats& out);

  // State views for tests.
  uint32_t ReorderDistance();
  uint64_t SkipSearchWork();
  bool IsBlocked();

 private:
  void SendToNet(AVDSlice* slice, uint16_t payloadLength);
  void Notify(uint8_t code);
  void SendRequests(const DataNoMap& requests);
  bool FindSkipTarget();      // under m_recvLock
  bool SkipAheadLocked();     // under m_recvLock
  uint32_t DeliverInOrder();  // under m_recvLock
  void UpdateMissing(const std::list<uint32_t>& arrivals, uint32_t oldTop, bool hadTop, uint32_t delivered);
  void RequestMissing();
  void TrimRequested(uint32_t upTo);  // under m_recvLock
  void DropSettledRequests();         // under m_recvLock
  void FreeRecvQueue();
  void EraseRecvFront();  // under m_recvLock; removes (does not free) the lowest buffered slice
  void StopThreads();
  void ClearState();
  void RecvThreadProc();
  void SendThreadProc();
  // The receiver's build variant (receiver_sync.cpp, or receiver_sync_older.cpp with the CMake
  // option FERRIT_OLDER_RECEIVER). TakeUnsyncedSlice handles a data slice taken by the receive
  // step before synchronisation, under m_recvLock: true when the step is to go on with it as a
  // slice of a synchronised receiver, false when it was freed. ReportAllowed is the report
  // handler's guard.
  bool TakeUnsyncedSlice(AVDSlice* slice);
  bool ReportAllowed();

  std::shared_ptr<CPAD> m_pad;

  // Callbacks, set before Start.
  void* m_sendCtx = nullptr;
  SendToNetFunc m_sendFn = nullptr;
  void* m_composeCtx = nullptr;
  ComposeLayerFunc m_composeFn = nullptr;
  void* m_notifyCtx = nullptr;
  NotifyFunc m_notifyFn = nullptr;
  void* m_deleteCtx = nullptr;
  DeleteFunc m_deleteFn = nullptr;

  std::atomic<uint16_t> m_nodeId{0};
  uint8_t m_pipeId = 0;

  // ---- Sending half ----
  std::recursive_mutex m_sendQueueLock;  // the notify callback runs under it and may call the getters
  std::map<uint32_t, SendNode*, SeqCmp> m_mapSendVS;  // guarded by m_sendQueueLock
  bool m_bBlocked = false;                            // guarded by m_sendQueueLock
  uint32_t m_nLastQueuedNo = 0;                       // guarded by m_sendQueueLock

  // Unconfirmed, marked, retransmitted and notice maps share one lock.
  std::mutex m_retransmitLock;
  std::map<uint32_t, SendNode*, SeqCmp> m_mapUnconfirmedVS;
  std::map<uint32_t, SendNode*, SeqCmp> m_mapSendRetransmitVS;
  std::map<uint32_t, uint8_t, SeqCmp> m_mapRetransmittedVS;
  std::map<uint32_t, uint8_t, SeqCmp> m_mapRetransmitNoticeVS;
  bool m_bHaveConfirmed = false;  // a report has confirmed something since the start

  std::atomic<uint32_t> m_nWindowLength{5000};
  uint8_t m_nDeskType = 1;
  std::atomic<uint32_t> m_nConfirmedNo{0};
  std::atomic<uint32_t> m_nLastSentNo{0};
  std::atomic<bool> m_bSendIdle{false};
  uint16_t m_nLastRemaining = 1000;  // send thread only
  Event m_sendEvent{true};

  // ---- Receiving half ----
  // Receive queue: adding (any thread) and taking (receive thread) use separate locks.
  std::mutex m_queueLock;
  std::deque<RecvEntry> m_recvQueue;  // guarded by m_queueLock
  Event m_recvEvent{false};

  // Reorder buffer, delivery point, requests and arrivals share one lock.
  std::recursive_mutex m_recvLock;  // the compose-layer callback runs under it
  std::map<uint32_t, RecvEntry, SeqCmp> m_mapRecvVS;
  uint32_t m_nLatestVSNoSubmitted = 0;
  std::map<uint32_t, uint8_t, SeqCmp> m_mapRecvRequestVS;
  std::set<uint32_t, SeqCmp> m_listRequestedVS;
  uint32_t m_nMaxRecvNo = 0;
  bool m_bHaveMaxRecv = false;
  uint32_t m_nReorderDistance = 0;
  uint32_t m_nSkipTarget = 0;
  SkipIndex m_skipIndex;  // complete key frames among m_mapRecvVS, kept with it
  std::atomic<bool> m_bSetFirstSliceNo{false};
  std::atomic<bool> m_bSkipAllowed{true};

  // ---- Threads ----
  std::mutex m_lifeLock;
  std::thread m_recvThread;
  std::thread m_sendThread;
  std::atomic<bool> m_stopRecv{false};
  std::atomic<bool> m_stopSend{false};

  // ---- Counters ----
  std::atomic<uint64_t> m_statSent{0};
  std::atomic<uint64_t> m_statRetransmitted{0};
  std::atomic<uint64_t> m_statDelivered{0};
  std::atomic<uint64_t> m_statDropped{0};
  std::atomic<uint64_t> m_statDuplicate{0};
  std::atomic<uint64_t> m_statRefused{0};
  std::atomic<uint64_t> m_statRequests{0};
  // Messages about what the peer sent, printed at a bounded rate.
  std::atomic<uint64_t> m_logBadHandshake{0};
  std::atomic<uint64_t> m_logRepeatedHandshake{0};
  std::atomic<uint64_t> m_logUnsyncedKeySlice{0};
  std::atomic<uint64_t> m_logUnsyncedReport{0};
};

}  // namespace ferrit
