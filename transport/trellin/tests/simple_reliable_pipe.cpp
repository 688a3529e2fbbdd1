/*
 * Cuts frames into numbered slices, sends them from one thread and joins them in order on the
 * receiving side. SendData stores each slice in unacked_ and queues its number; SenderLoop hands
 * copies to the network callback, repeats first. OnRecvDetMsg drops confirmed slices and queues
 * lost ones again, while OnRecvData holds early slices in pending_ until the gap before them
 * closes. Sending, receiving and the callback pointers have a mutex each, and the callbacks run
 * with none of them held. SendData refuses frames until Start has been called.
 */
#include "simple_reliable_pipe.h"

#include <cstring>

#include "corvane/tick.h"

namespace {
// A number asked for again is not sent again sooner than this.
constexpr uint32_t kResendHoldMs = 150;
// The oldest unconfirmed slice is sent again after this long without a word of it.
constexpr uint32_t kTailMs = 400;
}  // namespace

SimpleReliablePipe::~SimpleReliablePipe() {
  {
    // quit_ changes under the mutex the sender waits with, so the wake-up cannot fall between its
    // test and its sleep.
    std::lock_guard<std::mutex> lock(stateMutex_);
    quit_ = true;
  }
  cv_.notify_all();
  if (sender_.joinable()) sender_.join();
  // Slices still waiting behind a gap belong to the pipe; delivered ones were freed in OnRecvData.
  for (auto& kv : pending_)
    delete kv.second;
}

void SimpleReliablePipe::SetCallbackForAppLayer(void* context, AppLayerFunc fn) {
  std::lock_guard<std::mutex> lock(cbMutex_);
  appCtx_ = context;
  appFn_ = fn;
}

void SimpleReliablePipe::SetCallBackForSendToNet(void* context, SendToNetFunc fn) {
  std::lock_guard<std::mutex> lock(cbMutex_);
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
  // Assigning over a running thread would end the process, so a Start after Stop keeps the
  // existing one.
  if (!sender_.joinable()) sender_ = std::thread([this] { SenderLoop(); });
}

void SimpleReliablePipe::Stop() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  started_ = false;
  stops++;
  // Only the queues are emptied: unacked_ and the numbering stay, and the thread waits until the
  // next Start or the destructor.
  fresh_.clear();
  again_.clear();
}

void SimpleReliablePipe::SenderLoop() {
  std::unique_lock<std::mutex> lock(stateMutex_);
  for (;;) {
    cv_.wait(lock, [&] { return quit_ || (started_ && (!again_.empty() || !fresh_.empty())); });
    if (quit_) return;
    const bool retransmit = !again_.empty();
    const uint32_t no = retransmit ? again_.front() : fresh_.front();
    (retransmit ? again_ : fresh_).pop_front();
    auto it = unacked_.find(no);
    if (it == unacked_.end()) continue;  // confirmed meanwhile
    AVDSlice copy = it->second.slice;    // the core stamps the slice it is given
    it->second.lastSentMs = corvane::TickMs();
    it->second.sent = true;
    if (retransmit) {
      copy.type = kSliceRetransmitData;
      retransmitted_[no]++;
    } else {
      lastOut_ = no;
    }
    // The callback may take long, so SendData and reports must not wait for it. From here on only
    // the copy is used, as a report may erase the entry.
    lock.unlock();
    SendToNetFunc fn;
    void* ctx;
    {
      std::lock_guard<std::mutex> cb(cbMutex_);
      fn = netFn_;
      ctx = netCtx_;
    }
    if (fn) fn(ctx, &copy, static_cast<uint16_t>(copy.payloadLen + kSliceHeaderSize), true);
    lock.lock();
  }
}

bool SimpleReliablePipe::SendData(const char* frame, const unsigned int& length, enTVP_X264_TYPE type,
                                  unsigned char flag) {
  if (!frame || length == 0) return false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (!started_) return false;
    // Rounds up: 2500 bytes in slices of 1200 give n = 3, with lengths 1200, 1200 and 100 and
    // remaining 2, 1 and 0.
    const unsigned int n = (length + sliceSize_ - 1) / sliceSize_;
    for (unsigned int i = 0; i < n; ++i) {
      Sent& e = unacked_[nextNo_];
      e.lastSentMs = 0;
      e.sent = false;
      AVDSlice& s = e.slice;
      memset(&s, 0, kSliceHeaderSize);
      s.dataNo = nextNo_++;
      s.index = static_cast<uint16_t>(i);
      s.remaining = static_cast<uint16_t>(n - 1 - i);
      s.nodeId = nodeId_;
      uint8_t flags = i == 0 ? 0x02 : 0;
      if (type == E_X264) flags |= 0x01;
      // The pipe id fills the upper four bits: the first slice of an E_X264 frame on pipe 1 gets
      // 0x13.
      s.pipeFlags = static_cast<uint8_t>((pipeId_ << 4) | flags);
      s.type = kSliceData;
      const unsigned int off = i * sliceSize_;
      const unsigned int len = length - off < sliceSize_ ? length - off : sliceSize_;
      memcpy(s.payload, frame + off, len);
      s.payloadLen = static_cast<uint16_t>(len);
      fresh_.push_back(s.dataNo);
    }
  }
  cv_.notify_all();
  return true;
}

// Takes ownership of the slice: it is deleted here at once, after delivery, or by the destructor.
void SimpleReliablePipe::OnRecvData(AVDSlice* slice) {
  std::vector<std::string> frames;
  std::vector<uint16_t> nodes;
  {
    std::lock_guard<std::mutex> lock(recvMutex_);
    if (slice->type != kSliceData && slice->type != kSliceRetransmitData) {
      delete slice;
      return;
    }
    const uint32_t no = slice->dataNo;
    // Drops repeats and numbers too far ahead. The first test also keeps the subtraction from
    // wrapping.
    if (no <= delivered_ || pending_.count(no) || no - delivered_ > 100000) {
      delete slice;
      return;
    }
    if (no > maxSeen_) maxSeen_ = no;
    pending_[no] = slice;
    // With delivered_ at 4 and 6 and 7 pending, the arrival of 5 delivers all three in this call.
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
        nodes.push_back(s->nodeId);
        inFrame_ = false;
      }
      delete s;
    }
  }
  AppLayerFunc fn;
  void* ctx;
  {
    std::lock_guard<std::mutex> cb(cbMutex_);
    fn = appFn_;
    ctx = appCtx_;
  }
  for (size_t i = 0; i < frames.size(); ++i) {
    const unsigned int len = static_cast<unsigned int>(frames[i].size());
    if (fn) fn(ctx, frames[i].data(), len, nodes[i]);
  }
}

void SimpleReliablePipe::OnRecvDetMsg(DataNoMap& dropList, DataNoMap& retransmitList, uint32_t recvMaxNo) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // Confirmation is cumulative: a recvMaxNo of 7 removes everything up to and including 7.
    unacked_.erase(unacked_.begin(), unacked_.upper_bound(recvMaxNo));
    for (auto it = retransmitted_.begin(); it != retransmitted_.end() && it->first <= recvMaxNo;)
      it = retransmitted_.erase(it);
    const uint32_t now = corvane::TickMs();
    auto resend = [&](Sent& e, uint32_t no) {
      // A slice not yet sent is left to its first transmission, and one sent 100 ms ago may still
      // be on its way.
      if (!e.sent || corvane::TickDiff(now, e.lastSentMs) < kResendHoldMs) return;
      e.lastSentMs = now;  // queued: not again before the hold has passed
      again_.push_back(no);
    };
    for (const auto& kv : dropList) {
      auto it = unacked_.find(kv.first);
      if (it != unacked_.end()) resend(it->second, kv.first);
    }
    // Nothing later arrived to reveal a loss: the oldest unconfirmed slice goes again.
    if (!unacked_.empty()) {
      auto first = unacked_.begin();
      // If the drop list has just queued this slice, its lastSentMs equals now, so it is not
      // queued twice.
      if (first->second.sent && corvane::TickDiff(now, first->second.lastSentMs) >= kTailMs)
        resend(first->second, first->first);
    }
  }
  cv_.notify_all();
}

uint32_t SimpleReliablePipe::GetRecvMaxDataNo() {
  std::lock_guard<std::mutex> lock(recvMutex_);
  return delivered_;
}

void SimpleReliablePipe::GetDataDropList(DataNoMap& out) {
  std::lock_guard<std::mutex> lock(recvMutex_);
  out.clear();
  // maxSeen_ itself has arrived. With delivered_ at 4, maxSeen_ at 8 and 6 pending, this reports 5
  // and 7.
  for (uint32_t n = delivered_ + 1; n < maxSeen_ && out.size() < 250; ++n)
    if (!pending_.count(n)) out[n] = 1;
}

void SimpleReliablePipe::GetDataRetransmitList(DataNoMap& out) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  out.clear();
  for (auto it = retransmitted_.begin(); it != retransmitted_.end() && out.size() < 100; ++it)
    out[it->first] = it->second;
}

uint32_t SimpleReliablePipe::GetSendMaxDataNo() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return fresh_.empty() ? lastOut_ : 0;
}

uint32_t SimpleReliablePipe::GetBytesInVideoSendQue() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return static_cast<uint32_t>(fresh_.size() * 1414);
}
