// CTrellin: the exported interface, forwarding to one CCoreImpl.
#include "core_impl.h"

namespace {

// Adapts the CKPRtc interface to one CCoreImpl, which is created with the adapter and deleted with
// it. Calls go on to the core itself, to its route_ or to its gavel_, and the setters and getters
// for one pipe first take a shared pointer to it, so the pipe stays alive during the call. The
// KpRtc_ functions below offer settings and counters beyond that interface. They reach the core
// through CoreOf and do nothing, or return false, zero or default values, when it yields null.
class CTrellin : public CKPRtc {
 public:
  explicit CTrellin(unsigned short port) : core_(new CCoreImpl(port)) {}
  ~CTrellin() override { delete core_; }

  uint8_t CreatePipe(void* ctx, AppLayerFunc fn, bool controlled, uint8_t pipe) override {
    return core_->CreatePipe(ctx, fn, controlled, pipe);
  }
  uint8_t CreateUnReliablePipe(void* ctx, UnreliableAppFunc fn, uint8_t pipe) override {
    return core_->CreateUnReliablePipe(ctx, fn, pipe);
  }
  void SetDeskType(uint8_t deskType) override { core_->deskType_.store(deskType); }
  uint16_t GetLocalPort() override { return core_->route_.GetLocalPort(); }
  void AddPeerNodes(const std::string& ip, const uint16_t& port) override { core_->AddPeerNodes(ip, port); }
  void setChangeNetwork(bool changed) override { core_->gavel_.setChangeNetwork(changed); }
  void AddRecvFromNodes(const std::string& ip, const uint16_t& port) override {
    core_->route_.AddRecvFromNodes(ip, port);
  }
  void SendData(uint16_t pipe, const char* data, const unsigned int& len, enTVP_X264_TYPE type,
                uint8_t flag) override {
    core_->SendData(pipe, data, len, type, flag);
  }
  void Start() override { core_->Start(); }
  void Stop() override { core_->Stop(); }
  void setDeleteFlag(uint8_t pipe, bool allowSkip) override {
    if (pipe >= 2) {
      printf("setDeleteFlag: the pipeNum is wrong , %d\n", pipe);
      return;
    }
    CCoreImpl::Entry& e = core_->entries_[pipe];
    std::shared_ptr<CPipe> p;
    {
      // The controlled flag and the pointer are read together under the lock, and the pipe is
      // called after its release. The pipe's own code thus runs without pipeMutex held, and the
      // copy keeps it alive if the entry is given a new pipe meanwhile.
      std::lock_guard<std::mutex> lock(e.pipeMutex);
      if (e.controlled) p = e.pipe;
    }
    if (p) p->setDeleteFlag(allowSkip);
  }
  void PrepareStop() override {
    // The controller has its end flag before the core begins to prepare, so whatever PrepareStop
    // does already finds it set.
    core_->gavel_.SetEofFlag();
    core_->PrepareStop();
  }
  void SetInitBandWidth(unsigned int kbps) override { core_->gavel_.SetInitBandWidth(kbps); }
  void SetInitWindowLenth(unsigned int total) override { core_->SetInitWindowLenth(total); }
  bool getConsultFlag() override { return core_->consult_.load(); }
  void SetMyNodeID(uint16_t nodeId) override { core_->SetMyNodeID(nodeId); }
  void Reserved(void*, void*) override {}
  void SetCallBackDeltFunc(void* ctx, DeleteFunc fn, uint8_t pipe) override {
    if (pipe >= kEntries) return;
    if (auto p = core_->PipeAt(pipe)) p->SetCallBackDeltFunc(ctx, fn);
  }
  void ForceRecvData(uint16_t pipe) override {
    if (pipe >= kEntries) return;
    if (auto p = core_->PipeAt(pipe)) p->ForceRecvData();
  }
  unsigned int GetBytesInVideoSendQue(uint16_t pipe) override {
    if (pipe >= kEntries) return 0;
    auto p = core_->PipeAt(pipe);
    // Zero stands for a number out of range and an empty entry as well as an empty queue, so it
    // does not prove that the pipe exists.
    return p ? p->GetBytesInVideoSendQue() : 0;
  }
  unsigned int GetCurrSpeed() override { return core_->gavel_.GetCurrSpeed(); }
  void SetCallbackNofifyFunc(uint8_t pipe, void* ctx, NotifyFunc fn) override {
    if (pipe >= kEntries) return;
    if (auto p = core_->PipeAt(pipe)) p->SetCallbackNofifyFunc(ctx, fn);
  }

  CCoreImpl* core_;
};

CCoreImpl* CoreOf(CKPRtc* rtc) {
  // A null pointer or another implementation of CKPRtc gives null here. The result is borrowed: it
  // dies with rtc and must not be deleted.
  auto* t = dynamic_cast<CTrellin*>(rtc);
  return t ? t->core_ : nullptr;
}

}  // namespace

CKPRtc* CKPRtc::CreateKpRtcInstance(unsigned short localPort) {
  try {
    return new CTrellin(localPort);
  } catch (...) {
    return nullptr;
  }
}

void CKPRtc::DeleteKpRtcInstance(CKPRtc* rtc) {
  delete rtc;
}

CKPRtc* CreateKpRtcInstance(unsigned short localPort) {
  return CKPRtc::CreateKpRtcInstance(localPort);
}
void DeleteKpRtcInstance(CKPRtc* rtc) {
  CKPRtc::DeleteKpRtcInstance(rtc);
}

void KpRtc_SetMtuProbe(CKPRtc* rtc, MtuProbeFunc fn, void* ctx) {
  if (CCoreImpl* c = CoreOf(rtc)) {
    c->mtuProbe_ = fn;
    // The context is kept as a bare pointer and stays the caller's, so it must live as long as the
    // probe may be called.
    c->mtuProbeCtx_ = ctx;
  }
}

void KpRtc_SetPipeFactory(CKPRtc* rtc, PipeFactoryFunc fn, void* ctx) {
  if (CCoreImpl* c = CoreOf(rtc)) {
    // This only stores the function: pipes that exist already are not rebuilt, so set it before
    // the first CreatePipe.
    c->factory_ = fn;
    c->factoryCtx_ = ctx;
  }
}

KpRtcStats KpRtc_GetStats(CKPRtc* rtc) {
  KpRtcStats st;
  CCoreImpl* c = CoreOf(rtc);
  if (!c) return st;
  // The counters are loaded one at a time while traffic may go on, so they need not all belong to
  // the same moment.
  st.unserved = c->unserved_.load();
  st.no_pipe = c->noPipe_.load();
  st.bad_control = c->badControl_.load();
  st.bad_handshake = c->badHandshake_.load();
  st.queue_full = c->queueFull_.load();
  st.reports_received = c->reports_.load();
  st.mtu = c->mtu_.load();
  st.stop_state = c->stopState_.load();
  const RouteStats r = c->route_.GetStats();
  st.route_accepted = r.accepted;
  st.route_bad_crc = r.bad_crc;
  st.route_bad_code = r.bad_code;
  st.route_bad_length = r.bad_length;
  st.route_bad_type = r.bad_type;
  st.route_foreign = r.foreign_source;
  st.route_handshake_refused = r.handshake_refused;
  st.probes_sent = r.probes_sent;
  // This is the route's own flag, not the consult_ behind getConsultFlag. The two run opposite
  // ways: in the tests probing is true before the peer's answer and false once the session is
  // open.
  st.probing = c->route_.GetConsult();
  st.wire_bytes_sent = r.udp_bytes_sent;
  st.wire_bytes_received = r.udp_bytes_received;
  st.wire_datagrams_sent = r.udp_datagrams_sent;
  return st;
}

bool KpRtc_SetExpectedPeer(CKPRtc* rtc, const std::string& ip, uint16_t port) {
  CCoreImpl* c = CoreOf(rtc);
  return c && c->route_.SetExpectedPeer(ip, port);
}

void KpRtc_SetPipeNodeID(CKPRtc* rtc, uint16_t pipe, uint16_t nodeId) {
  if (CCoreImpl* c = CoreOf(rtc)) {
    // Raised even when the entry holds no pipe, and before the pipe gets its number.
    c->pipeNodes_.store(true);
    if (auto p = c->PipeAt(pipe)) p->SetMyNodeID(nodeId);
  }
}

void KpRtc_SetImpairment(CKPRtc* rtc, const TessalImpairment& imp) {
  if (CCoreImpl* c = CoreOf(rtc)) c->route_.SetImpairment(imp);
}

bool KpRtc_SetLiveLimit(CKPRtc* rtc, uint8_t pipe, uint32_t ms, void* ctx, KpRtcKeyFrameFunc fn) {
  CCoreImpl* c = CoreOf(rtc);
  // The range is tested before PipeAt uses the number. The report queue has an entry of its own
  // but is no media pipe, so it is refused too.
  if (!c || pipe >= trellin_core::kEntries || pipe == trellin_core::kReportEntry) return false;
  std::shared_ptr<CPipe> p = c->PipeAt(pipe);
  // The limit goes to the pipe now in the entry, so the pipe must be created first; otherwise the
  // caller gets false.
  if (!p) return false;
  p->SetLiveLimit(ms, ctx, fn);
  return true;
}

uint64_t KpRtc_GetLiveFramesDropped(CKPRtc* rtc, uint8_t pipe) {
  CCoreImpl* c = CoreOf(rtc);
  if (!c || pipe >= trellin_core::kEntries || pipe == trellin_core::kReportEntry) return 0;
  std::shared_ptr<CPipe> p = c->PipeAt(pipe);
  return p ? p->GetLiveFramesDropped() : 0;
}
