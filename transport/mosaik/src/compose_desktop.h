// CComposeDesktop: the working object of CP2PCompose. The sending side cuts frames into data
// slices; the receiving side takes the slices that the transport delivers in number order on its
// own submit thread, joins them into frames and hands each frame to the application.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ferrit/AVDSlice.h"
#include "ferrit/P2PTransport.h"
#include "mosaik/P2PCompose.h"

namespace mosaik {

// The process-wide slice size (payload bytes per slice).
uint32_t GetSliceSize();
bool SetSliceSize(uint32_t size);

// Chunks (offset, length) of a frame of `length` bytes at slice size `sliceSize`.
std::vector<std::pair<uint32_t, uint32_t>> SplitFrame(uint32_t length, uint32_t sliceSize);

class CComposeAnimator {
 public:
  virtual ~CComposeAnimator() {}
  virtual void Start() = 0;
  virtual void Stop() = 0;

  void SetCallbackForAppLayer(void* ctx, AppLayerFunc fn);
  void SetP2PTransport(CP2PTransport* transport) { m_transport.store(transport); }

 protected:
  std::mutex m_appLock;  // guards the callback pair and its calls
  AppLayerFunc m_appFn = nullptr;
  void* m_appCtx = nullptr;
  std::atomic<CP2PTransport*> m_transport{nullptr};
  uint32_t m_sliceNo = 0;  // last data number given out, guarded by the send lock
  std::atomic<bool> m_stopped{false};
};

struct ComposeStats {
  uint64_t framesSent = 0;
  uint64_t framesDelivered = 0;
  uint64_t slicesDiscarded = 0;  // slices of frames that could not be completed
};

class CComposeDesktop : public CComposeAnimator {
 public:
  CComposeDesktop();
  ~CComposeDesktop() override;

  void Start() override;
  void Stop() override;

  bool SendRawAVD(const char* frame, uint32_t length, enTVP_X264_TYPE type, unsigned char flag);
  // Compose-layer callback of the transport; `ctx` is this object.
  static void OnRecvDesktop(void* ctx, const AVDSlice* slice);
  // Takes one delivered slice (ownership passes); used by OnRecvDesktop.
  void Enqueue(AVDSlice* slice);
  // Works through the receive queue on the calling thread (the submit thread, or a test).
  void DrainRecvQueue();
  ComposeStats Stats();

 private:
  void TakeSlice(AVDSlice* slice);
  void DiscardPending();
  void AssembleAndDeliver();
  void SubmitThreadProc();
  void JoinSubmitThread();

  std::mutex m_sendLock;

  std::mutex m_queueLock;
  std::condition_variable m_wake;
  bool m_wakeFlag = false;
  std::deque<AVDSlice*> m_recvQueue;

  std::mutex m_threadLock;  // thread start and join
  std::thread m_submitThread;
  std::atomic<bool> m_threadExit{false};

  // Submit thread only (or Stop after the thread has ended).
  std::vector<AVDSlice*> m_pending;  // the slices of the frame being joined, in number order
  uint32_t m_lastNo = 0;
  std::vector<char> m_frame;

  std::atomic<uint64_t> m_framesSent{0};
  std::atomic<uint64_t> m_framesDelivered{0};
  std::atomic<uint64_t> m_slicesDiscarded{0};
};

}  // namespace mosaik
