// CProtocol over one CKPRtc.
#include "protocol/Protocol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>

#include "pipes/Pipe.h"
#include "protocol/AudioJitter.h"
#include "trellin/KpRtc.h"

namespace {

constexpr uint8_t kVideoPipe = 0;
constexpr uint8_t kDeskPipe = 1;
constexpr uint8_t kFirstAudioId = 2;
constexpr int kAudioStreams = 4;
// Audio stream id -> unreliable pipe; the fourth stream shares pipe 2 with the first.
constexpr uint8_t kAudioPipeOf[kAudioStreams] = {2, 4, 5, 2};
constexpr size_t kAudioHeader = 4;  // uint8 stream id, uint8 0, uint16 sequence
// Initial sending speed when the environment does not name one (kbit/s).
constexpr unsigned int kDefaultInitKbps = 3000;
// Received camera video is removed while the receiver's playout buffer holds more than this
// (ms, from the time callback); taking resumes at the next key frame once it holds half of it.
constexpr uint32_t kRemoveVideoMs = 2000;
// Camera pictures that have waited this long to be sent are of no use to a live picture: the
// video pipe drops them up to the next key frame and asks the encoder for one (ms).
constexpr uint32_t kLiveVideoMs = 1000;
// The same bound for the shared screen's H.264 pictures: on a link slower than the share, a
// newer picture makes the waiting ones useless, and the desk encoder is asked for a key frame
// to go on from (ms).
constexpr uint32_t kLiveDeskMs = 1000;
// A closed flow is looked at this often while it is closed: the host stops offering frames to
// a closed stream, so the queue draining must reopen it by itself (ms).
constexpr int kFlowWatchMs = 20;

// How a desk message ([type][data], the type being the sharing client's) rides the desk pipe.
// H.264 pictures are live: on a slow link a picture that waited too long gives way to newer ones
// up to a key frame. The pointer and the annotations (strokes, canvas) go ahead of the pictures
// waiting in the pipe, keeping their own order. Everything else (share switches, resolution
// records, tiles) keeps its place among the pictures.
unsigned char DeskPipeFlags(uint8_t deskType) {
  switch (deskType) {
    case 30:  // H.264 frame
    case 31:  // H.264 key frame
      return kPipeFlagLive;
    case 0:   // pointer position
    case 10:  // annotation strokes and pen settings
    case 11:  // annotation canvas
      return kPipeFlagAhead;
    default:
      return 0;
  }
}

// A video frame as the call SDK sends it: capture tick (4 bytes), then a tile descriptor
// (start code, NAL type 25) announces the key frame that follows.
bool IsKeyAnnouncement(const char* frame, unsigned int len) {
  const auto* p = reinterpret_cast<const uint8_t*>(frame);
  return len >= 9 && p[4] == 0 && p[5] == 0 && p[6] == 0 && p[7] == 1 && (p[8] & 0x1F) == 25;
}

std::atomic<ProtocolFlowHook> g_flowHook{nullptr};
std::atomic<void*> g_flowHookCtx{nullptr};

void FlowDecided(uint8_t kind, uint8_t state) {
  if (ProtocolFlowHook fn = g_flowHook.load()) fn(g_flowHookCtx.load(), kind, state);
}

std::mutex g_factoryMutex;
ProtocolPipeFactory g_factory = nullptr;
void* g_factoryCtx = nullptr;

// Depth of callback nesting on this thread (a callback may call Stop).
thread_local int t_inCallback = 0;

unsigned int InitKbps() {
  const char* env = getenv("CORVANE_PROTOCOL_INIT_KBPS");
  if (env && *env) {
    char* end = nullptr;
    const unsigned long v = strtoul(env, &end, 10);
    if (*end == '\0' && v >= 640 && v <= 1000000) return static_cast<unsigned int>(v);
    printf("protocol.cpp: ignoring CORVANE_PROTOCOL_INIT_KBPS=\"%s\"\n", env);
  }
  return kDefaultInitKbps;
}

}  // namespace

struct CProtocol::Impl {
  CKPRtc* rtc = nullptr;

  // Callbacks and the gate that keeps them from running after Stop.
  std::shared_mutex gate;
  std::mutex inflightMutex;
  std::condition_variable inflightCv;
  int inflight = 0;  // callbacks running now, all threads
  std::atomic<bool> stopped{false};
  std::atomic<bool> started{false};
  std::mutex cbMutex;
  void* videoCtx = nullptr;
  ProtocolFrameFunc videoFn = nullptr;
  void* deskCtx = nullptr;
  ProtocolFrameFunc deskFn = nullptr;
  void* notifyCtx = nullptr;
  ProtocolNotifyFunc notifyFn = nullptr;
  void* timeCtx = nullptr;
  ProtocolTimeFunc timeFn = nullptr;
  void* audioCtx[kAudioStreams] = {};
  ProtocolAudioFunc audioFn[kAudioStreams] = {};
  int audioCount = 0;

  std::mutex jitterMutex[kAudioStreams];
  AudioJitter jitter[kAudioStreams];
  std::atomic<uint16_t> audioSeq[kAudioStreams] = {};
  std::atomic<int> audioLostBefore[kAudioStreams] = {};  // of the packet being delivered
  std::atomic<uint64_t> audioReceived{0};  // voice packets taken into the jitter buffers
  std::mutex audioSendMutex;
  std::string audioBuf;

  // The transport's Stop when CProtocol::Stop was called from inside one of our callbacks: the
  // callback runs on a transport thread that the transport's Stop waits for.
  std::mutex stopMutex;
  std::thread deferredStop;

  void JoinDeferredStop() {
    std::lock_guard<std::mutex> lock(stopMutex);
    if (deferredStop.joinable()) deferredStop.join();
  }

  // Flow-control state per kind (0 camera, 1 desk): true while the stream may send. The
  // sending threads and the watcher decide changes under flowMutex; the notices decided wait in
  // flowNotices and are delivered in that order by one thread at a time (the one that finds no
  // other delivering), so a "disable" decided before an "enable" never reaches the host after it.
  std::mutex flowMutex;
  bool flowOpen[2] = {true, true};
  std::deque<std::pair<uint8_t, uint8_t>> flowNotices;
  bool flowDelivering = false;
  // Follows the queues of closed flows as they drain (a stream whose flow is closed sends
  // nothing that would look at them). Runs between Start and Stop; sleeps while every flow is
  // open, and looks every kFlowWatchMs while one is closed.
  std::mutex watchMutex;
  std::condition_variable watchCv;
  bool watchRun = false;
  std::thread watcher;
  std::atomic<uint64_t> watchWakeups{0};

  bool AnyFlowClosed() {
    std::lock_guard<std::mutex> f(flowMutex);
    return !flowOpen[0] || !flowOpen[1];
  }

  void WatchFlows() {
    std::unique_lock<std::mutex> l(watchMutex);
    while (watchRun) {
      if (AnyFlowClosed())
        watchCv.wait_for(l, std::chrono::milliseconds(kFlowWatchMs));
      else
        watchCv.wait(l, [&] { return !watchRun || AnyFlowClosed(); });
      if (!watchRun) break;
      watchWakeups++;
      bool closed[2];
      {
        std::lock_guard<std::mutex> f(flowMutex);
        closed[0] = !flowOpen[0];
        closed[1] = !flowOpen[1];
      }
      if (!closed[0] && !closed[1]) continue;
      l.unlock();
      if (closed[0]) Flow(0, kVideoPipe);
      if (closed[1]) Flow(1, kDeskPipe);
      l.lock();
    }
  }

  void StartWatcher() {
    StopWatcher();
    {
      std::lock_guard<std::mutex> l(watchMutex);
      watchRun = true;
    }
    // Started again from the watcher's own notice: that thread goes on.
    if (!watcher.joinable()) watcher = std::thread([this] { WatchFlows(); });
  }

  // Ends the watcher; joins it unless called on it (a notice callback that stops the object).
  void StopWatcher() {
    {
      std::lock_guard<std::mutex> l(watchMutex);
      watchRun = false;
    }
    watchCv.notify_all();
    if (watcher.joinable() && watcher.get_id() != std::this_thread::get_id()) watcher.join();
  }

  std::atomic<bool> consulted{false};  // the path has been reported negotiated
  std::atomic<bool> removingVideo{false};
  std::atomic<uint64_t> videoRemoved{0};

  void Notify(uint8_t kind, uint8_t state) {
    Guarded([&] {
      ProtocolNotifyFunc fn;
      void* c;
      {
        std::lock_guard<std::mutex> lock(cbMutex);
        fn = notifyFn;
        c = notifyCtx;
      }
      uint8_t k = kind;
      uint8_t st = state;
      if (fn) fn(c, k, st);
    });
  }

  // The receiver's buffered video time from the time callback; 0 without one.
  uint32_t BufferedVideoMs() {
    ProtocolTimeFunc fn;
    void* c;
    {
      std::lock_guard<std::mutex> lock(cbMutex);
      fn = timeFn;
      c = timeCtx;
    }
    uint32_t ms = 0;
    if (fn) fn(c, ms);
    return ms;
  }

  template <typename F>
  void Guarded(F&& f) {
    if (t_inCallback > 0) {  // already inside one of our callbacks on this thread
      if (!stopped.load()) f();
      return;
    }
    std::shared_lock<std::shared_mutex> lock(gate);
    if (stopped.load()) return;
    {
      std::lock_guard<std::mutex> l(inflightMutex);
      inflight++;
    }
    t_inCallback++;
    f();
    t_inCallback--;
    {
      std::lock_guard<std::mutex> l(inflightMutex);
      inflight--;
    }
    inflightCv.notify_all();
  }

  // From inside a callback: waits until no other thread is inside one of ours. Bounded, so that
  // two callbacks that stop at once cannot wait for each other for ever.
  void WaitOtherCallbacks() {
    std::unique_lock<std::mutex> l(inflightMutex);
    inflightCv.wait_for(l, std::chrono::seconds(2), [&] { return inflight <= t_inCallback; });
  }

  // The video pipe dropped late pictures and has no key frame to go on with.
  static void OnKeyFrameWanted(void* ctx, uint8_t) { static_cast<Impl*>(ctx)->Notify(0, kNotifyKeyFrame); }
  // The same for the desk pipe's H.264 pictures.
  static void OnDeskKeyFrameWanted(void* ctx, uint8_t) { static_cast<Impl*>(ctx)->Notify(1, kNotifyKeyFrame); }

  static void OnVideo(void* ctx, const char* frame, const unsigned int& len, const unsigned short& node) {
    auto* self = static_cast<Impl*>(ctx);
    if (!frame || len == 0) return;  // the peer's end-of-stream notice
    self->Guarded([&] {
      // A receiver far behind drops what it could only show late, up to the next key frame.
      const uint32_t buffered = self->BufferedVideoMs();
      if (buffered > kRemoveVideoMs && !self->removingVideo.exchange(true))
        printf("protocol.cpp: %u ms of video buffered: removing video up to the next key frame\n", buffered);
      if (self->removingVideo.load()) {
        if (!IsKeyAnnouncement(frame, len) || buffered > kRemoveVideoMs / 2) {
          self->videoRemoved++;
          return;
        }
        self->removingVideo = false;
      }
      ProtocolFrameFunc fn;
      void* c;
      {
        std::lock_guard<std::mutex> lock(self->cbMutex);
        fn = self->videoFn;
        c = self->videoCtx;
      }
      if (fn) fn(c, frame, len, node);
    });
  }

  static void OnDesk(void* ctx, const char* frame, const unsigned int& len, const unsigned short& node) {
    auto* self = static_cast<Impl*>(ctx);
    if (!frame || len == 0) return;
    self->Guarded([&] {
      ProtocolFrameFunc fn;
      void* c;
      {
        std::lock_guard<std::mutex> lock(self->cbMutex);
        fn = self->deskFn;
        c = self->deskCtx;
      }
      if (fn) fn(c, frame, len, node);
    });
  }

  static void OnAudio(void* ctx, unsigned int, const char* data, unsigned int len, unsigned short node,
                      unsigned char) {
    auto* self = static_cast<Impl*>(ctx);
    if (!data || len < kAudioHeader || self->stopped.load()) return;
    const uint8_t id = static_cast<uint8_t>(data[0]);
    if (id < kFirstAudioId || id >= kFirstAudioId + kAudioStreams) return;
    const int k = id - kFirstAudioId;
    const uint16_t seq =
        static_cast<uint16_t>(static_cast<uint8_t>(data[2]) | (static_cast<uint8_t>(data[3]) << 8));
    {
      std::lock_guard<std::mutex> lock(self->jitterMutex[k]);
      self->jitter[k].Push(seq, node, data + kAudioHeader, len - kAudioHeader);
    }
    self->audioReceived++;
  }

  void Flow(int kind, uint8_t pipe) {
    const unsigned int queued = rtc->GetBytesInVideoSendQue(pipe);
    const unsigned int speed = rtc->GetCurrSpeed();
    const unsigned int high = speed * 1000 > 200000 ? speed * 1000 : 200000;  // about a second
    int change = -1;
    {
      std::lock_guard<std::mutex> lock(flowMutex);
      if (flowOpen[kind] && queued > high) {
        flowOpen[kind] = false;
        change = 0;
      } else if (!flowOpen[kind] && queued < high / 2) {
        flowOpen[kind] = true;
        change = 1;
      }
      if (change >= 0) {
        flowNotices.emplace_back(static_cast<uint8_t>(kind), static_cast<uint8_t>(change));
        // Desk pictures were held back while the flow was closed: a tile desk needs a whole one.
        if (kind == 1 && change == 1) flowNotices.emplace_back(1, 2);
      }
    }
    if (change < 0) return;
    if (change == 0) {
      // The watcher sleeps while every flow is open.
      std::lock_guard<std::mutex> l(watchMutex);
      watchCv.notify_all();
    }
    FlowDecided(static_cast<uint8_t>(kind), static_cast<uint8_t>(change));
    DeliverFlowNotices();
  }

  // Delivers the flow notices waiting, oldest first, unless another thread is delivering (it
  // takes these as well: a notice callback that sends, and so decides again, adds to the queue
  // it is being served from).
  void DeliverFlowNotices() {
    {
      std::lock_guard<std::mutex> lock(flowMutex);
      if (flowDelivering) return;
      flowDelivering = true;
    }
    for (;;) {
      std::pair<uint8_t, uint8_t> n;
      {
        std::lock_guard<std::mutex> lock(flowMutex);
        if (flowNotices.empty()) {
          flowDelivering = false;
          return;
        }
        n = flowNotices.front();
        flowNotices.pop_front();
      }
      Notify(n.first, n.second);
    }
  }
};

CProtocol::CProtocol(uint16_t port) : m_p(new Impl) {
  m_p->rtc = CKPRtc::CreateKpRtcInstance(port);
  if (!m_p->rtc) {
    printf("protocol.cpp CProtocol: the transport could not be created\n");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    if (g_factory) KpRtc_SetPipeFactory(m_p->rtc, g_factory, g_factoryCtx);
  }
  m_p->rtc->CreatePipe(m_p.get(), &Impl::OnVideo, true, kVideoPipe);
  m_p->rtc->CreatePipe(m_p.get(), &Impl::OnDesk, true, kDeskPipe);
  KpRtc_SetLiveLimit(m_p->rtc, kVideoPipe, kLiveVideoMs, m_p.get(), &Impl::OnKeyFrameWanted);
  KpRtc_SetLiveLimit(m_p->rtc, kDeskPipe, kLiveDeskMs, m_p.get(), &Impl::OnDeskKeyFrameWanted);
  for (uint8_t pipe : {2, 4, 5})
    m_p->rtc->CreateUnReliablePipe(m_p.get(), &Impl::OnAudio, pipe);
  m_p->rtc->SetInitBandWidth(InitKbps());
}

CProtocol::~CProtocol() {
  Stop();
  m_p->StopWatcher();
  CKPRtc::DeleteKpRtcInstance(m_p->rtc);
}

void CProtocol::SetCallbackVideoFunc(void* ctx, ProtocolFrameFunc fn) {
  std::lock_guard<std::mutex> lock(m_p->cbMutex);
  m_p->videoCtx = ctx;
  m_p->videoFn = fn;
}

void CProtocol::SetCallbackDeskFunc(void* ctx, ProtocolFrameFunc fn) {
  std::lock_guard<std::mutex> lock(m_p->cbMutex);
  m_p->deskCtx = ctx;
  m_p->deskFn = fn;
}

uint8_t CProtocol::SetCallbackAudioFunc(void* ctx, ProtocolAudioFunc fn) {
  std::lock_guard<std::mutex> lock(m_p->cbMutex);
  if (m_p->audioCount >= kAudioStreams) {
    printf("protocol.cpp SetCallbackAudioFunc: no more than %d audio streams\n", kAudioStreams);
    return 0xFF;
  }
  const int k = m_p->audioCount++;
  m_p->audioCtx[k] = ctx;
  m_p->audioFn[k] = fn;
  return static_cast<uint8_t>(kFirstAudioId + k);
}

void CProtocol::SetCallbackNofifyFunc(void* ctx, ProtocolNotifyFunc fn) {
  std::lock_guard<std::mutex> lock(m_p->cbMutex);
  m_p->notifyCtx = ctx;
  m_p->notifyFn = fn;
}

void CProtocol::SetCallbackTimeFunc(ProtocolTimeFunc fn, void* ctx) {
  std::lock_guard<std::mutex> lock(m_p->cbMutex);
  m_p->timeFn = fn;
  m_p->timeCtx = ctx;
}

void CProtocol::SetMyNodeID(uint32_t nodeId) {
  if (nodeId > 0xFFFF) printf("protocol.cpp SetMyNodeID: node id %u is cut to 16 bits\n", nodeId);
  if (m_p->rtc) m_p->rtc->SetMyNodeID(static_cast<uint16_t>(nodeId));
}

void CProtocol::AddPeerNodes(const char* ip, uint16_t port) {
  if (m_p->rtc && ip) m_p->rtc->AddPeerNodes(ip, port);
}

void CProtocol::AddRecvFromNodes(const char* ip, uint16_t port) {
  if (m_p->rtc && ip) m_p->rtc->AddRecvFromNodes(ip, port);
}

bool CProtocol::SetExpectedPeer(const char* ip, uint16_t port) {
  if (!m_p->rtc || !ip) return false;
  return KpRtc_SetExpectedPeer(m_p->rtc, ip, port);
}

bool CProtocol::Start() {
  if (!m_p->rtc) return false;
  m_p->JoinDeferredStop();
  m_p->stopped.store(false);
  m_p->consulted.store(false);
  m_p->removingVideo.store(false);
  m_p->rtc->Start();
  m_p->started.store(true);
  m_p->StartWatcher();
  return true;
}

uint16_t CProtocol::GetLocalPort() {
  return m_p->rtc ? m_p->rtc->GetLocalPort() : 0;
}

bool CProtocol::getConsultFlag() {
  const bool ready = m_p->rtc && m_p->rtc->getConsultFlag();
  // A peer that has just been reached holds no desk picture yet: a tile desk sends a whole one.
  if (ready && !m_p->consulted.exchange(true)) m_p->Notify(1, 2);
  return ready;
}

void CProtocol::GetDataQueueAndSpeed(uint32_t& video, uint32_t& desk, uint32_t& speed) {
  video = desk = speed = 0;
  if (!m_p->rtc) return;
  video = m_p->rtc->GetBytesInVideoSendQue(kVideoPipe);
  desk = m_p->rtc->GetBytesInVideoSendQue(kDeskPipe);
  speed = m_p->rtc->GetCurrSpeed();
}

uint64_t CProtocol::GetVideoLiveDrops() {
  return m_p->rtc ? KpRtc_GetLiveFramesDropped(m_p->rtc, kVideoPipe) : 0;
}

bool CProtocol::SendVideo(const char* data, uint32_t len, enTVP_X264_TYPE type) {
  if (!m_p->rtc || !m_p->started.load() || m_p->stopped.load() || !data || len == 0) return false;
  const unsigned int n = len;
  // Camera and mosaic pictures are live: late ones may be dropped, up to a key frame.
  m_p->rtc->SendData(kVideoPipe, data, n, type, kPipeFlagLive);
  m_p->Flow(0, kVideoPipe);
  return true;
}

bool CProtocol::SendDesk(const char* data, uint32_t len, enTVP_X264_TYPE type, uint8_t codec) {
  if (!m_p->rtc || !m_p->started.load() || m_p->stopped.load() || !data || len == 0) return false;
  m_p->rtc->SetDeskType(codec);
  const unsigned int n = len;
  m_p->rtc->SendData(kDeskPipe, data, n, type, DeskPipeFlags(static_cast<uint8_t>(data[0])));
  m_p->Flow(1, kDeskPipe);
  return true;
}

bool CProtocol::SendAudio(const char* data, uint32_t len, enTVP_X264_TYPE type, uint8_t pipeId) {
  return SendAudioAs(0xFFFF, data, len, type, pipeId);
}

bool CProtocol::SendAudioAs(uint16_t senderNode, const char* data, uint32_t len, enTVP_X264_TYPE type,
                            uint8_t pipeId) {
  if (!m_p->rtc || !m_p->started.load() || m_p->stopped.load() || !data || len == 0) return false;
  if (pipeId < kFirstAudioId || pipeId >= kFirstAudioId + kAudioStreams || len > kMaxAudioBody) {
    printf("protocol.cpp SendAudio: refused (stream %u, %u bytes)\n", pipeId, len);
    return false;
  }
  const int k = pipeId - kFirstAudioId;
  std::lock_guard<std::mutex> lock(m_p->audioSendMutex);
  const uint16_t seq = m_p->audioSeq[k]++;
  std::string& b = m_p->audioBuf;
  b.resize(kAudioHeader + len);
  b[0] = static_cast<char>(pipeId);
  b[1] = 0;
  b[2] = static_cast<char>(seq & 0xFF);
  b[3] = static_cast<char>(seq >> 8);
  memcpy(&b[kAudioHeader], data, len);
  const unsigned int n = static_cast<unsigned int>(b.size());
  // Under the audio send lock: the pipe's sender id holds for exactly this packet.
  if (senderNode != 0xFFFF) KpRtc_SetPipeNodeID(m_p->rtc, kAudioPipeOf[k], senderNode);
  m_p->rtc->SendData(kAudioPipeOf[k], b.data(), n, type, 0);
  return true;
}

bool CProtocol::SkipAudio(uint8_t pipeId) {
  if (!m_p->rtc || !m_p->started.load() || m_p->stopped.load()) return false;
  if (pipeId < kFirstAudioId || pipeId >= kFirstAudioId + kAudioStreams) return false;
  std::lock_guard<std::mutex> lock(m_p->audioSendMutex);
  m_p->audioSeq[pipeId - kFirstAudioId]++;
  return true;
}

uint64_t CProtocol::GetAudioReceived() {
  return m_p->audioReceived.load();
}

int CProtocol::GetAudioLostBefore(uint8_t pipeId) {
  if (pipeId < kFirstAudioId || pipeId >= kFirstAudioId + kAudioStreams) return 0;
  return m_p->audioLostBefore[pipeId - kFirstAudioId].load();
}

void CProtocol::RecvData(bool reset) {
  if (reset) {
    for (int k = 0; k < kAudioStreams; ++k) {
      std::lock_guard<std::mutex> lock(m_p->jitterMutex[k]);
      m_p->jitter[k].Reset();
    }
  }
  m_p->Guarded([&] {
    std::string packet;
    std::string body;
    for (int k = 0; k < kAudioStreams; ++k) {
      ProtocolAudioFunc fn;
      void* ctx;
      {
        std::lock_guard<std::mutex> lock(m_p->cbMutex);
        fn = m_p->audioFn[k];
        ctx = m_p->audioCtx[k];
      }
      if (!fn) continue;
      bool present = false;
      uint16_t node = 0;
      {
        std::lock_guard<std::mutex> lock(m_p->jitterMutex[k]);
        if (!m_p->jitter[k].Pull(&present, &body, &node)) continue;
        m_p->audioLostBefore[k] = present ? m_p->jitter[k].LostBefore() : 0;
      }
      packet.assign(1, present ? 1 : 0);
      if (present) packet.append(body);
      fn(ctx, packet.data(), static_cast<uint32_t>(packet.size()), node,
         static_cast<uint8_t>(kFirstAudioId + k));
      m_p->audioLostBefore[k] = 0;
    }
  });
}

void CProtocol::setChangeNetwork(bool changed) {
  if (m_p->rtc) m_p->rtc->setChangeNetwork(changed);
}

void CProtocol::Stop() {
  m_p->stopped.store(true);
  m_p->StopWatcher();
  if (t_inCallback > 0) {
    // Inside a callback: no further callback runs (the gate sees the flag); the transport is
    // stopped from another thread, since it waits for the thread we are on.
    m_p->WaitOtherCallbacks();
    if (m_p->started.exchange(false) && m_p->rtc) {
      std::lock_guard<std::mutex> lock(m_p->stopMutex);
      if (!m_p->deferredStop.joinable()) {
        CKPRtc* rtc = m_p->rtc;
        m_p->deferredStop = std::thread([rtc] { rtc->Stop(); });
      }
    }
    return;
  }
  {
    std::unique_lock<std::shared_mutex> wait(m_p->gate);  // running callbacks finish first
  }
  m_p->JoinDeferredStop();
  if (m_p->started.exchange(false) && m_p->rtc) m_p->rtc->Stop();
}

void Protocol_SetPipeFactory(ProtocolPipeFactory fn, void* ctx) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = fn;
  g_factoryCtx = ctx;
}

void Protocol_SetFlowHook(ProtocolFlowHook fn, void* ctx) {
  g_flowHookCtx = ctx;
  g_flowHook = fn;
}

uint64_t Protocol_FlowWatchWakeups(CProtocol* p) {
  return p ? p->m_p->watchWakeups.load() : 0;
}

CKPRtc* Protocol_Transport(CProtocol* p) {
  return p ? p->m_p->rtc : nullptr;
}
