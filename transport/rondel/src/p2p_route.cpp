// CP2PRoute: one UDP route to one peer.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "corvane/datadir.h"
#include "corvane/tick.h"
#include "rondel/CP2PRoute.h"

namespace {

// Received slices waiting for the upper layer; beyond this the route drops (the pipes recover).
constexpr size_t kMaxQueuedSlices = 16384;
constexpr uint32_t kProbePeriodMs = 3000;
constexpr uint32_t kBadLogPeriodMs = 3000;

// The two debug logs. They are made (truncated) in the data folder when the first line is due,
// not in the working folder at load: a program started from a source tree would leave them there.
struct DebugLogs {
  std::mutex m;
  FILE* encrypt = nullptr;
  FILE* decrypt = nullptr;
  bool opened = false;
  // Needed beside last, whose 0 is also a tick value: with last alone, a first bad code at tick
  // 1000 would look like one 1000 ms after a line and be dropped.
  bool logged = false;
  uint32_t last = 0;
  ~DebugLogs() {
    if (encrypt) fclose(encrypt);
    if (decrypt) fclose(decrypt);
  }
  void OpenLocked() {
    if (opened) return;
    opened = true;
    encrypt = fopen(corvane::DataPath("quillon_encrypt.txt").c_str(), "we");
    decrypt = fopen(corvane::DataPath("quillon_decrypt.txt").c_str(), "we");
  }
  // One line per 3 s at most, so junk traffic cannot fill the disk.
  void BadCode(uint8_t code) {
    std::lock_guard<std::mutex> lock(m);
    const uint32_t now = corvane::TickMs();
    if (logged && corvane::TickDiff(now, last) < kBadLogPeriodMs) return;
    logged = true;
    last = now;
    OpenLocked();
    if (decrypt) {
      // The two low bits select the scramble string and are masked off, so byte 0x49 is logged as
      // 72, the part that failed to equal 0x44.
      fprintf(decrypt, "checkCode bad FILLCODE %u\n", code & 0xFC);
      fflush(decrypt);
    }
  }
};
DebugLogs g_logs;

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

class CRouteImpl {
 public:
  CRouteImpl() : rng_(std::random_device{}()) {
    memset(&peer_, 0, sizeof(peer_));
    memset(&recvFrom_, 0, sizeof(recvFrom_));
    udp_.reset(new CP2PNetwork);
  }

  ~CRouteImpl() {
    StopThreads();
    udp_->ReleaseUdpSocket();
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (AVDSlice* s : queue_)
      delete s;
    queue_.clear();
  }

  // Static so that it can be handed to CP2PNetwork as a plain function pointer, with the
  // CRouteImpl as ctx. A length of 0 passes and is counted in OnUdpData as bad_length.
  static void OnUdpEvent(int event, void* ctx, const char* data, int length, sockaddr_in* sender) {
    if (event != kTessalEventData || !ctx || !data || !sender || length < 0) return;
    static_cast<CRouteImpl*>(ctx)->OnUdpData(reinterpret_cast<const uint8_t*>(data),
                                             static_cast<size_t>(length), *sender);
  }

  // Decodes, checks the source, then queues for DispatchThreadProc. The slice belongs to this
  // method until push_back, so each return before that deletes it. statsMutex_ is taken inside
  // peerMutex_ and queueMutex_ here, so code holding statsMutex_ must not take either of those.
  void OnUdpData(const uint8_t* data, size_t len, const sockaddr_in& sender) {
    AVDSlice* slice = new AVDSlice;
    const RouteDecodeResult r = Route_DecodeDatagram(data, len, slice);
    if (r != kRouteOk) {
      delete slice;
      std::lock_guard<std::mutex> lock(statsMutex_);
      switch (r) {
        case kRouteBadLength:
          stats_.bad_length++;
          break;
        case kRouteBadCrc:
          stats_.bad_crc++;
          LogBadData();
          break;
        case kRouteBadCode:
          stats_.bad_code++;
          g_logs.BadCode(data[15]);
          break;
        default:
          stats_.bad_type++;
          break;
      }
      return;
    }
    // Only a hand-shake (request or answer) may name a new peer, and only from the address the
    // signalling side named, and only until the session is established; everything else must
    // come from the peer we talk to.
    const bool handshake = slice->type == kSliceHandshake && slice->payloadLen == 8 && slice->pipeFlags <= 1;
    bool fromPeer;
    {
      std::lock_guard<std::mutex> lock(peerMutex_);
      fromPeer = peerSet_ && SameAddress(sender, peer_);
      // A hand-shake from the present peer is let through whatever expected_ says; the two
      // refusals concern other addresses only. Checking and changing the peer under one hold of
      // peerMutex_ keeps two hand-shakes from both being taken as the first.
      if (handshake && !fromPeer && (established_ || !MayBePeer(sender))) {
        delete slice;
        uint64_t refused;
        {
          std::lock_guard<std::mutex> s(statsMutex_);
          refused = ++stats_.handshake_refused;
        }
        if (refused <= 10 || refused % 1000 == 0) {
          char text[INET_ADDRSTRLEN] = {};
          inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
          printf("p2p_route.cpp: hand-shake from %s:%u refused (%llu so far)\n", text, ntohs(sender.sin_port),
                 static_cast<unsigned long long>(refused));
        }
        return;
      }
      if (handshake) established_ = true;
      if (handshake && !fromPeer) {
        peer_.sin_family = AF_INET;
        peer_.sin_addr = sender.sin_addr;
        peer_.sin_port = sender.sin_port;
        peerSet_ = true;
        recvFrom_ = peer_;
        {
          std::lock_guard<std::mutex> s(statsMutex_);
          stats_.peer_changes++;
        }
        std::lock_guard<std::mutex> ss(sessionMutex_);
        session_ = true;  // a new path: let the core measure it
      }
    }
    if (!handshake && !fromPeer) {
      delete slice;
      std::lock_guard<std::mutex> lock(statsMutex_);
      stats_.foreign_source++;
      return;
    }
    // Tested after the source, so one from a stranger counts as foreign_source, while one from the
    // peer ends here without raising accepted.
    if (slice->type == kSlicePeerCheck) {  // carries nothing for anyone above
      delete slice;
      return;
    }
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      // The newest slice is refused and the waiting ones stay. A batch the dispatch thread has
      // already taken no longer counts, so up to 16384 slices can wait here while that batch is
      // delivered.
      if (queue_.size() >= kMaxQueuedSlices) {
        delete slice;
        std::lock_guard<std::mutex> s(statsMutex_);
        stats_.queue_full++;
        return;
      }
      queue_.push_back(slice);
    }
    {
      std::lock_guard<std::mutex> s(statsMutex_);
      stats_.accepted++;
    }
    queueCv_.notify_one();
  }

  // Whether a hand-shake from `sender` may name the peer (peerMutex_ held).
  bool MayBePeer(const sockaddr_in& sender) const {
    if (!expectSet_) return true;
    if (sender.sin_addr.s_addr != expected_.sin_addr.s_addr) return false;
    // Both ports are in network order, and 0 is the same in either order, so an expected port of 0
    // accepts a sender on any port of that host.
    return expected_.sin_port == 0 || sender.sin_port == expected_.sin_port;
  }

  void LogBadData() {  // statsMutex_ held
    const uint32_t now = corvane::TickMs();
    if (!badClock_) {
      badClock_ = true;  // the first bad datagram only starts the clock
      lastBadLog_ = now;
      return;
    }
    // With bad CRCs at 0, 1000 and 3001 ms, the first starts the clock, the second is silent and
    // the third prints.
    if (corvane::TickDiff(now, lastBadLog_) > kBadLogPeriodMs) {
      lastBadLog_ = now;
      printf("recv the bad data\n");
    }
  }

  // Takes the whole queue at once and delivers it with queueMutex_ released, so a slow callback
  // does not hold up OnUdpData. On a stop the rest of the batch is deleted, while slices still in
  // queue_ stay for the next Start or the destructor.
  void DispatchThreadProc() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
      queueCv_.wait(lock, [&] { return stop_.load() || !queue_.empty(); });
      if (stop_.load()) return;
      std::deque<AVDSlice*> batch;
      batch.swap(queue_);
      lock.unlock();
      for (AVDSlice* s : batch) {
        UpperLayerFunc fn;
        void* ctx;
        {
          std::lock_guard<std::mutex> cb(cbMutex_);
          fn = upperFn_;
          ctx = upperCtx_;
        }
        if (fn && !stop_.load())
          fn(ctx, s);
        else
          delete s;
      }
      lock.lock();
    }
  }

  // Sleeps until AddRecvFromNodes sets probeOn_, then calls SendProbe once per period. With
  // consult off it still wakes each period, so turning consult on takes effect at the next turn,
  // not at once.
  void ProbeThreadProc() {
    std::unique_lock<std::mutex> lock(probeMutex_);
    for (;;) {
      probeCv_.wait(lock, [&] { return stop_.load() || probeOn_; });
      if (stop_.load()) return;
      lock.unlock();
      SendProbe();
      {
        std::lock_guard<std::mutex> s(statsMutex_);
        stats_.probe_wakeups++;
      }
      lock.lock();
      // The period is read when the wait begins, so a new one applies after the present wait; only
      // a stop cuts it short.
      probeCv_.wait_for(lock, std::chrono::milliseconds(probePeriodMs_.load()), [&] { return stop_.load(); });
      if (stop_.load()) return;
    }
  }

  // The zeroed record gives pipeFlags 0 and eight zero payload bytes, which is the shape OnUdpData
  // accepts as a hand-shake.
  void SendProbe() {
    if (!consult_.load()) return;
    AVDSlice probe;
    memset(&probe, 0, sizeof(probe));
    probe.type = kSliceHandshake;
    probe.nodeId = nodeId_.load();
    probe.payloadLen = 8;
    SendSlice(&probe);
    std::lock_guard<std::mutex> s(statsMutex_);
    stats_.probes_sent++;
  }

  void SendSlice(AVDSlice* slice) { SendSliceAs(slice, nodeId_.load()); }

  // Encodes into a local buffer, so the slice stays the caller's and may be freed on return; only
  // its routeCode is changed. A null slice, a payload above the limit or a missing peer ends the
  // call without sending.
  void SendSliceAs(AVDSlice* slice, uint16_t senderNode) {
    if (!slice || slice->payloadLen > kSlicePayloadMax) return;
    uint8_t code;
    {
      std::lock_guard<std::mutex> lock(rngMutex_);
      code = static_cast<uint8_t>(rng_() & 3);
    }
    slice->routeCode = code;
    uint8_t buf[kRouteDatagramMax];
    const size_t n = Route_EncodeDatagram(*slice, senderNode, code, buf);
    sockaddr_in to;
    {
      std::lock_guard<std::mutex> lock(peerMutex_);
      if (!peerSet_) return;
      to = peer_;
    }
    const unsigned int len = static_cast<unsigned int>(n);
    udp_->SendUData(reinterpret_cast<sockaddr*>(&to), reinterpret_cast<char*>(buf), len);
  }

  bool Start() {
    std::lock_guard<std::mutex> lock(startMutex_);
    if (started_) return true;
    // Threads of an earlier run must be gone before stop_ is cleared: one that had not yet seen
    // the stop would carry on beside the new pair.
    JoinThreads();
    stop_.store(false);
    udp_->StartUdpSocket(port_);
    dispatch_ = std::thread([this] { DispatchThreadProc(); });
    probe_ = std::thread([this] { ProbeThreadProc(); });
    started_ = true;
    return true;
  }

  // Only signals the threads; joining is left to the next Start, Reset or the destructor, so a
  // callback may still be running when this returns. started_ keeps a second call from releasing
  // the socket again.
  void StopRouter() {
    std::lock_guard<std::mutex> lock(startMutex_);
    if (started_) udp_->ReleaseUdpSocket();
    WakeForStop();
    started_ = false;
  }

  // stop_ is atomic, yet it is set with both mutexes held: otherwise a thread that had just tested
  // its condition and was about to sleep would miss the notify, and the dispatch thread could then
  // wait without end.
  void WakeForStop() {
    {
      std::lock_guard<std::mutex> q(queueMutex_);
      std::lock_guard<std::mutex> p(probeMutex_);
      stop_.store(true);
    }
    queueCv_.notify_all();
    probeCv_.notify_all();
  }

  // Called with startMutex_ held. A thread cannot join itself, so when the call comes from a
  // callback on the dispatch thread, that thread is detached instead.
  void JoinThreads() {
    for (std::thread* t : {&dispatch_, &probe_}) {
      if (!t->joinable()) continue;
      if (t->get_id() == std::this_thread::get_id())
        t->detach();
      else
        t->join();
    }
  }

  void StopThreads() {
    WakeForStop();
    std::lock_guard<std::mutex> lock(startMutex_);
    JoinThreads();
    started_ = false;
  }

  void Reset() {
    std::lock_guard<std::mutex> lock(startMutex_);
    if (started_) return;
    JoinThreads();
    stop_.store(false);
  }

  // State.
  std::atomic<bool> stop_{false};
  std::atomic<bool> consult_{true};
  std::atomic<uint32_t> probePeriodMs_{kProbePeriodMs};
  std::atomic<uint16_t> nodeId_{0};
  std::mutex startMutex_;
  bool started_ = false;
  unsigned short port_ = 0;

  std::mutex peerMutex_;
  bool peerSet_ = false;
  uint16_t peerNodeId_ = 0;
  std::string peerText_;
  sockaddr_in peer_;
  sockaddr_in recvFrom_;
  std::string recvFromText_;
  bool expectSet_ = false;
  sockaddr_in expected_{};    // port 0: any port of that host
  bool established_ = false;  // a hand-shake was accepted: the peer address is fixed

  std::mutex sessionMutex_;
  bool session_ = false;

  std::mutex cbMutex_;
  UpperLayerFunc upperFn_ = nullptr;
  void* upperCtx_ = nullptr;

  std::mutex queueMutex_;
  std::condition_variable queueCv_;
  std::deque<AVDSlice*> queue_;
  std::thread dispatch_;

  std::mutex probeMutex_;
  std::condition_variable probeCv_;
  bool probeOn_ = false;
  std::thread probe_;

  std::mutex rngMutex_;
  std::minstd_rand rng_;

  std::mutex statsMutex_;
  RouteStats stats_;
  bool badClock_ = false;
  uint32_t lastBadLog_ = 0;

  std::unique_ptr<CP2PNetwork> udp_;
};

CP2PRoute::CP2PRoute(const unsigned char&) : m_pImpl(new CRouteImpl) {}

CP2PRoute::~CP2PRoute() {
  delete m_pImpl;
  printf("~CP2PRoute exit\n");
}

// Only stores the port and hooks up the receive callback; the socket is opened by Start. Call it
// before Start, or datagrams would not reach OnUdpData.
bool CP2PRoute::InitUDP(unsigned short port) {
  m_pImpl->port_ = port;
  m_pImpl->udp_->SetCallbackForUpperLayer(&CRouteImpl::OnUdpEvent, m_pImpl);
  return true;
}

void CP2PRoute::setConsult(bool on) {
  printf("set the m_consult %d\n", on ? 1 : 0);
  m_pImpl->consult_.store(on);
}

bool CP2PRoute::GetConsult() {
  return m_pImpl->consult_.load();
}

void CP2PRoute::SetProbePeriodMs(uint32_t ms) {
  m_pImpl->probePeriodMs_.store(ms == 0 ? 1 : ms);
}

bool CP2PRoute::Start() {
  return m_pImpl->Start();
}

unsigned short CP2PRoute::GetLocalPort() {
  return m_pImpl->udp_->FetchUdpLocalPort();
}

// peerMutex_ is taken before sessionMutex_, the same order as in OnUdpData; keep it so, or the two
// can deadlock. A bad ip leaves the old peer in place.
void CP2PRoute::AddPeerNodes(const unsigned short& nodeId, const std::string& ip,
                             const unsigned short& port) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) {
    printf("p2p_route.cpp AddPeerNodes: \"%s\" is not an IPv4 address\n", ip.c_str());
    return;
  }
  std::lock_guard<std::mutex> lock(m_pImpl->peerMutex_);
  m_pImpl->peerNodeId_ = nodeId;
  m_pImpl->peerText_ = ip;
  m_pImpl->peer_.sin_family = AF_INET;
  m_pImpl->peer_.sin_addr = a;
  m_pImpl->peer_.sin_port = htons(port);
  m_pImpl->peerSet_ = true;
  std::lock_guard<std::mutex> ss(m_pImpl->sessionMutex_);
  m_pImpl->session_ = true;  // a new path: let the core measure it
}

void CP2PRoute::AddRecvFromNodes(const std::string& ip, const unsigned short& port) {
  {
    std::lock_guard<std::mutex> lock(m_pImpl->peerMutex_);
    m_pImpl->recvFromText_ = ip;
    in_addr a{};
    if (inet_pton(AF_INET, ip.c_str(), &a) == 1) {
      m_pImpl->recvFrom_.sin_family = AF_INET;
      m_pImpl->recvFrom_.sin_addr = a;
      m_pImpl->recvFrom_.sin_port = htons(port);
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_pImpl->probeMutex_);
    m_pImpl->probeOn_ = true;
  }
  m_pImpl->probeCv_.notify_all();
}

bool CP2PRoute::SetExpectedPeer(const std::string& ip, const unsigned short port) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) {
    printf("p2p_route.cpp SetExpectedPeer: \"%s\" is not an IPv4 address\n", ip.c_str());
    return false;
  }
  std::lock_guard<std::mutex> lock(m_pImpl->peerMutex_);
  m_pImpl->expected_.sin_family = AF_INET;
  m_pImpl->expected_.sin_addr = a;
  m_pImpl->expected_.sin_port = htons(port);
  m_pImpl->expectSet_ = true;
  return true;
}

bool CP2PRoute::IsEstablished() {
  std::lock_guard<std::mutex> lock(m_pImpl->peerMutex_);
  return m_pImpl->established_;
}

bool CP2PRoute::GetSessionState() {
  std::lock_guard<std::mutex> lock(m_pImpl->sessionMutex_);
  return m_pImpl->session_;
}

void CP2PRoute::SetSessionState(bool state) {
  std::lock_guard<std::mutex> lock(m_pImpl->sessionMutex_);
  m_pImpl->session_ = state;
}

sockaddr_in CP2PRoute::GetPeerIP() {
  std::lock_guard<std::mutex> lock(m_pImpl->peerMutex_);
  return m_pImpl->peer_;
}

void CP2PRoute::SendData(AVDSlice* slice) {
  m_pImpl->SendSlice(slice);
}

void CP2PRoute::SendDataAs(AVDSlice* slice, unsigned short senderNode) {
  m_pImpl->SendSliceAs(slice, senderNode);
}

// Both are stored under one lock so that the dispatch thread never pairs a new function with the
// old ctx. With a null fn slices are deleted unseen; a call already begun with the former pair may
// still finish after this returns.
void CP2PRoute::SetCallbackForUpperLayer(void* ctx, UpperLayerFunc fn) {
  std::lock_guard<std::mutex> lock(m_pImpl->cbMutex_);
  m_pImpl->upperFn_ = fn;
  m_pImpl->upperCtx_ = ctx;
}

void CP2PRoute::StopRouter() {
  m_pImpl->StopRouter();
}

void CP2PRoute::SetMyNodeID(unsigned short nodeId) {
  m_pImpl->nodeId_.store(nodeId);
}

void CP2PRoute::Reset() {
  m_pImpl->Reset();
}

RouteStats CP2PRoute::GetStats() {
  RouteStats st;
  {
    std::lock_guard<std::mutex> lock(m_pImpl->statsMutex_);
    st = m_pImpl->stats_;
  }
  // Read outside statsMutex_, so the socket counters may be a moment newer than the rest.
  const TessalStats u = m_pImpl->udp_->GetStats();
  st.udp_datagrams_sent = u.sent;
  st.udp_bytes_sent = u.bytes_sent;
  st.udp_bytes_received = u.bytes_received;
  return st;
}

void CP2PRoute::SetImpairment(const TessalImpairment& imp) {
  m_pImpl->udp_->SetImpairment(imp);
}
