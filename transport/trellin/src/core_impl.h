#pragma once
// CCoreImpl: pipes, rate controller and route of one peer-to-peer connection.
#include <arpa/inet.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "CP2PNetwork.h"
#include "corvane/tick.h"
#include "gavel/CGavel.h"
#include "gavel/report.h"
#include "pipes/Sluice.h"
#include "pipes/Spillway.h"
#include "rondel/CP2PRoute.h"
#include "trellin/KpRtc.h"

namespace trellin_core {

constexpr int kEntries = 8;
constexpr int kReportEntry = 3;
// Slices waiting for one pipe; beyond this they are dropped.
constexpr size_t kMaxQueued = 16384;
// How long PrepareStop waits for the peer to confirm the last sent number.
constexpr auto kFlushWait = std::chrono::milliseconds(10000);
constexpr auto kStopWait = std::chrono::milliseconds(5000);
constexpr auto kStopLinger = std::chrono::milliseconds(1000);

// Hand-shakes come as often as the peer sends them: their log lines are printed at most once
// per this period, with a count of the lines left out.
constexpr uint32_t kHandshakeLogPeriodMs = 3000;

class RateLimitedLog {
 public:
  // Prints `line` (a complete line) unless one was printed within the period.
  void Print(const char* line) {
    uint64_t skipped;
    {
      std::lock_guard<std::mutex> lock(m_);
      const uint32_t now = corvane::TickMs();
      if (printed_ && corvane::TickDiff(now, last_) < kHandshakeLogPeriodMs) {
        skipped_++;
        return;
      }
      printed_ = true;
      last_ = now;
      skipped = skipped_;
      skipped_ = 0;
    }
    if (skipped) printf("(%llu hand-shake lines left out)\n", static_cast<unsigned long long>(skipped));
    fputs(line, stdout);
  }

 private:
  std::mutex m_;
  bool printed_ = false;
  uint32_t last_ = 0;
  uint64_t skipped_ = 0;
};

// A manual-reset event.
class Event {
 public:
  void Set() {
    {
      std::lock_guard<std::mutex> lock(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_);
    set_ = false;
  }
  bool WaitFor(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, d, [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

bool DefaultMtuProbe(void*, const sockaddr_in& peer, unsigned int size) {
  // The kernel knows the path MTU of the route to the peer: ask it instead of sending probes.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  int mode = IP_PMTUDISC_DO;
  setsockopt(s, IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof(mode));
  sockaddr_in to = peer;
  to.sin_family = AF_INET;
  if (to.sin_port == 0) to.sin_port = htons(9);
  bool ok = false;
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
    int mtu = 0;
    socklen_t len = sizeof(mtu);
    // The size becomes the slices' payload: it must fit with the route header (16 bytes) and
    // the UDP and IPv4 headers (28 bytes) into one packet.
    if (getsockopt(s, IPPROTO_IP, IP_MTU, &mtu, &len) == 0) ok = static_cast<unsigned>(mtu) >= size + 16 + 28;
  }
  close(s);
  return ok;
}

}  // namespace trellin_core
using namespace trellin_core;

class CCoreImpl {
 public:
  struct Entry {
    std::mutex pipeMutex;  // guards pipe, flags
    std::shared_ptr<CPipe> pipe;
    bool controlled = false;
    bool occupied = false;
    bool reliable = false;
    std::atomic<bool> sentAny{false};  // something was sent on the pipe since Start
    std::mutex qMutex;
    std::condition_variable qCv;
    std::deque<AVDSlice*> queue;
    std::thread thread;
  };

  explicit CCoreImpl(unsigned short localPort) {
    memset(&peer_, 0, sizeof(peer_));
    for (auto& b : unreliableBuf_)
      b.reset(new char[kSlicePayloadMax]);
    route_.SetCallbackForUpperLayer(this, &CCoreImpl::OnRoutePacket);
    gavel_.SetP2PRouter(&route_);
    route_.InitUDP(localPort);
  }

  ~CCoreImpl() {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      stopped_ = true;
      destroying_ = true;
    }
    route_.StopRouter();
    route_.Reset();  // waits for the route's threads: nothing arrives from here on
    gavel_.Stop();
    for (int i = 0; i < kEntries; ++i) {
      std::shared_ptr<CPipe> p = PipeAt(i);
      if (p && i != kReportEntry) p->Stop();
    }
    for (Entry& e : entries_) {
      {
        std::lock_guard<std::mutex> lock(e.qMutex);
        quit_.store(true);
      }
      e.qCv.notify_all();
    }
    for (Entry& e : entries_)
      if (e.thread.joinable()) e.thread.join();
    stopEvent_.Set();
    { std::lock_guard<std::mutex> lock(lingerMutex_); }
    lingerCv_.notify_all();
    JoinHelpers();
    for (int i = 0; i < kEntries; ++i) {
      Entry& e = entries_[i];
      if (e.pipe) gavel_.RemoveTransPipe(e.pipe.get());
      e.pipe.reset();
      for (AVDSlice* s : e.queue)
        delete s;
      e.queue.clear();
      e.occupied = false;
    }
  }

  void JoinHelpers() {
    std::lock_guard<std::mutex> lock(helperMutex_);
    for (std::thread* t : {&mtuThread_, &lingerThread_})
      if (t->joinable()) t->join();
  }

  // ---- pipes ----

  std::shared_ptr<CPipe> PipeAt(int i) {
    std::lock_guard<std::mutex> lock(entries_[i].pipeMutex);
    return entries_[i].pipe;
  }

  CPipe* MakePipe(bool reliable, uint8_t pipe) {
    if (factory_) return factory_(factoryCtx_, reliable, pipe);
    if (reliable) return new CSluice;
    return new CSpillway;
  }

  void InstallPipe(uint8_t pipe, CPipe* raw, bool controlled, bool reliable) {
    Entry& e = entries_[pipe];
    std::shared_ptr<CPipe> old;
    {
      std::lock_guard<std::mutex> lock(e.pipeMutex);
      old = e.pipe;
    }
    if (old) gavel_.RemoveTransPipe(old.get());  // the controller must not keep the old pipe
    std::shared_ptr<CPipe> p(raw);
    {
      std::lock_guard<std::mutex> lock(e.pipeMutex);
      e.pipe = p;
      e.occupied = true;
      e.controlled = controlled;
      e.reliable = reliable;
    }
    gavel_.SetTransPipe(raw);
    StartQueueThread(pipe);
  }

  void StartQueueThread(int i) {
    std::lock_guard<std::mutex> lock(helperMutex_);
    if (!entries_[i].thread.joinable()) entries_[i].thread = std::thread([this, i] { QueueThreadProc(i); });
  }

  uint8_t CreatePipe(void* ctx, AppLayerFunc fn, bool controlled, uint8_t pipe) {
    if (pipe >= kEntries || pipe == kReportEntry) {
      printf("can't creat the pipe ,because can't the NODEID\n");
      return 0xFF;
    }
    if (Occupied(pipe)) {
      printf("the piple %d has been start ,first stop it\n", pipe);
      if (auto old = PipeAt(pipe)) old->Stop();
      printf("the piple %d has been stop\n", pipe);
    }
    {
      std::lock_guard<std::mutex> lock(cbMutex_);
      endFn_ = fn;
      endCtx_ = ctx;
    }
    CPipe* p = MakePipe(true, pipe);
    if (!p) return 0xFF;
    p->SetMyNodeID(nodeId_.load());
    p->SetPipeId(pipe);
    p->SetCallbackForAppLayer(ctx, fn);
    p->SetCallBackForSendToNet(this, &CCoreImpl::OnPipeSendToNet);
    InstallPipe(pipe, p, controlled, true);
    if (!reportQueueReady_.exchange(true)) {
      {
        std::lock_guard<std::mutex> lock(entries_[kReportEntry].pipeMutex);
        entries_[kReportEntry].occupied = true;
      }
      StartQueueThread(kReportEntry);
    }
    return pipe;
  }

  uint8_t CreateUnReliablePipe(void* ctx, UnreliableAppFunc fn, uint8_t pipe) {
    if (pipe != 2 && pipe != 4 && pipe != 5) {
      printf("can't creat the CreateUnReliablePipe ,because can't the NODEID\n");
      return 0xFF;
    }
    if (Occupied(pipe)) {
      printf("the un_piple %d has been start ,first stop it\n", pipe);
      if (auto old = PipeAt(pipe)) old->Stop();
      printf("the un_piple %d has been stop\n", pipe);
    }
    {
      std::lock_guard<std::mutex> lock(cbMutex_);
      unreliableFn_ = fn;
      unreliableCtx_ = ctx;
    }
    CPipe* p = MakePipe(false, pipe);
    if (!p) return 0xFF;
    p->SetMyNodeID(nodeId_.load());
    p->SetPipeId(pipe);
    p->SetCallbackForAppLayer1(this, &CCoreImpl::OnUnreliableAppData);
    p->SetCallBackForSendToNet(this, &CCoreImpl::OnPipeSendToNet);
    InstallPipe(pipe, p, false, false);
    return pipe;
  }

  bool Occupied(int i) {
    std::lock_guard<std::mutex> lock(entries_[i].pipeMutex);
    return entries_[i].occupied;
  }

  static void OnUnreliableAppData(void* ctx, const AVDSlice* slice) {
    auto* self = static_cast<CCoreImpl*>(ctx);
    const int p = slice->pipeFlags >> 4;
    if (p < 2 || p > 5 || p == kReportEntry || slice->payloadLen > kSlicePayloadMax) return;
    UnreliableAppFunc fn;
    void* fctx;
    {
      std::lock_guard<std::mutex> lock(self->cbMutex_);
      fn = self->unreliableFn_;
      fctx = self->unreliableCtx_;
    }
    if (!fn) return;
    std::lock_guard<std::mutex> lock(self->unreliableBufMutex_[p - 2]);
    char* buf = self->unreliableBuf_[p - 2].get();
    memcpy(buf, slice->payload, slice->payloadLen);
    fn(fctx, slice->dataNo, buf, slice->payloadLen, slice->nodeId, static_cast<unsigned char>(p));
  }

  // ---- sending ----

  bool Stopped() {
    std::lock_guard<std::mutex> lock(stateMutex_);
    return stopped_;
  }

  void SendData(uint16_t pipe, const char* data, unsigned int len, enTVP_X264_TYPE type, uint8_t flag) {
    if (Stopped()) {
      printf("protocol is stop!!!\n");
      return;
    }
    const unsigned int window = gavel_.GetCurrSpeed() * 10000;
    if (route_.GetSessionState()) {
      StartMtuProbe(route_.GetPeerIP());
      route_.SetSessionState(false);
    }
    if (pipe >= kEntries || pipe == kReportEntry) return;
    std::shared_ptr<CPipe> p = PipeAt(pipe);
    if (!p) return;
    if (pipe == 1) p->SetDeskType(deskType_.load());
    p->SetInitWindowLenth(window);
    entries_[pipe].sentAny.store(true);
    p->SendData(data, len, type, flag);
  }

  static void OnPipeSendToNet(void* ctx, AVDSlice* slice, uint16_t len, bool paced) {
    static_cast<CCoreImpl*>(ctx)->PipeSendToNet(slice, len, paced);
  }

  void PipeSendToNet(AVDSlice* slice, uint16_t len, bool paced) {
    if (!slice) return;
    if (Stopped()) {
      printf("Protocol is Stop!\n");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(stampMutex_);
      const uint32_t now = corvane::TickMs();
      if (lastSendTick_ == 0) {
        slice->gapStamp = 0;
      } else {
        uint32_t g = now - lastSendTick_;
        if (static_cast<int32_t>(g) < 0) g = 0;  // the tick went backwards
        if (g > 127) g = 127;
        if (gavel_.GetIsBlocked()) g |= 0x80;
        slice->gapStamp = static_cast<uint8_t>(g);
      }
      lastSendTick_ = now == 0 ? 1 : now;
    }
    if (paced) {
      std::lock_guard<std::mutex> lock(sendMutex_);
      if (!gavel_.CheckSendSpeed(false, len)) {
        while (!gavel_.CheckSendSpeed(true, len)) {
          if (Stopped()) return;
        }
      }
    }
    // A pipe given a sender id of its own (a relay forwarding several speakers) sends under it;
    // everything else goes under this instance's id.
    if (pipeNodes_.load() && slice->nodeId != nodeId_.load())
      route_.SendDataAs(slice, slice->nodeId);
    else
      route_.SendData(slice);
    gavel_.OnSend(len);
  }

  // ---- receiving ----

  static void OnRoutePacket(void* ctx, AVDSlice* slice) { static_cast<CCoreImpl*>(ctx)->RoutePacket(slice); }

  void Enqueue(int i, AVDSlice* slice) {
    Entry& e = entries_[i];
    {
      std::lock_guard<std::mutex> lock(e.qMutex);
      if (e.queue.size() >= kMaxQueued) {  // the pipe has fallen far behind: it recovers the loss
        queueFull_++;
        delete slice;
        return;
      }
      e.queue.push_back(slice);
    }
    e.qCv.notify_one();
  }

  // Queues the slice to entry i if it holds a pipe, else frees it.
  void EnqueueIfPipe(int i, AVDSlice* slice) {
    if (PipeAt(i))
      Enqueue(i, slice);
    else
      delete slice;
  }

  void RoutePacket(AVDSlice* slice) {
    if (Stopped()) {
      printf("Protocol is Stop!\n");
      delete slice;
      return;
    }
    gavel_.OnRecvDataForCount(slice->payloadLen + kSliceHeaderSize);
    if (slice->type != kSliceHandshake && !consult_.load()) {
      unserved_++;  // a peer that has neither probed nor answered gets nothing
      delete slice;
      return;
    }
    switch (slice->type) {
      case kSliceControl:
        OnControl(*slice);
        delete slice;
        return;
      case kSliceReport:
        if (slice->index == 100 && slice->remaining == 100 && reportQueueReady_.load()) {
          Enqueue(kReportEntry, slice);
        } else {
          delete slice;
        }
        return;
      case kSliceHandshake: {
        const uint8_t cmd = slice->pipeFlags;
        if (cmd > 1) {
          badHandshake_++;
          char line[64];
          snprintf(line, sizeof(line), "can't find the type { %d } of the data\n", cmd);
          handshakeLog_.Print(line);
          delete slice;
          return;
        }
        AVDSlice* copy = new AVDSlice(*slice);
        EnqueueIfPipe(0, slice);
        EnqueueIfPipe(1, copy);
        if (cmd == 0) {
          AVDSlice answer;
          memset(&answer, 0, sizeof(answer));
          answer.type = kSliceHandshake;
          answer.pipeFlags = 1;
          answer.nodeId = nodeId_.load();
          answer.payloadLen = 8;
          PipeSendToNet(&answer, 22, false);
          consult_.store(true);
          handshakeLog_.Print("get the handshake messgae ok_0!!!!\n");
        } else {
          // The probing stops before the session is reported open: whoever sees it open sees
          // the probes ended.
          route_.setConsult(false);
          consult_.store(true);
          handshakeLog_.Print("get the handshake messgae ok_1!!!!\n");
        }
        return;
      }
      default: {
        const int p = slice->pipeFlags >> 4;
        if (p < kEntries && p != kReportEntry && PipeAt(p)) {
          Enqueue(p, slice);
        } else {
          noPipe_++;
          delete slice;
        }
        return;
      }
    }
  }

  void OnControl(const AVDSlice& s) {
    if (s.payloadLen < 3) {
      badControl_++;
      return;
    }
    switch (s.payload[2]) {
      case 0:
        gavel_.SetStopFlag(true, 1);
        break;
      case 1:
        if (stopState_.load() != 1) {
          stopEvent_.Set();
          gavel_.SetStopFlag(true, 2);
          stopState_.store(1);
        }
        break;
      case 2: {
        if (lingering_.exchange(true)) break;  // the end is already being told
        gavel_.SetStopFlag(true, 3);
        AppLayerFunc fn;
        void* ctx;
        {
          std::lock_guard<std::mutex> lock(cbMutex_);
          fn = endFn_;
          ctx = endCtx_;
        }
        if (fn) {
          const unsigned int zero = 0;
          const unsigned short node = 0;
          fn(ctx, nullptr, zero, node);
        }
        // Keep answering for a second, then fall silent; the receive path is not held up.
        std::lock_guard<std::mutex> lock(helperMutex_);
        if (lingerThread_.joinable()) lingerThread_.join();
        lingerThread_ = std::thread([this] {
          std::unique_lock<std::mutex> l(lingerMutex_);
          lingerCv_.wait_for(l, kStopLinger, [&] { return destroying_.load(); });
          gavel_.SetStopFlag(false, 4);
        });
        break;
      }
      case 3:
        if (stopState_.load() != 3) {
          stopEvent_.Set();
          gavel_.SetStopFlag(false, 4);
          stopState_.store(3);
        }
        break;
      default:
        break;
    }
  }

  void QueueThreadProc(int i) {
    Entry& e = entries_[i];
    std::unique_lock<std::mutex> lock(e.qMutex);
    for (;;) {
      e.qCv.wait(lock, [&] { return quit_.load() || !e.queue.empty(); });
      if (quit_.load()) return;
      std::deque<AVDSlice*> batch;
      batch.swap(e.queue);
      lock.unlock();
      for (AVDSlice* s : batch) {
        if (i == kReportEntry)
          OnRecvReport(s);
        else
          DeliverToPipe(i, s);
      }
      lock.lock();
    }
  }

  void DeliverToPipe(int i, AVDSlice* s) {
    std::shared_ptr<CPipe> p = PipeAt(i);
    if (!p) {
      delete s;
      return;
    }
    const uint8_t type = s->type;
    const unsigned int pipeNo = s->pipeFlags >> 4;
    const unsigned int number = s->dataNo;
    const uint8_t stamp = s->gapStamp;
    p->OnRecvData(s);  // the pipe owns the slice from here
    if (type == kSliceData || type == kSliceRetransmitData)
      gavel_.OnRecvData(pipeNo, number, stamp, (stamp & 0x80) != 0);
  }

  void OnRecvReport(AVDSlice* s) {
    reports_++;
    // Decoded once: the controller and the pipes share the result.
    ReportHead head;
    std::vector<ReportPipeEntry> list;
    if (!Report_Parse(s->payload, s->payloadLen, &head, &list, 2)) {
      delete s;
      return;
    }
    gavel_.OnRecvReport(s->dataNo, head, list);
    // The flush is over when the report shows every controlled pipe's last number received: an
    // idle pipe (nothing sent, nothing received) must not end the wait for a busy one. A pipe
    // that has sent tells its last number only once everything queued is out (0 while busy), and
    // a report can be older than what was sent since (0 before anything arrived): for such a pipe
    // only its own last number, received, ends the wait.
    bool checked = false, confirmed = true;
    for (size_t k = 0; k < list.size() && k < 2; ++k) {
      Entry& e = entries_[k];
      std::shared_ptr<CPipe> p;
      bool occupied, controlled;
      {
        std::lock_guard<std::mutex> lock(e.pipeMutex);
        occupied = e.occupied;
        controlled = e.controlled;
        p = e.pipe;
      }
      if (!occupied || !p) {
        printf("do nothing\n");
        continue;
      }
      if (!controlled) continue;
      checked = true;
      const uint32_t sentMax = p->GetSendMaxDataNo();
      if (sentMax != list[k].recvMaxNo || (sentMax == 0 && e.sentAny.load())) confirmed = false;
      p->OnRecvDetMsg(list[k].drop, list[k].retransmit, list[k].recvMaxNo);
    }
    if (checked && confirmed && flushWait_.exchange(false)) stopEvent_.Set();
    delete s;
  }

  // ---- MTU ----

  void StartMtuProbe(const sockaddr_in& peer) {
    std::lock_guard<std::mutex> lock(helperMutex_);
    if (mtuRunning_.load()) return;
    if (mtuThread_.joinable()) mtuThread_.join();
    {
      std::lock_guard<std::mutex> p(peerMutex_);
      probePeer_ = peer;
    }
    mtuRunning_.store(true);
    try {
      mtuThread_ = std::thread([this] { MtuProbeThreadProc(); });
    } catch (...) {
      mtuRunning_.store(false);
      printf("Creating m_hThdgetNetwork Thread failed. <CCoreImpl::SendData>\n");
    }
  }

  void MtuProbeThreadProc() {
    sockaddr_in peer;
    {
      std::lock_guard<std::mutex> p(peerMutex_);
      peer = probePeer_;
    }
    MtuProbeFunc fn = mtuProbe_ ? mtuProbe_ : &DefaultMtuProbe;
    unsigned int mtu = 1000;
    for (unsigned int size : {1400u, 1200u}) {
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
      printf("the complete comand is path probe %u %s\n", size, text);
      if (fn(mtuProbeCtx_, peer, size)) {
        mtu = size;
        break;
      }
    }
    mtu_.store(mtu);
    for (int i = 0; i < kEntries; ++i) {
      if (i == kReportEntry) continue;
      if (auto p = PipeAt(i)) {
        p->SetP2PMtu(mtu);
        break;
      }
    }
    mtuRunning_.store(false);
  }

  // ---- lifecycle ----

  void Start() {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      stopped_ = false;
    }
    lingering_.store(false);
    stopState_.store(0);
    for (Entry& e : entries_)
      e.sentAny.store(false);
    gavel_.Start();
    // The pipes start before the route: the route's first probe draws the peer's hand-shake
    // answer at once, and a pipe that is not running yet would throw that start command away.
    // Its reliable receiver then never synchronises, and everything the peer sends on it (desk
    // messages above all) is dropped on arrival while the peer believes it delivered.
    for (int i = 0; i < kEntries; ++i)
      if (i != kReportEntry)
        if (auto p = PipeAt(i)) p->Start();
    route_.Reset();
    route_.Start();
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      stopped_ = true;
    }
    gavel_.Stop();
    route_.StopRouter();
    route_.Reset();
    for (int i = 0; i < kEntries; ++i)
      if (i != kReportEntry)
        if (auto p = PipeAt(i)) p->Stop();
    std::lock_guard<std::mutex> lock(stampMutex_);
    lastSendTick_ = 0;
  }

  void PrepareStop() {
    printf("prepare to stop\n");
    flushWait_.store(true);
    stopEvent_.WaitFor(std::chrono::duration_cast<std::chrono::milliseconds>(kFlushWait));
    flushWait_.store(false);
    gavel_.SetStopFlag(true, 0);
    stopEvent_.Reset();
    stopEvent_.WaitFor(kStopWait);
    stopEvent_.Reset();
    stopEvent_.WaitFor(kStopWait);
    stopEvent_.Reset();
    Stop();
  }

  void SetInitWindowLenth(unsigned int total) {
    int n = 0;
    for (int i = 0; i < kEntries; ++i)
      if (Occupied(i)) n++;
    if (n < 1) n = 1;
    for (int i = 0; i < kEntries; ++i) {
      if (i == kReportEntry) continue;
      Entry& e = entries_[i];
      std::shared_ptr<CPipe> p;
      {
        std::lock_guard<std::mutex> lock(e.pipeMutex);
        if (!e.occupied || !e.controlled) continue;
        p = e.pipe;
      }
      if (p) p->SetInitWindowLenth(total / n);
    }
  }

  void SetMyNodeID(uint16_t id) {
    nodeId_.store(id);
    for (int i = 0; i < kEntries; ++i)
      if (i != kReportEntry)
        if (auto p = PipeAt(i)) p->SetMyNodeID(id);
    gavel_.SetMyNodeID(id);
    route_.SetMyNodeID(id);
  }

  void AddPeerNodes(const std::string& ip, uint16_t port) {
    {
      std::lock_guard<std::mutex> lock(peerMutex_);
      peer_.sin_family = AF_INET;
      inet_pton(AF_INET, ip.c_str(), &peer_.sin_addr);
      peer_.sin_port = htons(port);
    }
    route_.AddPeerNodes(1, ip, port);
  }

  // State.
  Entry entries_[kEntries];
  std::atomic<bool> quit_{false};
  std::atomic<bool> reportQueueReady_{false};

  std::mutex cbMutex_;
  UnreliableAppFunc unreliableFn_ = nullptr;
  void* unreliableCtx_ = nullptr;
  AppLayerFunc endFn_ = nullptr;
  void* endCtx_ = nullptr;
  std::unique_ptr<char[]> unreliableBuf_[4];
  std::mutex unreliableBufMutex_[4];

  std::mutex sendMutex_;
  std::mutex stampMutex_;
  uint32_t lastSendTick_ = 0;

  std::mutex peerMutex_;
  sockaddr_in peer_;
  sockaddr_in probePeer_{};
  std::atomic<unsigned int> mtu_{1400};
  MtuProbeFunc mtuProbe_ = nullptr;
  void* mtuProbeCtx_ = nullptr;
  std::atomic<bool> mtuRunning_{false};

  std::mutex helperMutex_;
  std::thread mtuThread_;
  std::thread lingerThread_;
  std::mutex lingerMutex_;
  std::condition_variable lingerCv_;
  std::atomic<bool> lingering_{false};

  std::atomic<uint8_t> deskType_{1};
  std::atomic<uint16_t> nodeId_{0};
  std::atomic<bool> pipeNodes_{false};  // some pipe carries a sender id of its own

  std::mutex stateMutex_;
  bool stopped_ = true;  // nothing is sent or served before Start
  std::atomic<bool> destroying_{false};
  Event stopEvent_;
  std::atomic<bool> flushWait_{false};
  std::atomic<uint8_t> stopState_{0};
  std::atomic<bool> consult_{false};

  std::atomic<uint64_t> unserved_{0}, noPipe_{0}, badControl_{0}, reports_{0}, queueFull_{0};
  std::atomic<uint64_t> badHandshake_{0};
  RateLimitedLog handshakeLog_;

  PipeFactoryFunc factory_ = nullptr;
  void* factoryCtx_ = nullptr;

  CP2PRoute route_;
  CGavel gavel_;
};
