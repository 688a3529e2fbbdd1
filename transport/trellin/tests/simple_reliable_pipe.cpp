#include "simple_reliable_pipe.h"

#include <cstring>

#include "corvane/tick.h"

SimpleReliablePipe::~SimpleReliablePipe() {
  for (auto& kv : pending_)
    delete kv.second;
}

void SimpleReliablePipe::SetCallbackForAppLayer(void* context, AppLayerFunc fn) {
  std::lock_guard<std::mutex> lock(m_);
  appCtx_ = context;
  appFn_ = fn;
}

void SimpleReliablePipe::SetCallBackForSendToNet(void* context, SendToNetFunc fn) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  netCtx_ = context;
  netFn_ = fn;
}

void SimpleReliablePipe::SetP2PMtu(const unsigned int& mtu) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  mtu_seen = mtu;
  sliceSize_ = mtu > 1400 ? 1400 : mtu;
}

void SimpleReliablePipe::Start() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  started_ = true;
}

void SimpleReliablePipe::Stop() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  started_ = false;
  stops++;
}

void SimpleReliablePipe::SendSlice(AVDSlice& s, bool retransmit) {
  AVDSlice copy = s;  // the core stamps the slice it is given
  if (retransmit) copy.type = kSliceRetransmitData;
  if (netFn_) netFn_(netCtx_, &copy, static_cast<uint16_t>(copy.payloadLen + kSliceHeaderSize), true);
}

bool SimpleReliablePipe::SendData(const char* frame, const unsigned int& length, enTVP_X264_TYPE type,
                                  unsigned char flag) {
  if (!frame || length == 0) return false;
  std::lock_guard<std::mutex> order(sendMutex_);
  std::vector<AVDSlice> out;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!started_) return false;
    const unsigned int n = (length + sliceSize_ - 1) / sliceSize_;
    out.reserve(n);
    for (unsigned int i = 0; i < n; ++i) {
      Sent& e = unacked_[nextNo_];
      AVDSlice& s = e.slice;
      memset(&s, 0, kSliceHeaderSize);
      s.dataNo = nextNo_++;
      s.index = static_cast<uint16_t>(i);
      s.remaining = static_cast<uint16_t>(n - 1 - i);
      s.nodeId = nodeId_;
      uint8_t flags = i == 0 ? 0x02 : 0;
      if (type == E_X264) flags |= 0x01;
      s.pipeFlags = static_cast<uint8_t>((pipeId_ << 4) | flags);
      s.type = kSliceData;
      const unsigned int off = i * sliceSize_;
      const unsigned int len = length - off < sliceSize_ ? length - off : sliceSize_;
      memcpy(s.payload, frame + off, len);
      s.payloadLen = static_cast<uint16_t>(len);
      e.lastSentMs = corvane::TickMs();
      lastSent_ = s.dataNo;
      out.push_back(s);
    }
  }
  for (AVDSlice& s : out)
    SendSlice(s, false);
  return true;
}

void SimpleReliablePipe::OnRecvData(AVDSlice* slice) {
  std::vector<std::string> frames;
  AppLayerFunc fn;
  void* ctx;
  uint16_t node = 0;
  {
    std::lock_guard<std::mutex> lock(m_);
    fn = appFn_;
    ctx = appCtx_;
    if (slice->type != kSliceData && slice->type != kSliceRetransmitData) {
      delete slice;
      return;
    }
    const uint32_t no = slice->dataNo;
    if (no <= delivered_ || pending_.count(no) || no - delivered_ > 100000) {
      delete slice;
      return;
    }
    if (no > maxSeen_) maxSeen_ = no;
    pending_[no] = slice;
    for (auto it = pending_.find(delivered_ + 1); it != pending_.end(); it = pending_.find(delivered_ + 1)) {
      AVDSlice* s = it->second;
      pending_.erase(it);
      delivered_++;
      if (s->index == 0) {
        frame_.clear();
        inFrame_ = true;
      }
      if (inFrame_) frame_.append(reinterpret_cast<const char*>(s->payload), s->payloadLen);
      if (s->remaining == 0 && inFrame_) {
        frames.push_back(frame_);
        node = s->nodeId;
        inFrame_ = false;
      }
      delete s;
    }
  }
  for (const std::string& f : frames) {
    const unsigned int len = static_cast<unsigned int>(f.size());
    if (fn) fn(ctx, f.data(), len, node);
  }
}

void SimpleReliablePipe::OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo) {
  std::vector<AVDSlice> again;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    unacked_.erase(unacked_.begin(), unacked_.upper_bound(recvMaxNo));
    const uint32_t now = corvane::TickMs();
    size_t budget = 256;
    for (const auto& kv : dropList) {
      auto it = unacked_.find(kv.first);
      if (it == unacked_.end() || again.size() >= budget) continue;
      if (corvane::TickDiff(now, it->second.lastSentMs) < 100) continue;
      it->second.lastSentMs = now;
      retransmitted_[kv.first]++;
      again.push_back(it->second.slice);
    }
    // The tail: nothing later arrived to reveal the loss.
    for (auto& kv : unacked_) {
      if (again.size() >= budget) break;
      if (corvane::TickDiff(now, kv.second.lastSentMs) < 400) continue;
      kv.second.lastSentMs = now;
      again.push_back(kv.second.slice);
    }
  }
  std::lock_guard<std::mutex> order(sendMutex_);
  for (AVDSlice& s : again)
    SendSlice(s, true);
}

uint32_t SimpleReliablePipe::GetRecvMaxDataNo() {
  std::lock_guard<std::mutex> lock(m_);
  return delivered_;
}

void SimpleReliablePipe::GetDataDropList(DataNoMap& out) {
  std::lock_guard<std::mutex> lock(m_);
  out.clear();
  for (uint32_t n = delivered_ + 1; n < maxSeen_ && out.size() < 250; ++n)
    if (!pending_.count(n)) out[n] = 1;
}

void SimpleReliablePipe::GetDataRetransmitList(DataNoMap& out) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  out.clear();
  for (auto it = retransmitted_.begin(); it != retransmitted_.end() && out.size() < 100;)
    if (unacked_.count(it->first)) {
      out[it->first] = it->second;
      ++it;
    } else {
      it = retransmitted_.erase(it);
    }
}

uint32_t SimpleReliablePipe::GetSendMaxDataNo() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return lastSent_;
}

uint32_t SimpleReliablePipe::GetBytesInVideoSendQue() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return static_cast<uint32_t>(unacked_.size() * 1414);
}
