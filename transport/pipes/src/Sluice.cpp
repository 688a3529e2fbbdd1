#include "pipes/Sluice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ferrit/P2PTransport.h"
#include "mosaik/P2PCompose.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes one queued slice counts for in the transport's send queue.
constexpr uint32_t kSliceBytes = 1414;
// The transport's send queue is topped up to this much sending time at the current speed...
constexpr uint32_t kFeedMs = 100;
// ...and to at least this many slices.
constexpr uint32_t kFeedMinSlices = 4;
// While a key frame is awaited, it is asked for again at most this often.
//
// Key-frame pacing, end to end. Key frames asked for because pictures were lost start here: a
// pipe with a live limit that dropped late pictures asks its owner for a key frame, and again
// each kKeyRequestEvery until one comes. The transport carries the request as a flow notice
// (camera: kind 0, desk: kind 1, state "key frame wanted"; the desk's also comes when a peer is
// first reached) to the encoder that feeds the pipe, and each encoder spaces the requests once,
// by its own constant:
// - the call SDK's camera encoder (kKPX264IdrSpacingMs, sdk/src/sdk_media.h): at least 1 s after
//   its previous key frame, the re-ask's period, so the re-asks of one loss and the requests of
//   several receivers make one key frame;
// - the server's mosaic (kMosaicAskedKeyAfter and kMosaicAskedKeyEvery, zovavir/media.h): 1 s
//   after its last key frame and at most once per 2 s, its own key-frame interval, since one
//   encoder serves the whole room;
// - the desk (kDeskKeyRequestEveryMs, sdk/src/sdk_p2pinterface.cpp): the call SDK passes the
//   sharing client at most one request each 2 s.
// Changing one of these, read the others.
constexpr auto kKeyRequestEvery = std::chrono::milliseconds(1000);

struct Frame {
  std::string data;
  enTVP_X264_TYPE type;
  unsigned char flag;
  bool live;
  bool ahead;  // goes before the waiting frames without it (kPipeFlagAhead)
  Clock::time_point queued;
};

}  // namespace

struct CSluice::Impl {
  CP2PTransport transport;
  CP2PCompose compose;
  ComposeLayerFunc sliceFn = nullptr;
  void* sliceCtx = nullptr;

  // The core's send-to-net; the transport calls ours, which passes every slice on and then tops
  // up the transport's send queue from the frames waiting here.
  SendToNetFunc netFn = nullptr;
  void* netCtx = nullptr;
  std::atomic<uint32_t> window{5000};  // the core sets it to the speed (KB/s) x 10000
  std::atomic<uint8_t> pipeId{0};
  std::atomic<bool> started{false};

  // Live bound.
  std::atomic<uint32_t> liveLimitMs{0};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };  // set before Start

  std::mutex queueLock;  // guards the fields below
  KeyFrameWantedFunc keyFn = nullptr;
  void* keyCtx = nullptr;
  std::deque<Frame> queue;
  uint64_t queuedBytes = 0;
  bool awaitingKey = false;  // live frames were dropped: the next live key frame starts again
  Clock::time_point lastKeyRequest{};
  LiveStats stats;

  // One feeder at a time, so that frames keep their order; a feed asked for while another runs
  // is done by that one before it lets go.
  std::mutex feedLock;
  std::atomic<bool> feedWanted{false};

  uint32_t FeedBytes() const {
    const uint64_t speedKBps = window.load() / 10000;
    const uint64_t bytes = speedKBps * 1000 * kFeedMs / 1000;
    return static_cast<uint32_t>(std::max<uint64_t>(bytes, kFeedMinSlices * kSliceBytes));
  }

  // Under queueLock. Drops the live frames that have waited too long, with every live frame up
  // to the first key frame that has not; true when a key frame must be asked for.
  bool DropStaleLocked(Clock::time_point now) {
    const uint32_t limit = liveLimitMs.load();
    if (limit == 0 || queue.empty()) return false;
    const auto maxAge = std::chrono::milliseconds(limit);
    size_t lastStale = queue.size();
    for (size_t i = 0; i < queue.size(); ++i) {
      if (!queue[i].live || queue[i].type == E_UNKOWN) continue;
      if (now - queue[i].queued <= maxAge) break;  // live frames wait in arrival order
      lastStale = i;
    }
    if (lastStale == queue.size()) return false;
    size_t restart = queue.size();
    for (size_t i = lastStale + 1; i < queue.size(); ++i)
      if (queue[i].live && queue[i].type == E_X264) {
        restart = i;
        break;
      }
    const bool keyWaiting = restart < queue.size();
    uint64_t dropped = 0, bytes = 0;
    std::deque<Frame> kept;
    for (size_t i = 0; i < queue.size(); ++i) {
      Frame& f = queue[i];
      if (i < restart && f.live && f.type != E_UNKOWN) {
        dropped++;
        bytes += f.data.size();
      } else {
        kept.push_back(std::move(f));
      }
    }
    queue.swap(kept);
    queuedBytes -= bytes;
    stats.framesDropped += dropped;
    printf("sluice pipe %u: %llu late frames (%llu bytes) dropped%s\n", pipeId.load(),
           static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(bytes),
           keyWaiting ? ", a key frame goes next" : ", waiting for a key frame");
    if (keyWaiting) return false;
    awaitingKey = true;
    return KeyRequestDueLocked(now);
  }

  bool KeyRequestDueLocked(Clock::time_point now) {
    if (!keyFn || (lastKeyRequest != Clock::time_point{} && now - lastKeyRequest < kKeyRequestEvery))
      return false;
    lastKeyRequest = now;
    stats.keyRequests++;
    return true;
  }

  void AskKeyFrame() {
    KeyFrameWantedFunc fn;
    void* ctx;
    {
      std::lock_guard<std::mutex> lock(queueLock);
      fn = keyFn;
      ctx = keyCtx;
    }
    if (fn) fn(ctx, pipeId.load());
  }

  // Hands waiting frames to the composer while the transport's send queue is short.
  void Feed() {
    feedWanted.store(true);
    while (feedWanted.load()) {
      std::unique_lock<std::mutex> feeding(feedLock, std::try_to_lock);
      if (!feeding.owns_lock()) return;  // the feeder that holds it feeds for us
      feedWanted.store(false);
      for (;;) {
        Frame f;
        bool askKey = false;
        bool have = false;
        // Read before taking the queue lock: the transport's notify callback, which may call
        // back into this pipe, runs under the transport's own queue lock.
        const bool room = transport.GetBytesInVideoSendQue() < FeedBytes();
        {
          std::lock_guard<std::mutex> lock(queueLock);
          askKey = DropStaleLocked(now());
          if (!queue.empty() && room) {
            f = std::move(queue.front());
            queue.pop_front();
            queuedBytes -= f.data.size();
            have = true;
          }
        }
        if (askKey) AskKeyFrame();
        if (!have) break;
        compose.SendRawAVD(f.data.data(), static_cast<unsigned int>(f.data.size()), f.type, f.flag);
      }
    }
  }

  void ClearQueue() {
    std::lock_guard<std::mutex> lock(queueLock);
    queue.clear();
    queuedBytes = 0;
    awaitingKey = false;
  }

  static void OnSendToNet(void* ctx, AVDSlice* slice, uint16_t length, bool paced) {
    auto* self = static_cast<Impl*>(ctx);
    const bool data = slice->type == kSliceData;  // read before the slice goes on
    if (self->netFn) self->netFn(self->netCtx, slice, length, paced);
    // First transmissions come from the transport's send thread with none of its locks held.
    if (data) {
      bool waiting;
      {
        std::lock_guard<std::mutex> lock(self->queueLock);
        waiting = !self->queue.empty();
      }
      if (waiting) self->Feed();
    }
  }
};

CSluice::CSluice() : m_p(new Impl) {
  m_p->compose.SetP2PTransport(&m_p->transport);
  m_p->transport.SetCallBackForSendToNet(m_p.get(), &Impl::OnSendToNet);
  // Nothing is sent before Start.
  m_p->compose.Stop();
}

CSluice::~CSluice() {
  m_p->started.store(false);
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
  m_p->netCtx = context;
  m_p->netFn = fn;
}

bool CSluice::SendData(const char* frame, const unsigned int& length, enTVP_X264_TYPE type,
                       unsigned char flag) {
  const bool live = (flag & kPipeFlagLive) != 0;
  const bool ahead = (flag & kPipeFlagAhead) != 0;
  flag = static_cast<unsigned char>(flag & ~(kPipeFlagLive | kPipeFlagAhead));
  if (m_p->liveLimitMs.load() == 0) return m_p->compose.SendRawAVD(frame, length, type, flag);
  if (!m_p->started.load() || !frame || length == 0) return false;
  bool askKey = false;
  {
    std::lock_guard<std::mutex> lock(m_p->queueLock);
    const auto now = m_p->now();
    if (live && m_p->awaitingKey) {
      if (type == E_BPG) {
        // It depends on a frame that was dropped: useless until the next key frame.
        m_p->stats.framesDropped++;
        askKey = m_p->KeyRequestDueLocked(now);
      } else if (type == E_X264) {
        m_p->awaitingKey = false;
      }
    }
    if (!(live && m_p->awaitingKey && type == E_BPG)) {
      Frame f{std::string(frame, length), type, flag, live, ahead, now};
      if (ahead) {
        // The frames with the bit stand at the front of the queue, in their order.
        auto at = std::find_if(m_p->queue.begin(), m_p->queue.end(), [](const Frame& w) { return !w.ahead; });
        m_p->queue.insert(at, std::move(f));
      } else {
        m_p->queue.push_back(std::move(f));
      }
      m_p->queuedBytes += length;
      if (m_p->queuedBytes > m_p->stats.queuedBytesPeak) m_p->stats.queuedBytesPeak = m_p->queuedBytes;
    }
  }
  if (askKey) m_p->AskKeyFrame();
  m_p->Feed();
  return true;
}

void CSluice::OnRecvData(AVDSlice* slice) {
  if (!slice) return;
  // The transport takes data, requests, notices, retransmissions and highest-number slices; every
  // other slice (the handshake among them) stays with us and is freed here.
  const uint8_t type = slice->type;
  const bool taken = type == kSliceData || type == kSliceRetransmitRequest ||
                     type == kSliceRetransmitNotice || type == kSliceRetransmitData ||
                     type == kSliceMaxDataNo;
  m_p->transport.OnRecvData(*slice);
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
  m_p->pipeId.store(pipeId);
  m_p->transport.SetPipeId(pipeId);
}
uint16_t CSluice::GetPipeId() {
  return m_p->transport.GetPipeId();
}

void CSluice::Stop() {
  m_p->started.store(false);
  m_p->compose.Stop();
  m_p->transport.Stop();
  m_p->ClearQueue();
}

void CSluice::Start() {
  // The composer first, so that no slice the transport delivers finds it stopped.
  m_p->compose.Start();
  m_p->transport.Start();
  m_p->started.store(true);
}

void CSluice::SetInitWindowLenth(uint32_t bytes) {
  m_p->window.store(bytes);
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
  uint64_t waiting;
  {
    std::lock_guard<std::mutex> lock(m_p->queueLock);
    waiting = m_p->queuedBytes;
  }
  const uint64_t total = waiting + m_p->transport.GetBytesInVideoSendQue();
  return static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
}
void CSluice::SetCallbackNofifyFunc(void* context, NotifyFunc fn) {
  m_p->transport.SetCallbackNofifyFunc(context, fn);
}

void CSluice::SetLiveLimit(uint32_t ms, void* context, KeyFrameWantedFunc fn) {
  {
    std::lock_guard<std::mutex> lock(m_p->queueLock);
    m_p->keyCtx = context;
    m_p->keyFn = fn;
  }
  m_p->liveLimitMs.store(ms);
  if (ms == 0) m_p->Feed();  // whatever waits goes now
}

uint64_t CSluice::GetLiveFramesDropped() {
  std::lock_guard<std::mutex> lock(m_p->queueLock);
  return m_p->stats.framesDropped;
}

CSluice::LiveStats CSluice::GetLiveStats() {
  std::lock_guard<std::mutex> lock(m_p->queueLock);
  return m_p->stats;
}

void CSluice::SetClockForTests(std::function<std::chrono::steady_clock::time_point()> now) {
  m_p->now = std::move(now);
}
